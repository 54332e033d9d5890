#include <gtest/gtest.h>

#include "tests/sim/wire_port.h"

namespace torvane::sim::test {
namespace {

// Service command frame: 0x00, the text with 0x10 and 0x16 escaped by 0x10, 0x16.
Bytes ServiceFrame(const std::string& text) {
  Bytes out = {0x00};
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b == 0x10 || b == 0x16) out.push_back(0x10);
    out.push_back(b);
  }
  out.push_back(0x16);
  return out;
}

// Reads frames up to the next result text frame (0xFC ... 0x16) and returns its text.
std::string ReadResultText(WirePort& port) {
  for (int frames = 0; frames < 8; ++frames) {
    Bytes frame;
    bool escape = false;
    for (;;) {
      const Bytes b = port.Read(1, 2000);
      if (b.empty()) return "<timeout>";
      if (escape) {
        frame.push_back(b[0]);
        escape = false;
      } else if (b[0] == 0x10) {
        escape = true;
      } else if (b[0] == 0x16) {
        break;
      } else {
        frame.push_back(b[0]);
      }
    }
    if (!frame.empty() && frame[0] == 0xFC) return std::string(frame.begin() + 1, frame.end());
  }
  return "<no result text>";
}

class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HandsetConfig config = TestConfig();
    config.setup_loader = false;
    config.firmware = true;
    config.nvm_done_from = 2;
    std::string error;
    handset_ = SimHandset::Start(config, &error);
    ASSERT_TRUE(handset_) << error;
    port_ = std::make_unique<WirePort>(handset_->SlavePath());
    ASSERT_TRUE(ReachFlashLoader(*port_, *handset_, false));
    ASSERT_EQ(FlashCommand(*port_, "DONE").status, "+ok!");
    ASSERT_TRUE(handset_->WaitForStage(Stage::kFirmware, 2000));
  }

  void EnterTraceMode() {
    port_->Send("          AT*TRACE\r");
    port_->Send(Bytes(92, 0x16));
    port_->Send(Bytes{0x56, 0x16, 0x4C, 0x16});
    port_->Send(Bytes{0x5A, 0x16});
  }

  std::unique_ptr<SimHandset> handset_;
  std::unique_ptr<WirePort> port_;
};

TEST_F(FirmwareTest, NvmFullResetConfirmedFromTheConfiguredAttempt) {
  EXPECT_EQ(handset_->CurrentBaud(), 38400u);
  // Before trace mode the firmware takes no service frames.
  port_->Send(ServiceFrame("NVMFullReset"));
  EXPECT_TRUE(port_->ReadFor(200).empty());

  EnterTraceMode();
  port_->Send(ServiceFrame("NVMFullReset"));
  EXPECT_EQ(ReadResultText(*port_), "NVMFullRest:BUSY\n");
  port_->Send(ServiceFrame("NVMFullReset"));
  EXPECT_EQ(ReadResultText(*port_), "NVMFullRest:DONE\n");
}

TEST_F(FirmwareTest, PingsStartTheBootRomAgainAtItsRate) {
  port_->Send("?");
  EXPECT_TRUE(handset_->WaitForStage(Stage::kBootRom, 2000));
  EXPECT_EQ(handset_->CurrentBaud(), 115200u);
  EXPECT_GT(PingUntilAnswered(*port_), 0);
}

}  // namespace
}  // namespace torvane::sim::test
