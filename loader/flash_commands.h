#pragma once
// The flash loader's programming commands, one request and its answer each
// ("SETP", "OPEN", "TXDT", "CLOS", "DONE"): the payload in the form the
// loader expects, the command's time-out, its log line. None of them
// retries; that is the caller's decision.

#include <cstdint>
#include <span>

#include "image/result_code.h"
#include "loader/fourcc.h"

namespace torvane {

struct LoaderJob;

constexpr FourCC kFlCmdSetup = MakeFourCC("SETP");
constexpr FourCC kFlCmdOpen = MakeFourCC("OPEN");
constexpr FourCC kFlCmdTxdt = MakeFourCC("TXDT");
constexpr FourCC kFlCmdClose = MakeFourCC("CLOS");
constexpr FourCC kFlCmdDone = MakeFourCC("DONE");

constexpr std::uint32_t kSetupTimeoutMs = 3000;
constexpr std::uint32_t kOpenTimeoutMs = 10000;
constexpr std::uint32_t kCloseTimeoutMs = 30000;
constexpr std::uint32_t kSendDataTimeoutMs = 20000;
constexpr std::uint32_t kDoneTimeoutMs = 3000;

// Setup is tried this often, by programming and by verification alike.
constexpr std::uint32_t kSetupAttempts = 5;

constexpr std::uint32_t kSetupFirstWord = 2;
constexpr std::uint32_t kSetupPayloadLong = 36;  // the first word and two words per chip slot
constexpr std::uint32_t kOpenPayloadSize = 20;
constexpr std::uint32_t kOpenLastWord = 0xFF;
constexpr std::uint32_t kSendDataPayloadSize = 48;  // 4 words, then two piece descriptors of 4 words

// "OPEN" flags: the sector is written whole, or only in part.
constexpr std::uint32_t kSectorWhole = 0x11;
constexpr std::uint32_t kSectorPart = 0x13;

// "SETP" with the chip table in the family's form; `*first_word` gets the
// first reply word.
ResultCode FLCmdSetup(LoaderJob& job, std::uint32_t* first_word = nullptr);
ResultCode FLCmdDone(LoaderJob& job);

ResultCode OpenSector(LoaderJob& job, std::uint32_t chip, std::uint32_t sector, std::uint32_t address,
                      std::uint32_t size, std::uint32_t flags);
ResultCode CloseSector(LoaderJob& job, std::uint32_t chip, std::uint32_t sector);

// "TXDT" of the image's `length` bytes at `address`, which the caller found
// and hands over as `data`; they follow the frame. When `data` does not hold
// exactly `length` bytes (the image has no such range) nothing is sent: the
// range is logged and the result is ERR_RANGE_OUTSIDE_FLASH.
ResultCode SendData(LoaderJob& job, std::uint32_t address, std::uint32_t length, std::span<const std::uint8_t> data);

}  // namespace torvane
