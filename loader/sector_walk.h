#pragma once
// Writing the firmware image into flash through the running flash loader:
// one Setup, then the plan's sectors walked in order (open, chunks, close),
// the read-back, then Done. The plan (flash_plan.h) says which sectors,
// chunks and compares exist; the walk decides per sector whether it is
// written or, with "Different Only", compared and skipped, finds the image
// bytes of every chunk it sends, and posts the progress. Retries
// resynchronise and repeat the failed step or the sector.

#include <cstdint>

#include "image/result_code.h"

namespace torvane {

struct LoaderJob;

constexpr std::uint32_t kStepAttempts = 5;
// Rewrites of one sector after a failed close.
constexpr std::uint32_t kCloseBudget = 5;
// Rewrites of one sector after a USB handset's check found a difference.
constexpr std::uint32_t kCheckBudget = 5;
constexpr std::uint32_t kOpenRetryPauseMs = 50;
constexpr std::uint32_t kCloseRetryPauseMs = 50;
constexpr std::uint32_t kSendRetryPauseMs = 200;

// Above 115200 baud the family's fast chunk applies.
constexpr std::uint32_t kSmallChunk = 16384;
// Different-only compares pieces of this size by CRC.
constexpr std::uint32_t kCompareChunk = 65536;

ResultCode ProgramFlash(LoaderJob& job);

// The chunk size for the job's link rate, family and loader limit.
std::uint32_t ProgramChunkSize(const LoaderJob& job);

}  // namespace torvane
