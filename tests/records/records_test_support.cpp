/*
 * Helpers shared by the record tests. They read the test PostgreSQL connection string from the
 * environment, empty its tables through libpq, and run the start or stop command. They also build
 * sample records whose fields are fixed by n.
 */
#include "tests/records/records_test_support.h"

#include <libpq-fe.h>

#include <cstdlib>

#include "image/result_code.h"

namespace torvane::test {

std::string TestPostgres() {
  const char* url = std::getenv("TORVANE_TEST_POSTGRES");
  // An unset variable gives the empty string, which TORVANE_SKIP_WITHOUT_POSTGRES treats as no
  // server.
  return url ? url : "";
}

bool ResetTestPostgres() {
  PGconn* conn = PQconnectdb(TestPostgres().c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (ok) {
    // The drop only runs on a good connection, and ok is false if either step fails. PQfinish runs
    // in both cases, since libpq needs a failed connection freed too.
    PGresult* r = PQexec(conn, "DROP TABLE IF EXISTS job_records, schema_version, recipes");
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
  }
  PQfinish(conn);
  return ok;
}

bool ControlTestPostgres(const char* action) {
  const char* ctl = std::getenv("TORVANE_TEST_POSTGRES_CTL");
  if (!ctl) return false;
  // Output is discarded, and only an exit status of 0 counts as success.
  return std::system((std::string(ctl) + " " + action + " >/dev/null 2>&1").c_str()) == 0;
}

JobRecord SampleRecord(int n, const std::string& station, std::uint32_t result, const std::string& platform,
                       std::int64_t started_ms) {
  JobRecord r;
  // For n = 5 the last group is 100000000005, which keeps the group 12 digits long for small n.
  r.uuid = "00000000-0000-4000-8000-" + std::to_string(100000000000 + n);
  r.station = station;
  // The slot cycles 1 to 8, and the COM number follows it: n = 9 gives slot 2, COM 6.
  r.slot = static_cast<std::uint32_t>(n % 8 + 1);
  r.com_number = r.slot + 4;
  r.device = "/dev/ttyUSB" + std::to_string(n % 8);
  r.platform = platform;
  r.model = "M" + std::to_string(n % 3);
  r.verify = n % 2 == 0;
  r.different_only = n % 3 == 0;
  r.erase_unused = true;
  r.power_control = n % 2 == 1;
  r.verify_after = n % 2 == 1;
  r.baud = 921600;
  r.image_path = "fw 'v1'.s3";  // a quote that pasted SQL would choke on
  r.image_size = 3u << 20;
  r.image_crc = 0xfedcba98;  // above INT32_MAX: must survive as unsigned
  // Each record starts one second after the previous n and lasts 45 s.
  r.started_ms = started_ms + n * 1000;
  r.ended_ms = r.started_ms + 45000;
  r.result_code = result;
  r.result_name = ResultCodeSymbol(result);
  r.bytes_sent = 3u << 20;
  r.boot_rom_version = "V2.1";
  r.loader_version = "V3.5";
  r.have_rom_id = true;
  r.rom_id = 0x41424344;
  r.have_id_register = n % 2 == 0;
  r.id_register = r.have_id_register ? 0x100 : 0;
  r.flash_chips = "0x01/0x227e@0x00000000;0x89/0x8817@0x01000000";
  r.nvm_reset = r.power_control ? NvmOutcome::kOk : NvmOutcome::kNotRun;
  r.outcome = OutcomeOf(result, true);
  // Phase and cause are set only for a failing result code.
  if (result != 0) {
    r.phase = "programming";
    r.cause = "Giving up on SendData";
  }
  return r;
}

}  // namespace torvane::test
