#pragma once
// Taking over from the boot loader talk: contact with the freshly started
// flash loader, sync, "INFO" (version, sizes, speeds, chips), chip
// identification through the chip types file, and the baud rate change.
// One routine per handset family; they share one sequence and differ in the
// reply layout, the chip codes, the minimum version and some log texts.

#include <cstdint>

#include "image/result_code.h"
#include "loader/fourcc.h"

namespace torvane {

struct LoaderJob;

constexpr FourCC kFlCmdInfo = MakeFourCC("INFO");
constexpr FourCC kFlCmdBaud = MakeFourCC("BAUD");
constexpr std::uint8_t kFlContact = '*';
constexpr std::uint8_t kFlPong = '#';
constexpr std::uint32_t kFlContactTimeoutMs = 5000;
constexpr std::uint32_t kFlContactReadTimeoutMs = 10;
constexpr std::uint32_t kFlInfoAttempts = 5;
constexpr std::uint32_t kFlInfoPayloadSize = 36;
constexpr std::uint32_t kFlBaudTimeoutMs = 3000;
constexpr std::uint32_t kFlBaudAttempts = 2;
constexpr std::uint32_t kBaudSettleMs = 750;
constexpr std::uint32_t kHandoverBaud = 115200;

// The routines; the family traits table says which family runs which.
ResultCode TalkToFlashloader(LoaderJob& job);
ResultCode TalkToFlashloaderForMarl(LoaderJob& job);
ResultCode TalkToFlashloaderForFenn(LoaderJob& job);
ResultCode TalkToFlashloaderForSorrel(LoaderJob& job);
ResultCode TalkToFlashloaderNand(LoaderJob& job);

// The routine of the job's family.
ResultCode TalkToFlashloaderForFamily(LoaderJob& job);

// One "BAUD" command.
ResultCode FLSetBaud(LoaderJob& job, std::uint32_t baud, std::uint32_t uart_index);
// "BAUD" with one retry, then the link's own switch, a pause and a new sync.
ResultCode FLChangeBaud(LoaderJob& job, std::uint32_t baud, std::uint32_t uart_index);

}  // namespace torvane
