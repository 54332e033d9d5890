#pragma once
// The boot ROM loader and the setup loader: wake the handset with pings,
// read its information, store a loader image in its RAM and start it.
//
// Frame:    command, payload length L, payload, LoaderCrc32(payload), "(pc)"
// Response: "resp", echo, "+ok+" then R, R bytes, CRC (R > 0), "(hw)";
//           or "nack", "(hw)"

#include <cstdint>

#include "image/result_code.h"
#include "loader/fourcc.h"

namespace torvane {

struct LoaderJob;

constexpr std::uint8_t kPcPing = '?';
constexpr std::uint8_t kMobilePingAck = '!';
constexpr std::uint8_t kPcInitialSync = '#';
constexpr std::uint32_t kPingAcksNeeded = 3;

constexpr FourCC kBlSync = MakeFourCC("sync");
constexpr FourCC kBlSyncAnswer = MakeFourCC("-()-");
constexpr FourCC kBlInfo = MakeFourCC("info");
constexpr FourCC kBlData = MakeFourCC("data");
constexpr FourCC kBlDone = MakeFourCC("done");
constexpr FourCC kBlTrailer = MakeFourCC("(pc)");
constexpr FourCC kBlResp = MakeFourCC("resp");
constexpr FourCC kBlOk = MakeFourCC("+ok+");
constexpr FourCC kBlNack = MakeFourCC("nack");
constexpr FourCC kBlHwTrailer = MakeFourCC("(hw)");

constexpr std::uint32_t kBlInfoMinReply = 16;
constexpr std::uint32_t kBlInfoMaxReply = 24;
constexpr std::uint32_t kBlCommandTimeoutMs = 4000;
constexpr std::uint32_t kBlCommandAttempts = 5;
constexpr std::uint32_t kBlDataRetries = 5;
constexpr std::uint32_t kBlSyncAttempts = 3;
constexpr std::uint32_t kBlSyncTimeoutMs = 5000;
constexpr std::uint32_t kBlTalkReadTimeoutMs = 250;
constexpr std::uint32_t kPingReadTimeoutMs = 1;
constexpr std::uint32_t kPingTimeoutMs = 30000;
constexpr std::uint32_t kPingTimeoutSlowModelMs = 60000;
// The supply relay is switched once the ping phase has gone on this long.
constexpr std::uint32_t kRelayStepAfterMs = 2000;
constexpr std::uint32_t kMaxBlChunk = 4096;
constexpr std::uint32_t kMaxBlTransferSize = 4096;

// Entry point of the connect step: passive boot loader, then the setup
// loader when the platform (or the boot loader's signature) asks for one.
// ERR_UNKNOWN for an active boot loader, without sending a byte.
ResultCode TalkToBootloader(LoaderJob& job);
ResultCode TalkToPassiveBootLoader(LoaderJob& job);
ResultCode TalkToSetupLoader(LoaderJob& job);

// One command; the reply length must lie in [min_reply, max_reply] (a
// max_reply of 0 means min_reply). `*reply_length` gets R when not null.
ResultCode BLSendCommand(LoaderJob& job, FourCC command, std::uint32_t payload_length, const void* payload,
                         std::uint32_t min_reply, std::uint32_t max_reply, void* reply, std::uint32_t timeout_ms,
                         std::uint32_t* reply_length = nullptr);
ResultCode BLSync(LoaderJob& job);

}  // namespace torvane
