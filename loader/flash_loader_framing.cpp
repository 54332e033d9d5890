/*
 * Frames flash loader commands on the job's serial link and reads their answers. FLSendCommand
 * holds one read time-out over the whole exchange: it sends command word, size, payload, CRC and
 * end word, then any bulk data, skips unsolicited message and dump blocks up to the reply marker,
 * and reads the echo, the outcome, the reply body and its trailer. Each failing step logs a line,
 * and an operator sentence lands in job.host.facts.last_problem unless a step already wrote one.
 * FLSync repeats the sync word until the loader answers.
 */
#include "loader/flash_loader_framing.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "loader/download_link.h"
#include "loader/fourcc_wait.h"
#include "loader/loader_crc.h"
#include "loader/link_io.h"
#include "loader/loader_job.h"
#include "platform/text.h"

namespace torvane {

namespace {

using ulong = unsigned long;

// Whole seconds print without decimals: 3000 gives "3 s", 2500 gives "2.5 s".
std::string SecondsText(std::uint32_t ms) {
  return ms % 1000 == 0 ? Format("%u s", static_cast<unsigned>(ms / 1000)) : Format("%.1f s", ms / 1000.0);
}

std::string CommandName(FourCC command) {
  const WordChars c(command);
  return std::string(c.c, 4);
}

// Why an exchange of `command` failed, when no step of it said more.
std::string ExchangeProblem(FourCC command, ResultCode rc, std::uint32_t timeout_ms) {
  const std::string name = CommandName(command);
  // Results without their own wording fall back to the symbol ResultCodeSymbol gives.
  switch (rc) {
    case ERR_TIMEOUT:
      return Format("no answer to %s in %s", name.c_str(), SecondsText(timeout_ms).c_str());
    case ERR_CRC:
      return Format("the answer to %s failed its CRC check", name.c_str());
    case ERR_PROTOCOL:
      return Format("a garbled answer to %s", name.c_str());
    default:
      return Format("%s failed: %s", name.c_str(), ResultCodeSymbol(rc).c_str());
  }
}

ResultCode SendFrame(LoaderJob& job, FourCC command, std::uint32_t length, const void* payload) {
  DownloadLink& link = job.host.link();
  std::uint8_t head[8];
  std::uint8_t tail[8];
  PutLe32(head, command);
  PutLe32(head + 4, length);
  // The CRC covers only the payload; for an empty payload the 0 placed here is never sent.
  PutLe32(tail, length > 0 ? LoaderCrc32(payload, length) : 0);
  PutLe32(tail + 4, kFlEot);

  // Field by field, each word goes out in its own send so the log names the field that failed;
  // without a payload both payload and CRC are skipped and the end word follows the size directly.
  if (job.traits().frame_sends == FrameSends::kFieldByField) {
    const WordChars c(command);
    if (!SendAll(link, head, 4)) {
      LogF(job.host, "Failed to send %c%c%c%c\n", c.c[0], c.c[1], c.c[2], c.c[3]);
      return ERR_PROTOCOL;
    }
    if (!SendAll(link, head + 4, 4)) {
      LogF(job.host, "Failed to send data size\n");
      return ERR_PROTOCOL;
    }
    if (length > 0) {
      if (!SendAll(link, payload, length)) {
        LogF(job.host, "Failed to send command data\n");
        return ERR_PROTOCOL;
      }
      if (!SendAll(link, tail, 4)) {
        LogF(job.host, "Failed to send CRC\n");
        return ERR_PROTOCOL;
      }
    }
    if (!SendAll(link, tail + 4, 4)) {
      LogF(job.host, "Failed to send EOT\n");
      return ERR_PROTOCOL;
    }
    return SUCCESS;
  }

  // Otherwise command and size leave in one 8-byte send, then the payload, then CRC and end word
  // together, or the end word alone for an empty payload.
  if (!SendAll(link, head, 8)) {
    LogF(job.host, "Failed to send data size\n");
    return ERR_PROTOCOL;
  }
  if (length > 0 && !SendAll(link, payload, length)) {
    LogF(job.host, "Failed to send command data\n");
    return ERR_PROTOCOL;
  }
  const bool tail_sent = length > 0 ? SendAll(link, tail, 8) : SendAll(link, tail + 4, 4);
  if (!tail_sent) {
    LogF(job.host, "Failed to send cmd tail\n");
    return ERR_PROTOCOL;
  }
  return SUCCESS;
}

// False when the data could not go out whole.
bool SendCommandData(DownloadLink& link, std::span<const std::uint8_t> data) {
  // The pause lies between the frame just sent and the bulk data.
  std::this_thread::sleep_for(std::chrono::milliseconds(kTxdtDataPauseMs));
  return SendAll(link, data.data(), data.size());
}

// Reads length, body, CRC and trailer of an unsolicited block.
ResultCode ReadBlockBody(LoaderJob& job, std::uint32_t length, std::uint32_t limit, FourCC trailer,
                         std::vector<std::uint8_t>& body) {
  DownloadLink& link = job.host.link();
  // The announced length is checked against `limit` before the buffer is sized, so a corrupt
  // length cannot force a large allocation.
  if (length > limit) return ERR_PROTOCOL;
  body.resize(length);
  // A short read, as when the time-out ends it, counts as a protocol error.
  if (link.Receive(body.data(), length) != length) return ERR_PROTOCOL;
  std::uint32_t crc = 0, end = 0;
  std::size_t got = 0;
  if (!ReceiveWord(link, &crc, &got)) return ERR_PROTOCOL;
  // A CRC mismatch returns before the trailer word is read, so that word is left on the line.
  if (crc != LoaderCrc32(body.data(), body.size())) return ERR_CRC;
  if (!ReceiveWord(link, &end, &got)) return ERR_PROTOCOL;
  return end == trailer ? SUCCESS : ERR_PROTOCOL;
}

}  // namespace

ResultCode FLHandleMsg(LoaderJob& job) {
  std::uint32_t length = 0;
  std::size_t got = 0;
  std::vector<std::uint8_t> text;
  // A message block is a length word, then body, CRC and the kFlMsgEnd trailer.
  ResultCode rc = ReceiveWord(job.host.link(), &length, &got) ? SUCCESS : ERR_PROTOCOL;
  if (rc == SUCCESS) rc = ReadBlockBody(job, length, kMaxFlMessageText, kFlMsgEnd, text);
  char name[kResultCodeNameSize];
  if (rc != SUCCESS) {
    LogF(job.host, "FLHandleMsg: %s (%u)\n", ResultCodeName(rc, name), static_cast<unsigned>(rc));
    return rc;
  }
  // The text is logged up to its first NUL, or whole when it has none.
  const auto nul = std::find(text.begin(), text.end(), 0);
  LogF(job.host, "MSG: %s\n", std::string(text.begin(), nul).c_str());
  return SUCCESS;
}

ResultCode FLHandleDump(LoaderJob& job) {
  DownloadLink& link = job.host.link();
  std::uint32_t start = 0, end = 0, length = 0;
  std::size_t got = 0;
  std::vector<std::uint8_t> data;
  // A dump block starts with start, end and length words; the first failed read skips the rest.
  // The body is checked, yet only the address range is logged.
  ResultCode rc = ReceiveWord(link, &start, &got) && ReceiveWord(link, &end, &got) &&
                          ReceiveWord(link, &length, &got)
                      ? SUCCESS
                      : ERR_PROTOCOL;
  if (rc == SUCCESS) rc = ReadBlockBody(job, length, kMaxFlDump, kFlDumpEnd, data);
  char name[kResultCodeNameSize];
  if (rc != SUCCESS) {
    LogF(job.host, "FLHandleDump: %s (%u)\n", ResultCodeName(rc, name), static_cast<unsigned>(rc));
    return rc;
  }
  LogF(job.host, "DUMP: 0x%08lx-0x%08lx\n", static_cast<ulong>(start), static_cast<ulong>(end));
  return SUCCESS;
}

namespace {

// Consumes the unsolicited "*msg" and "*dmp" blocks up to "rply". A block
// that does not read well is logged and skipped; it does not fail the command.
ResultCode SkipToReply(LoaderJob& job, std::uint32_t timeout_ms) {
  // Each pass waits afresh with the full time-out, so a run of unsolicited blocks can stretch the
  // total wait past timeout_ms; a block that fails its handler is logged and the loop goes on.
  const FourCC starts[] = {kFlRply, kFlRspMsg, kFlRspDump};
  for (;;) {
    FourCC word = 0;
    if (ResultCode rc = WaitFor4CCs(job, 3, starts, timeout_ms, &word); rc != SUCCESS) {
      LogF(job.host, "2. WaitFor4CCs failed: %u\n", static_cast<unsigned>(rc));
      return rc;
    }
    if (word == kFlRply) return SUCCESS;
    if (word == kFlRspMsg) {
      LogF(job.host, " FL_RSP_MSG \n");
      if (ResultCode rc = FLHandleMsg(job); rc != SUCCESS) LogF(job.host, "FLHandleMsg : %d\n", static_cast<int>(rc));
    } else {
      LogF(job.host, " FL_RSP_DUMP \n");
      if (ResultCode rc = FLHandleDump(job); rc != SUCCESS) LogF(job.host, "FLHandleDump : %d\n", static_cast<int>(rc));
    }
  }
}

// The echo and "+ok!" or "-err"; `*refused` tells which.
ResultCode ReadOutcome(LoaderJob& job, FourCC command, std::uint32_t timeout_ms, bool* refused) {
  // The loader first echoes the command's own word, then sends one of the two outcome words.
  if (ResultCode rc = WaitFor4CC(job, command, timeout_ms); rc != SUCCESS) {
    const WordChars c(command);
    LogF(job.host, "3. WaitFor4CC(%c%c%c%c) failed: %u\n", c.c[0], c.c[1], c.c[2], c.c[3], static_cast<unsigned>(rc));
    return rc;
  }
  const FourCC outcomes[] = {kFlOk, kFlErr};
  FourCC outcome = 0;
  if (ResultCode rc = WaitFor4CCs(job, 2, outcomes, timeout_ms, &outcome); rc != SUCCESS) {
    LogF(job.host, "4. WaitFor4CCs failed: %u\n", static_cast<unsigned>(rc));
    return rc;
  }
  *refused = outcome == kFlErr;
  return SUCCESS;
}

// The reply length R, then R bytes and their CRC when R > 0.
ResultCode ReadReplyBody(LoaderJob& job, std::uint32_t expected, std::uint8_t* body) {
  DownloadLink& link = job.host.link();
  std::uint32_t length = 0;
  std::size_t got = 0;
  if (!ReceiveWord(link, &length, &got)) {
    LogF(job.host, "Failed to fetch msg size: %lu != %lu\n", 4ul, static_cast<ulong>(got));
    return ERR_PROTOCOL;
  }
  // Keeps the unexpected length (0 when it matched) in the job for later inspection after the
  // failure.
  job.mismatched_reply_length = length == expected ? 0 : length;
  if (length != expected) {
    LogF(job.host, "Msg size mismatch: %lu != %lu\n", static_cast<ulong>(expected), static_cast<ulong>(length));
    return ERR_PROTOCOL;
  }
  // An empty reply has neither body nor CRC word.
  if (length == 0) return SUCCESS;
  got = link.Receive(body, length);
  if (got != length) {
    LogF(job.host, "Failed to fetch msg: %lu != %lu\n", static_cast<ulong>(length), static_cast<ulong>(got));
    return ERR_PROTOCOL;
  }
  std::uint32_t crc = 0;
  if (!ReceiveWord(link, &crc, &got)) {
    LogF(job.host, "Failed to fetch CRC: %lu != %lu", 4ul, static_cast<ulong>(got));
    LogF(job.host, " Fail in CRC Reading! \n");
    return ERR_PROTOCOL;
  }
  const std::uint32_t ours = LoaderCrc32(body, length);
  if (crc != ours) {
    LogF(job.host, "CRC mismatch: PC 0x%08lx != Mobile 0x%08lx\n", static_cast<ulong>(ours), static_cast<ulong>(crc));
    return ERR_CRC;
  }
  return SUCCESS;
}

// The error record is five little-endian words, the error number and four values, logged in
// decimal and hex and worded for the operator.
void LogErrorRecord(LoaderJob& job, FourCC command, const std::uint8_t* record) {
  const WordChars c(command);
  ulong v[5];
  for (int i = 0; i < 5; ++i) v[i] = GetLe32(record + 4 * i);
  LogF(job.host, "Cmd %c%c%c%c FAILED: Err:%lu, %lu=0x%lx, %lu=0x%lx, %lu=0x%lx, %lu=0x%lx\n", c.c[0], c.c[1], c.c[2],
       c.c[3], v[0], v[1], v[1], v[2], v[2], v[3], v[3], v[4], v[4]);
  job.host.facts.last_problem =
      Format("the flash loader refused %s with error %lu (values 0x%lx 0x%lx 0x%lx 0x%lx)", CommandName(command).c_str(),
             v[0], v[1], v[2], v[3], v[4]);
}

ResultCode ReadTrailer(LoaderJob& job) {
  std::uint32_t trailer = 0;
  std::size_t got = 0;
  if (!ReceiveWord(job.host.link(), &trailer, &got)) {
    LogF(job.host, "Failed to fetch eom: %lu != %lu", 4ul, static_cast<ulong>(got));
    LogF(job.host, " Fail in Reading EOM! ");
    return ERR_PROTOCOL;
  }
  if (trailer != kFlEom) {
    LogF(job.host, " Error response in Receiving EOM! \n");
    return ERR_PROTOCOL;
  }
  return SUCCESS;
}

// Everything after "rply": the caller's reply, or after "-err" the error
// record, which is logged.
ResultCode ReadReply(LoaderJob& job, FourCC command, std::uint32_t expected_reply, void* reply,
                     std::uint32_t timeout_ms) {
  bool refused = false;
  if (ResultCode rc = ReadOutcome(job, command, timeout_ms, &refused); rc != SUCCESS) return rc;
  std::uint8_t error_record[kFlErrorRecordSize] = {};
  // After "-err" the body must be exactly kFlErrorRecordSize bytes whatever reply the caller
  // expected, and the caller's buffer is not written.
  const ResultCode body = refused ? ReadReplyBody(job, kFlErrorRecordSize, error_record)
                                  : ReadReplyBody(job, expected_reply, static_cast<std::uint8_t*>(reply));
  if (body != SUCCESS) return body;
  if (refused) LogErrorRecord(job, command, error_record);
  // The trailer is read after either outcome, so a refused command has its whole answer consumed
  // before ERR_CMD_FAILED is returned.
  if (ResultCode rc = ReadTrailer(job); rc != SUCCESS) return rc;
  return refused ? ERR_CMD_FAILED : SUCCESS;
}

}  // namespace

namespace {

ResultCode Exchange(LoaderJob& job, FourCC command, std::uint32_t payload_length, const void* payload,
                    std::uint32_t expected_reply, void* reply, std::uint32_t timeout_ms,
                    std::span<const std::uint8_t> data) {
  // Every read of this exchange, through the reply's trailer, uses timeout_ms as its total
  // time-out.
  const ScopedReadTimeout command_reads(job.host.link(), timeout_ms);
  if (ResultCode rc = SendFrame(job, command, payload_length, payload); rc != SUCCESS) {
    job.host.facts.last_problem = Format("%s could not be sent", CommandName(command).c_str());
    return rc;
  }
  if (!data.empty() && !SendCommandData(job.host.link(), data)) {
    // The flash loader still answers the frame, and its answer decides.
    LogF(job.host, "Failed to send DATA\n");
  }
  if (ResultCode rc = SkipToReply(job, timeout_ms); rc != SUCCESS) return rc;
  return ReadReply(job, command, expected_reply, reply, timeout_ms);
}

}  // namespace

ResultCode FLSendCommand(LoaderJob& job, FourCC command, std::uint32_t payload_length, const void* payload,
                         std::uint32_t expected_reply, void* reply, std::uint32_t timeout_ms,
                         std::span<const std::uint8_t> data) {
  // Cleared first so only this exchange can fill it. A step such as SendFrame or LogErrorRecord
  // may write a precise sentence; the generic wording is used only when none did, and an abort
  // gets no text.
  std::string& problem = job.host.facts.last_problem;
  problem.clear();
  const ResultCode rc = Exchange(job, command, payload_length, payload, expected_reply, reply, timeout_ms, data);
  if (rc != SUCCESS && rc != ERR_ABORT && problem.empty()) problem = ExchangeProblem(command, rc, timeout_ms);
  return rc;
}

ResultCode FLSync(LoaderJob& job) {
  std::uint8_t word[4];
  PutLe32(word, kFlCmdSync);
  ResultCode rc = ERR_PROTOCOL;
  // Each attempt sends the sync word and waits kFlSyncTimeoutMs for the answer; an abort stops at
  // once, and a failed send returns ERR_PROTOCOL without setting last_problem.
  for (std::uint32_t attempt = 0; attempt < kFlSyncAttempts; ++attempt) {
    if (!SendAll(job.host.link(), word, 4)) {
      LogF(job.host, "Failed to send FL_CMD_SYNC\n");
      return ERR_PROTOCOL;
    }
    rc = WaitFor4CC(job, kFlRspSync, kFlSyncTimeoutMs);
    if (rc == SUCCESS || rc == ERR_ABORT) return rc;
  }
  // Once all attempts are used up the result is ERR_PROTOCOL, whatever the last wait returned.
  job.host.facts.last_problem = Format("no answer to SYNC in %u tries of %s", static_cast<unsigned>(kFlSyncAttempts),
                                       SecondsText(kFlSyncTimeoutMs).c_str());
  return ERR_PROTOCOL;
}

}  // namespace torvane
