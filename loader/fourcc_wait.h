#pragma once
// Scanning the handset's byte stream for four-character words.

#include <cstdint>

#include "image/result_code.h"
#include "loader/fourcc.h"

namespace torvane {

struct LoaderJob;

// Each read of a scan waits at most this long, so a wait notices its
// deadline within a few milliseconds.
constexpr std::uint32_t kScanReadTimeoutMs = 5;
// Flash loaders of the families that watch for it (FamilyTraits) report a
// lost frame with these bytes.
constexpr FourCC kFlRspAstray = MakeFourCC("?!!?");

// Reads byte by byte until the last four bytes form one of `words` (the
// first listed wins), or `timeout_ms` pass. Bytes after the match stay queued.
// Returns SUCCESS with `*matched` set, ERR_TIMEOUT, or ERR_ABORT when the
// slot's stop was requested by the time the wait ended. Logs
// "1. WaitFor4CCs failed: ..." for a time-out. The link's read time-out is
// restored before returning.
ResultCode WaitFor4CCs(LoaderJob& job, std::uint32_t count, const FourCC* words, std::uint32_t timeout_ms,
                       FourCC* matched);
ResultCode WaitFor4CC(LoaderJob& job, FourCC word, std::uint32_t timeout_ms);

}  // namespace torvane
