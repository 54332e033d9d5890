/*
 * Turns the worker's ended job, the settings it ran with and the facts the loader steps learnt
 * into one JobRecord, field by field. Two helpers convert time points to Unix milliseconds and
 * packed versions to text.
 */
#include "job/ended_job.h"

#include "loader/download_settings.h"
#include "platform/text.h"

namespace torvane {

namespace {

std::int64_t UnixMs(std::chrono::system_clock::time_point t) {
  // Milliseconds since the system clock's epoch.
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string VersionText(std::uint32_t version) {
  // Zero means the version was never learnt, and it gives an empty string.
  if (version == 0) return {};
  // The high bits are the major number and the low byte the minor one, so 0x0201 gives "V2.1".
  return Format("V%u.%u", static_cast<unsigned>(version >> 8), static_cast<unsigned>(version & 0xFF));
}

}  // namespace

JobRecord JobRecordOf(const EndedJob& job, const DownloadSettings& settings, const JobFacts& facts) {
  JobRecord r;
  r.station = job.station;
  r.slot = job.slot_index + 1;
  r.com_number = job.com_number;
  r.device = job.device;
  r.platform = settings.platform.platform_name;
  r.model = settings.model_name;
  r.verify = settings.verify_mode;
  r.verify_after = job.verify_after;
  r.different_only = settings.different_only;
  r.erase_unused = settings.erase_unused;
  r.power_control = job.power_control;
  r.baud = job.baud;
  r.image_path = settings.firmware_path;
  r.image_size = settings.firmware_bytes;
  r.image_crc = settings.firmware_crc;
  r.image_sha256 = settings.firmware_sha256;
  // The recipe fields are copied only when a recipe name is set, so they stay empty otherwise.
  if (!settings.recipe_name.empty()) {
    r.recipe_name = settings.recipe_name;
    r.recipe_version = settings.recipe_version;
    r.recipe_digest = settings.recipe_digest;
  }
  r.started_ms = UnixMs(job.started);
  r.ended_ms = UnixMs(job.ended);
  r.result_code = job.result;
  r.result_name = ResultCodeSymbol(job.result);
  r.bytes_sent = job.bytes_sent;
  r.boot_rom_version = VersionText(facts.boot_rom_version);
  r.loader_version = VersionText(facts.loader_version);
  r.have_rom_id = facts.have_boot_info;
  r.rom_id = facts.rom_mask_id;
  r.have_id_register = facts.have_id_register;
  r.id_register = facts.id_register;
  r.flash_chips = facts.flash_chips;
  r.nvm_reset = job.nvm;
  r.outcome = OutcomeOf(job.result, facts.handset_answered);
  // A success or a stop leaves phase and cause at their defaults; only a real failure carries
  // them.
  if (job.result != SUCCESS && job.result != ERR_ABORT) {
    r.phase = job.failure.phase;
    r.cause = job.failure.cause;
  }
  return r;
}

}  // namespace torvane
