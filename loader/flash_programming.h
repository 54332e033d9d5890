#pragma once
// Writing the firmware image into flash through the running flash loader:
// one Setup, then the image walked sector by sector (open, chunks, close),
// then Done. Retries resynchronise and repeat the failed step or the sector.

#include <cstdint>

#include "image/result_code.h"
#include "loader/fourcc.h"

namespace torvane {

struct LoaderJob;

constexpr FourCC kFlCmdSetup = MakeFourCC("SETP");
constexpr FourCC kFlCmdOpen = MakeFourCC("OPEN");
constexpr FourCC kFlCmdClose = MakeFourCC("CLOS");
constexpr FourCC kFlCmdDone = MakeFourCC("DONE");

constexpr std::uint32_t kSetupTimeoutMs = 3000;
constexpr std::uint32_t kOpenTimeoutMs = 10000;
constexpr std::uint32_t kCloseTimeoutMs = 30000;
constexpr std::uint32_t kSendDataTimeoutMs = 20000;
constexpr std::uint32_t kDoneTimeoutMs = 3000;

constexpr std::uint32_t kSetupAttempts = 5;
constexpr std::uint32_t kStepAttempts = 5;
constexpr std::uint32_t kCloseBudget = 5;
constexpr std::uint32_t kOpenRetryPauseMs = 50;
constexpr std::uint32_t kCloseRetryPauseMs = 50;
constexpr std::uint32_t kSendRetryPauseMs = 200;

constexpr std::uint32_t kSetupFirstWord = 2;
constexpr std::uint32_t kSetupPayloadLong = 36;  // the first word and two words per chip slot
constexpr std::uint32_t kOpenPayloadSize = 20;
constexpr std::uint32_t kOpenLastWord = 0xFF;
constexpr std::uint32_t kSendDataPayloadSize = 48;  // 4 words, then two piece descriptors of 4 words

constexpr std::uint32_t kSectorWhole = 0x11;
constexpr std::uint32_t kSectorPart = 0x13;

// Above 115200 baud the family's fast chunk applies.
constexpr std::uint32_t kSmallChunk = 16384;
// Different-only compares pieces of this size by CRC.
constexpr std::uint32_t kCompareChunk = 65536;

ResultCode ProgramFlash(LoaderJob& job);

// "SETP" with the chip table in the family's form; `*first_word` gets the
// first reply word.
ResultCode FLCmdSetup(LoaderJob& job, std::uint32_t* first_word = nullptr);
ResultCode FLCmdDone(LoaderJob& job);

// One command each, no retry.
ResultCode OpenSector(LoaderJob& job, std::uint32_t chip, std::uint32_t sector, std::uint32_t address,
                      std::uint32_t size, std::uint32_t flags);
ResultCode CloseSector(LoaderJob& job, std::uint32_t chip, std::uint32_t sector);
ResultCode SendData(LoaderJob& job, std::uint32_t address, std::uint32_t length);

// The chunk size for the job's link rate, family and loader limit.
std::uint32_t ProgramChunkSize(const LoaderJob& job);

}  // namespace torvane
