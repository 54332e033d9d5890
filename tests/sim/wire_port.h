#pragma once
// The station's end of a simulated handset's line, for tests: raw bytes in and
// out of the pty slave, and frames built by hand from the wire formats.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_handset.h"
#include "tests/support/bytes.h"

namespace torvane::sim::test {

using torvane::test::Bytes;
using torvane::test::Cat;
using torvane::test::Le32;
using torvane::test::Text;
using torvane::test::WordAt;
using torvane::test::Words;

class WirePort {
 public:
  explicit WirePort(const std::string& path);
  ~WirePort();
  bool IsOpen() const { return fd_ >= 0; }

  void Send(const Bytes& bytes);
  void Send(const std::string& text);
  // Exactly `count` bytes, or fewer when `timeout_ms` passes first.
  Bytes Read(std::size_t count, int timeout_ms = 3000);
  // Everything that arrives within `ms`.
  Bytes ReadFor(int ms);
  // Reads until `word` came; the bytes before it go to `skipped`.
  bool WaitFor(const std::string& word, int timeout_ms = 3000, Bytes* skipped = nullptr);
  // True when the handset side is gone (read gives end of file or an error).
  bool HungUp(int timeout_ms);

 private:
  int fd_ = -1;
};

// Boot loader frame: word, length, payload, CRC (when there is a payload), "(pc)".
Bytes BootFrame(const std::string& word, const Bytes& payload = {});
// Flash loader frame: word, length, payload, CRC (when there is a payload), "EOT.".
Bytes FlashFrame(const std::string& word, const Bytes& payload = {});

struct Answer {
  bool complete = false;  // every field arrived
  std::string status;     // "+ok+"/"nack" or "+ok!"/"-err"
  Bytes data;
  bool crc_ok = true;
  Bytes skipped;          // bytes before "resp"/"rply"
};
Answer ReadBootAnswer(WirePort& port, const std::string& word, int timeout_ms = 3000);
Answer ReadFlashAnswer(WirePort& port, const std::string& word, int timeout_ms = 3000);
Answer BootCommand(WirePort& port, const std::string& word, const Bytes& payload = {});
Answer FlashCommand(WirePort& port, const std::string& word, const Bytes& payload = {},
                    const Bytes& raw = {});

// Pings until three "!" in a row came; returns the number of pings sent, 0
// when no answer came within `max_pings`.
int PingUntilAnswered(WirePort& port, int max_pings = 40);
// Runs the boot ROM (and setup loader, when configured) with a small loader
// image and makes contact with the flash loader.
bool ReachFlashLoader(WirePort& port, SimHandset& handset, bool setup_loader);

// Service command frame: 0x00, the text with 0x10 and 0x16 escaped by 0x10, 0x16.
Bytes ServiceFrame(const std::string& text);
// The station's entry into the firmware's trace mode: "AT*TRACE", then the
// V, L and Z frames.
void EnterTraceMode(WirePort& port);
// Reads frames up to the next result text frame (0xFC ... 0x16) and returns its text.
std::string ReadResultText(WirePort& port);

HandsetConfig TestConfig();

}  // namespace torvane::sim::test
