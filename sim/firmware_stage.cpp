// The normal firmware after the download: its serial port runs at the service
// rate, switches to trace mode on "AT*TRACE" and then takes service command
// frames (0x00, text with 0x10 escapes, 0x16) and answers "NVMFullReset" with
// a result text frame (0xFC, text, 0x0A, 0x16).

#include "sim/handset_command.h"

namespace torvane::sim {
namespace {

constexpr std::uint8_t kFrameStart = 0x00;
constexpr std::uint8_t kEscape = 0x10;
constexpr std::uint8_t kFrameEnd = 0x16;
constexpr std::uint8_t kResultText = 0xFC;
constexpr std::size_t kMaxFrame = 512;
const std::string kTraceCommand = "AT*TRACE\r";

}  // namespace

LineStatus SimHandset::SendResultText(const std::string& text) {
  std::vector<std::uint8_t> out = {kResultText};
  for (char ch : text + "\n") {
    const auto b = static_cast<std::uint8_t>(ch);
    if (b == kEscape || b == kFrameEnd) out.push_back(kEscape);
    out.push_back(b);
  }
  out.push_back(kFrameEnd);
  return line_.Write(out.data(), out.size());
}

Stage SimHandset::RunFirmware() {
  line_.SetBaud(config_.service_baud);
  nvm_attempts_ = 0;
  bool trace = false;
  std::string typed;  // text seen before trace mode, for the AT command
  std::vector<std::uint8_t> frame;
  bool escape = false, overflow = false;
  for (;;) {
    std::uint8_t b = 0;
    LineStatus s = line_.ReadByte(&b, -1);
    if (s == LineStatus::kStopped) return Stage::kStopped;
    if (s != LineStatus::kOk) return Stage::kUnplugged;
    if (!trace) {
      if (b == '?') return Stage::kBootRom;  // the station starts over: power cycle
      typed.push_back(static_cast<char>(b));
      if (typed.size() > 64) typed.erase(0, typed.size() - 64);
      if (typed.size() >= kTraceCommand.size() &&
          typed.compare(typed.size() - kTraceCommand.size(), kTraceCommand.size(), kTraceCommand) == 0) {
        trace = true;
        Command cmd(MakeFourCC("AT*T"), "firmware");
        cmd.json["cmd"] = "AT*TRACE";
        cmd.Result("ok");
        Record(cmd);
      }
      continue;
    }
    if (escape) {
      escape = false;
    } else if (b == kEscape) {
      escape = true;
      continue;
    } else if (b == kFrameEnd) {
      if (!frame.empty() && frame.front() == kFrameStart) frame.erase(frame.begin());
      const std::string text(frame.begin(), frame.end());
      const bool dropped = overflow;
      frame.clear();
      overflow = false;
      if (dropped || text.empty()) continue;
      Command cmd(MakeFourCC("svc."), "firmware");
      cmd.json["cmd"] = text;
      if (text != "NVMFullReset") {
        // The V, L and Z of the trace-mode entry and anything else: no answer.
        cmd.Result("ignored");
        Record(cmd);
        continue;
      }
      ++nvm_attempts_;
      cmd.json["attempt"] = nvm_attempts_;
      const bool confirm = nvm_attempts_ >= config_.nvm_done_from;
      cmd.Result(confirm ? "ok" : "busy");
      Record(cmd);
      // Trace output the station must skip before the result text.
      const std::uint8_t status[] = {0x02, 'N', 'V', 'M', kFrameEnd};
      s = line_.Write(status, sizeof status);
      if (s == LineStatus::kOk) s = SendResultText(confirm ? "NVMFullRest:DONE" : "NVMFullRest:BUSY");
      if (s == LineStatus::kStopped) return Stage::kStopped;
      if (s != LineStatus::kOk) return Stage::kUnplugged;
      continue;
    } else if (b == '?' && frame.empty()) {
      return Stage::kBootRom;
    }
    if (frame.size() < kMaxFrame) frame.push_back(b);
    else overflow = true;
  }
}

}  // namespace torvane::sim
