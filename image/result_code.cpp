/*
 * Turns ResultCode values into text in three forms: a name from a table, a symbol for logs, and
 * the padded message shown to the operator. The sector, send-data, sync and NVM reset codes take
 * their symbol from their operator text, so those two forms always match.
 */
#include "image/result_code.h"

#include <cstdio>

#include "platform/text.h"

namespace torvane {

namespace {

// Indexed by code value: entry n must be the name of code n, so this order has to follow the
// numbering of ResultCode.
constexpr const char* kNames[] = {
    "SUCCESS",
    "ERR_NOMEM",
    "ERR_COM",
    "ERR_ABORT",
    "ERR_FLASHTYPE",
    "ERR_PROTOCOL",
    "ERR_TIMEOUT",
    "ERR_WRONG_DLL",
    "ERR_WRONG_FILE_LOAD",
    "ERR_WRONG_FILE_SAVE",
    "ERR_WRONG_FILE_SL",
    "ERR_WRONG_FILE_FL",
    "ERR_WRONG_READLENGTH",
    "ERR_CRC",
    "ERR_UNSUPPORTED",
    "ERR_TOO_MANY_RETRIES",
    "ERR_FILEIO",
    "ERR_BAD_SREC_FILE",
    "ERR_BAD_SREC_ADDR",
    "ERR_LEGACY_LOADER",
    "ERR_CMD_FAILED",
    "ERR_RANGE_OUTSIDE_FLASH",
    "ERR_RANGES_OVERLAP",
    "ERR_BAD_SREC_CHECKSUM",
    "ERR_VERIFY_DIFFERENCE",
    "ERR_TOO_MANY_RANGES",
    "ERR_UNKOWN_HW",
    "ERR_WRONG_FLASHLOADER",
    "ERR_BAD_CMDLINE",
    "ERR_SETUP",
    "ERR_BAD_PLATFORM",
    "ERR_BAD_PARAMS",
};
// Codes below this count have a table name; the table holds 32 entries.
constexpr ResultCode kNamedCount = sizeof kNames / sizeof kNames[0];

}  // namespace

const char* ResultCodeName(ResultCode code, char* buffer) {
  // With a null buffer the text goes to a per-thread buffer, which the next such call on the same
  // thread overwrites. A caller's buffer must hold kResultCodeNameSize characters, and snprintf
  // truncates longer text.
  thread_local char own[kResultCodeNameSize];
  char* out = buffer != nullptr ? buffer : own;
  if (code < kNamedCount) {
    std::snprintf(out, kResultCodeNameSize, "%s", kNames[code]);
  } else if (code == ERR_UNKNOWN) {
    std::snprintf(out, kResultCodeNameSize, "%s", "ERR_UNKNOWN");
  } else {
    // A code with no name comes out as, for example, "Unknown error: 200".
    std::snprintf(out, kResultCodeNameSize, "Unknown error: %u", static_cast<unsigned>(code));
  }
  return out;
}

std::string ResultCodeSymbol(ResultCode code) {
  if (code == ERR_SERVICE_PORT_OPEN) return "ERR_COM_OPEN";
  // Every code numbered from ERR_CLOSE_SECTOR through ERR_SEND_DATA2 takes its symbol from its
  // operator text.
  const bool named_by_text = (code >= ERR_CLOSE_SECTOR && code <= ERR_SEND_DATA2) || code == ERR_NVMFULLRESET;
  if (!named_by_text) return ResultCodeName(code, nullptr);
  // " ERR_SYNC! " -> "ERR_SYNC"
  const std::string text = ResultOperatorText(code, 0);
  const std::size_t first = text.find_first_not_of(' ');
  // Trailing spaces and exclamation marks are cut, but only spaces are cut at the front.
  const std::size_t last = text.find_last_not_of(" !");
  return text.substr(first, last - first + 1);
}

std::string ResultOperatorText(ResultCode code, unsigned com_number) {
  const char* fixed = nullptr;
  switch (code) {
    case ERR_NOMEM: fixed = " OUT OF MEMORY! "; break;
    case ERR_COM: fixed = " COMM SETTING ERROR! "; break;
    case ERR_FLASHTYPE: fixed = " ERR_FLASH_DEVICE! "; break;
    case ERR_PROTOCOL: fixed = " MISSING/UNEXPECTED DATA FROM MS! "; break;
    case ERR_TIMEOUT: fixed = " ERR_TIMEOUT! "; break;
    case ERR_CRC: fixed = " INVALID CRC! "; break;
    case ERR_TOO_MANY_RETRIES: fixed = " TOO_MANY_RETRIES! "; break;
    case ERR_FILEIO: fixed = " PROBLEM WITH FILE! "; break;
    case ERR_BAD_SREC_FILE: fixed = " BAD SRE/S3 FILE! "; break;
    case ERR_BAD_SREC_ADDR: fixed = " ERR_BAD_SREC_ADDR! "; break;
    case ERR_LEGACY_LOADER: fixed = " FLASH LOADER IS TOO OLD! "; break;
    case ERR_CMD_FAILED: fixed = " CMD GET ERROR RESP.! "; break;
    case ERR_RANGE_OUTSIDE_FLASH: fixed = " ERR_RANGE_OUTSIDE_FLASH! "; break;
    case ERR_RANGES_OVERLAP: fixed = " ERR_RANGES_OVERLAP! "; break;
    case ERR_BAD_SREC_CHECKSUM: fixed = " ERR_BAD_SREC_CHECKSUM! "; break;
    case ERR_VERIFY_DIFFERENCE: fixed = " ERR_VERIFY_DIFFERENCE! "; break;
    case ERR_TOO_MANY_RANGES: fixed = " ERR_TOO_MANY_RANGES! "; break;
    case ERR_UNKOWN_HW: fixed = " ERR_UNKOWN_HW! "; break;
    case ERR_WRONG_FLASHLOADER: fixed = " ERR_WRONG_FLASHLOADER! "; break;
    case ERR_BAD_CMDLINE: fixed = " ERR_WRONG_FLASHLOADER! "; break;
    case ERR_SETUP: fixed = " ERR_SETUP! "; break;
    case ERR_BAD_PLATFORM: fixed = " ERR_BAD_PLATFORM! "; break;
    case ERR_BAD_PARAMS: fixed = " ERR_BAD_PARAMS! "; break;
    case ERR_CLOSE_SECTOR: fixed = " ERR_CLOSE_SECTOR! "; break;
    case ERR_ERASE_SECTOR: fixed = " ERR_ERASE_SECTOR! "; break;
    case ERR_OPEN_SECTOR: fixed = " ERR_OPEN_SECTOR! "; break;
    case ERR_SEND_DATA: fixed = " ERR_SEND_DATA! "; break;
    case ERR_SYNC: fixed = " ERR_SYNC! "; break;
    case ERR_CLOSE_SECTOR2: fixed = " ERR_CLOSE_SECTOR2! "; break;
    case ERR_ERASE_SECTOR2: fixed = " ERR_ERASE_SECTOR2! "; break;
    case ERR_OPEN_SECTOR2: fixed = " ERR_OPEN_SECTOR2! "; break;
    case ERR_SEND_DATA2: fixed = " ERR_SEND_DATA2! "; break;
    case ERR_NVMFULLRESET: fixed = " ERR_NVMFULLRESET! "; break;
    // Only this case uses com_number: 3 gives " ERR_COM3 OPEN".
    case ERR_SERVICE_PORT_OPEN: return Format(" ERR_COM%d OPEN", static_cast<int>(com_number));
    default: break;
  }
  if (fixed != nullptr) return fixed;
  // Codes without a case, such as SUCCESS or ERR_ABORT, end here: ERR_ABORT (3) gives "
  // ERR_UNKNOWN(3)! ".
  return Format(" ERR_UNKNOWN(%d)! ", static_cast<int>(code));
}

}  // namespace torvane
