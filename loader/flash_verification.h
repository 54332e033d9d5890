#pragma once
// Checking flash against the image by CRC, range by range.

#include <cstdint>

#include "image/result_code.h"
#include "loader/fourcc.h"

namespace torvane {

struct FlashPlan;
struct LoaderJob;

constexpr FourCC kFlCmdVerify = MakeFourCC("VRFY");
constexpr std::uint32_t kVerifyTimeoutMs = 3000;
constexpr std::uint32_t kVerifyChunk = 65536;
constexpr std::uint32_t kVerifyAttempts = 5;

enum class DifferenceLog { kQuiet, kWarning };

// SUCCESS when the handset's CRC of [address, address + length) equals the
// image's, ERR_VERIFY_DIFFERENCE when not, else the exchange's failure.
ResultCode VerifyData(LoaderJob& job, std::uint32_t address, std::uint32_t length, DifferenceLog form);

// Every region of the job in pieces of up to 64 KB that never cross a sector
// (VerifyRangesOf), with progress posts.
ResultCode VerifyFlash(LoaderJob& job);

// The read-back after programming, inside the programming run (after the
// last close, before "DONE", while the flash loader still listens): the
// plan's read-back ranges, compared as VerifyFlash does but without a Setup
// of its own. It posts JobStage::kReadBack, then its own progress from 0 to
// 100 % of the plan's read-back bytes. A difference ends it with
// ERR_VERIFY_DIFFERENCE and the first differing range in the log and in the
// job's failure cause.
ResultCode ReadBackFlash(LoaderJob& job, const FlashPlan& plan);

// The image's bytes of [address, address + length), or nullptr when no
// image window holds the whole range.
const std::uint8_t* ImageBytes(const LoaderJob& job, std::uint32_t address, std::uint32_t length);

}  // namespace torvane
