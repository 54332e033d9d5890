/*
 * Brings a handset through its flash loader into the firmware stage and checks what the firmware
 * answers and how it returns to the boot ROM. SetUp enables firmware, reaches the flash loader,
 * sends DONE and waits for Stage::kFirmware, so each test starts in firmware.
 */
#include <gtest/gtest.h>

#include "tests/sim/wire_port.h"

namespace torvane::sim::test {
namespace {

class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HandsetConfig config = TestConfig();
    config.setup_loader = false;
    config.firmware = true;
    // With nvm_done_from = 2, the first NVMFullReset in trace mode answers BUSY and the second
    // answers DONE.
    config.nvm_done_from = 2;
    std::string error;
    handset_ = SimHandset::Start(config, &error);
    ASSERT_TRUE(handset_) << error;
    port_ = std::make_unique<WirePort>(handset_->SlavePath());
    ASSERT_TRUE(ReachFlashLoader(*port_, *handset_, false));
    ASSERT_EQ(FlashCommand(*port_, "DONE").status, "+ok!");
    ASSERT_TRUE(handset_->WaitForStage(Stage::kFirmware, 2000));
  }

  std::unique_ptr<SimHandset> handset_;
  std::unique_ptr<WirePort> port_;
};

TEST_F(FirmwareTest, NvmFullResetConfirmedFromTheConfiguredAttempt) {
  // The firmware runs at 38400, while the boot ROM it returns to runs at 115200.
  EXPECT_EQ(handset_->CurrentBaud(), 38400u);
  // Before trace mode the firmware takes no service frames.
  port_->Send(ServiceFrame("NVMFullReset"));
  // Before EnterTraceMode the service frame gets no reply within 200.
  EXPECT_TRUE(port_->ReadFor(200).empty());

  EnterTraceMode(*port_);
  port_->Send(ServiceFrame("NVMFullReset"));
  EXPECT_EQ(ReadResultText(*port_), "NVMFullRest:BUSY\n");
  port_->Send(ServiceFrame("NVMFullReset"));
  EXPECT_EQ(ReadResultText(*port_), "NVMFullRest:DONE\n");
}

TEST_F(FirmwareTest, PingsStartTheBootRomAgainAtItsRate) {
  // A single "?" sends the firmware back to the boot ROM, which then answers pings at its own
  // rate.
  port_->Send("?");
  EXPECT_TRUE(handset_->WaitForStage(Stage::kBootRom, 2000));
  EXPECT_EQ(handset_->CurrentBaud(), 115200u);
  EXPECT_GT(PingUntilAnswered(*port_), 0);
}

}  // namespace
}  // namespace torvane::sim::test
