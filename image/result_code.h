#pragma once
// The result of every step of a download. 0 is success; any other value names
// the first failure and travels up unchanged to the worker.

#include <cstddef>
#include <cstdint>
#include <string>

namespace torvane {

using ResultCode = std::uint32_t;

enum : ResultCode {
  SUCCESS = 0,
  ERR_NOMEM = 1,
  ERR_COM = 2,
  ERR_ABORT = 3,
  ERR_FLASHTYPE = 4,
  ERR_PROTOCOL = 5,
  ERR_TIMEOUT = 6,
  ERR_WRONG_DLL = 7,
  ERR_WRONG_FILE_LOAD = 8,
  ERR_WRONG_FILE_SAVE = 9,
  ERR_WRONG_FILE_SL = 10,
  ERR_WRONG_FILE_FL = 11,
  ERR_WRONG_READLENGTH = 12,
  ERR_CRC = 13,
  ERR_UNSUPPORTED = 14,
  ERR_TOO_MANY_RETRIES = 15,
  ERR_FILEIO = 16,
  ERR_BAD_SREC_FILE = 17,
  ERR_BAD_SREC_ADDR = 18,
  ERR_LEGACY_LOADER = 19,
  ERR_CMD_FAILED = 20,
  ERR_RANGE_OUTSIDE_FLASH = 21,
  ERR_RANGES_OVERLAP = 22,
  ERR_BAD_SREC_CHECKSUM = 23,
  ERR_VERIFY_DIFFERENCE = 24,
  ERR_TOO_MANY_RANGES = 25,
  ERR_UNKOWN_HW = 26,
  ERR_WRONG_FLASHLOADER = 27,
  ERR_BAD_CMDLINE = 28,
  ERR_SETUP = 29,
  ERR_BAD_PLATFORM = 30,
  ERR_BAD_PARAMS = 31,
  // The unnamed codes of flash programming, synchronisation and the NVM reset.
  ERR_CLOSE_SECTOR = 32,
  ERR_ERASE_SECTOR = 33,
  ERR_OPEN_SECTOR = 34,
  ERR_SEND_DATA = 35,
  ERR_SYNC = 36,
  ERR_CLOSE_SECTOR2 = 37,
  ERR_ERASE_SECTOR2 = 38,
  ERR_OPEN_SECTOR2 = 39,
  ERR_SEND_DATA2 = 40,
  ERR_NVMFULLRESET = 42,
  ERR_SERVICE_PORT_OPEN = 50,
  ERR_UNKNOWN = 100,
};

// Room a caller's name buffer must have.
constexpr std::size_t kResultCodeNameSize = 32;

// Writes the log name of `code` ("ERR_CRC", or "Unknown error: %u" for codes
// without a name) into `buffer` (at least kResultCodeNameSize characters) and
// returns it. Without a buffer the text goes into a buffer of the calling
// thread, valid until that thread's next call.
const char* ResultCodeName(ResultCode code, char* buffer = nullptr);

// A name for scripts and JSON: the log name where the code has one, else the
// name of its operator text ("ERR_SYNC" for 36, "ERR_NVMFULLRESET" for 42,
// "ERR_COM_OPEN" for 50). Log lines keep ResultCodeName, whose "Unknown
// error: %u" for these codes is what the port logs have always shown.
// "Unknown error: %u" only for numbers no step returns.
std::string ResultCodeSymbol(ResultCode code);

// The console's operator text for a failure code, blanks included. For code 50
// the text names `com_number` (the port that failed), for the others "%d" is
// filled with the code itself.
std::string ResultOperatorText(ResultCode code, unsigned com_number);

}  // namespace torvane
