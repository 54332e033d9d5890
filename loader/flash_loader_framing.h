#pragma once
// Command frames to the flash loader and its answers.
//
// Frame:  command, payload length L, payload, LoaderCrc32(payload), "EOT."
//         (payload and CRC only when L > 0)
// Answer: any "*msg"/"*dmp" blocks, "rply", command echo, "+ok!" or "-err",
//         reply length R, R bytes and their CRC (when R > 0), "eom."

#include <cstdint>
#include <span>

#include "image/result_code.h"
#include "loader/fourcc.h"

namespace torvane {

struct LoaderJob;

constexpr FourCC kFlCmdSync = MakeFourCC("SYNC");
constexpr FourCC kFlRspSync = MakeFourCC("syn!");
constexpr FourCC kFlEot = MakeFourCC("EOT.");
constexpr FourCC kFlRply = MakeFourCC("rply");
constexpr FourCC kFlOk = MakeFourCC("+ok!");
constexpr FourCC kFlErr = MakeFourCC("-err");
constexpr FourCC kFlEom = MakeFourCC("eom.");
constexpr FourCC kFlRspMsg = MakeFourCC("*msg");
constexpr FourCC kFlRspDump = MakeFourCC("*dmp");
constexpr FourCC kFlMsgEnd = MakeFourCC("msg.");
constexpr FourCC kFlDumpEnd = MakeFourCC("dmp.");

// Longest announced text and dump the station takes; longer ones are refused
// unread (ERR_PROTOCOL) and the answer scan skips their bytes.
constexpr std::uint32_t kMaxFlMessageText = 2048;
constexpr std::uint32_t kMaxFlDump = 4096;
// Reply of "-err": error code and four further values.
constexpr std::uint32_t kFlErrorRecordSize = 20;
// Pause between a frame and the data that follows it ("TXDT").
constexpr std::uint32_t kTxdtDataPauseMs = 10;

constexpr std::uint32_t kFlSyncAttempts = 5;
constexpr std::uint32_t kFlSyncTimeoutMs = 10000;

// Sends one command and reads its answer, with `timeout_ms` as the link's
// read time-out for the exchange; the previous time-out is back on return,
// whatever the result. `reply` holds at least `expected_reply` bytes.
// `data`, the command's data when it has any (the image bytes of a "TXDT"),
// follows the frame kTxdtDataPauseMs later, as the caller gave it. Data the
// link does not take logs "Failed to send DATA"; the answer is still read
// and decides the result.
// SUCCESS after "+ok!", ERR_CMD_FAILED after "-err", else the failure.
ResultCode FLSendCommand(LoaderJob& job, FourCC command, std::uint32_t payload_length, const void* payload,
                         std::uint32_t expected_reply, void* reply, std::uint32_t timeout_ms,
                         std::span<const std::uint8_t> data = {});

// "SYNC" answered by "syn!", up to kFlSyncAttempts times.
ResultCode FLSync(LoaderJob& job);

// Read the rest of an unsolicited "*msg" or "*dmp" block.
ResultCode FLHandleMsg(LoaderJob& job);
ResultCode FLHandleDump(LoaderJob& job);

}  // namespace torvane
