// The console session through a recording window: the configuration roads
// that must never end in a download of the wrong image, and a job's end as
// a window shows it. No toolkit, no screen: these run on Linux and, with
// the Windows build, under Wine.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "console_core/console_host.h"
#include "console_core/console_session.h"
#include "console_core/control_ids.h"
#include "tests/console_core/recording_host.h"
#include "image/sample_image.h"
#include "station/dio_board.h"
#include "station/port_io.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace torvane::console {
namespace {

class ConsoleSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.CopyProgramFiles(TORVANE_TEST_DATA_DIR);
    SampleImageOptions image;
    image.total_bytes = 64u << 10;
    good_image_ = dir_.Write("image.s3", MakeSampleImage(image).srecords);
    bad_image_ = dir_.Write("broken.s3", "S0030000FC\nS3FF00000000zz\n");
    // The slots' ports lead nowhere: a started job fails at once.
    dir_.WritePortMap({{5, (dir_.path() / "no-such-port").string()}});
    ConsoleSession::Options options;
    options.program_dir = dir_.dir();
    options.card = &card_;
    options.ports = &ports_;
    options.remember_flash_file = false;
    session_ = std::make_unique<ConsoleSession>(host_, options);
    ASSERT_TRUE(session_->Startup()) << (host_.messages.empty() ? "" : host_.messages.back());
  }

  void ChoosePlatform(const std::string& name) {
    const std::vector<std::string>& names = host_.combo_items(kIdHwPlatform);
    const auto it = std::find(names.begin(), names.end(), name);
    ASSERT_NE(it, names.end()) << name;
    const int index = static_cast<int>(it - names.begin());
    host_.SetComboIndex(kIdHwPlatform, index);
    session_->OnSelectPlatform(index);
  }

  void Open(const std::string& path) {
    host_.flash_file = path;
    session_->OnOpen();
  }

  void ConfigureSlotOne() {
    ChoosePlatform("Tessel_M1");
    session_->OnApplyPf();
    Open(good_image_);
    session_->OnApplyArea();
    host_.CheckControl(kSlotControlIds[0].port_check, true);
    session_->OnPortCheck(1, true);
    session_->OnApplyCfg();
  }

  test::TempDir dir_;
  std::string good_image_, bad_image_;
  IdleCard card_;
  SimulatedPortIo ports_;
  RecordingHost host_;
  std::unique_ptr<ConsoleSession> session_;
};

TEST_F(ConsoleSessionTest, StartupShowsTheDefinitionFileAndTheUnconfiguredConsole) {
  EXPECT_EQ(host_.combo_items(kIdHwPlatform).front(), "Tessel_Passive");
  EXPECT_EQ(host_.ComboIndex(kIdStartPort), 4);
  EXPECT_EQ(host_.ComboIndex(kIdBaudRate), 2);
  EXPECT_EQ(host_.mode_label_.text, "FACTORY MODE");
  EXPECT_TRUE(host_.shown(kIdApplyPf));
  EXPECT_FALSE(host_.shown(kIdChangePf));
  for (int id : {int{kIdOpen}, int{kIdApplyCfg}, int{kIdDownloadAll}, int{kIdLcaMode}, kSlotControlIds[0].go_button}) {
    EXPECT_FALSE(host_.enabled(id)) << id;
  }
  EXPECT_EQ(host_.text(kSlotControlIds[7].go_button), "GO8");
  EXPECT_EQ(host_.text(kSlotControlIds[7].counts), "P 0  F 0");
}

// The roads that once ended in a download of an image the console no longer
// held: each must leave "Apply CFG" (and so every GO) off.
TEST_F(ConsoleSessionTest, ApplyCfgOnlyForAnImageOpenedForThePlatformNowApplied) {
  ChoosePlatform("Tessel_M1");
  session_->OnApplyPf();
  EXPECT_TRUE(host_.enabled(kIdOpen));
  Open(good_image_);
  EXPECT_EQ(host_.text(kIdFlashFile), good_image_);
  session_->OnApplyArea();
  EXPECT_TRUE(host_.enabled(kIdApplyCfg));

  // A bad file after a good one: the edit empties, every slot says why.
  Open(bad_image_);
  EXPECT_EQ(host_.text(kIdFlashFile), "");
  EXPECT_FALSE(host_.enabled(kIdApplyCfg));
  for (int n = 1; n <= kConsoleSlots; ++n) {
    EXPECT_EQ(host_.bar(n).bar_colour, kBarFailure) << n;
    EXPECT_FALSE(host_.bar(n).text.empty()) << n;
  }

  // The good one again, then the platform changed and applied again: the
  // buffers were laid out anew, the image must be opened again.
  Open(good_image_);
  EXPECT_TRUE(host_.enabled(kIdApplyCfg));
  session_->OnChangePf();
  EXPECT_FALSE(host_.enabled(kIdApplyCfg));
  session_->OnApplyPf();
  EXPECT_EQ(host_.text(kIdFlashFile), "");
  EXPECT_FALSE(host_.enabled(kIdApplyCfg));

  // Cancelling the file dialog forgets the image.
  Open(good_image_);
  Open("");
  EXPECT_FALSE(host_.enabled(kIdApplyCfg));
}

TEST_F(ConsoleSessionTest, AJobEndsOnItsSlotAsTheWindowShowsIt) {
  ConfigureSlotOne();
  ASSERT_TRUE(session_->configured());
  EXPECT_EQ(host_.questions, std::vector<std::string>{"Erase Unused Memory Option is Disable!!"});
  EXPECT_TRUE(host_.enabled(kSlotControlIds[0].go_button));
  EXPECT_FALSE(host_.enabled(kSlotControlIds[1].go_button));  // PORT2 not checked
  EXPECT_FALSE(host_.enabled(kIdApplyPf));

  session_->OnGoButton(1);
  EXPECT_EQ(host_.text(kSlotControlIds[0].go_button), "Stop1");
  EXPECT_EQ(host_.bar(1).text, "DOWNLOAD READY");
  EXPECT_FALSE(host_.enabled(kSlotControlIds[0].port_check));
  session_->OnChangeCfg();  // refused while the job runs
  EXPECT_TRUE(session_->configured());

  // The port leads nowhere: the worker's failure comes back through the
  // posted sink and the slot is idle again, with its failure counted.
  ASSERT_TRUE(test::WaitUntil([&] {
    host_.Pump();
    return host_.text(kSlotControlIds[0].go_button) == "GO1";
  }));
  EXPECT_EQ(host_.bar(1).bar_colour, kBarFailure);
  EXPECT_EQ(host_.bar(1).pos, 100);
  EXPECT_FALSE(host_.bar(1).text.empty());
  EXPECT_NE(host_.bar(1).text, "DOWNLOAD READY");
  EXPECT_TRUE(host_.enabled(kSlotControlIds[0].port_check));
  EXPECT_EQ(host_.text(kSlotControlIds[0].counts), "P 0  F 1");
  // What the station monitor reads, from any thread, says the same.
  const PublishedStation published = session_->Published();
  ASSERT_EQ(published.slot_states.size(), 8u);
  EXPECT_EQ(published.platform, "Tessel_M1");
  EXPECT_NE(published.image_crc, 0u);
  // A port that did not open is the port's fault: no handset was tried.
  EXPECT_EQ(published.slot_states[0].status.port_faults, 1u);
  EXPECT_EQ(published.slot_states[0].status.unanswered + published.slot_states[0].status.failures, 0u);
  EXPECT_TRUE(published.slot_states[0].status.finished);
  EXPECT_FALSE(published.slot_states[1].status.started);
  EXPECT_EQ(published.slot_states[0].port, "COM5");
  EXPECT_EQ(published.slot_states[7].port, "COM12");

  session_->OnChangeCfg();
  EXPECT_FALSE(session_->configured());
  EXPECT_TRUE(host_.enabled(kIdApplyCfg));
}

TEST_F(ConsoleSessionTest, ThreeFailuresInARowRaiseTheSlotsAlarm) {
  ConfigureSlotOne();
  for (int job = 1; job <= 3; ++job) {
    EXPECT_NE(host_.status_[1].background, kStreakBackground) << "before job " << job;
    session_->OnGoButton(1);
    ASSERT_TRUE(test::WaitUntil([&] {
      host_.Pump();
      return host_.text(kSlotControlIds[0].counts) == "P 0  F " + std::to_string(job);
    }));
  }
  EXPECT_EQ(host_.status_[1].text, "3 FAILURES IN A ROW");
  EXPECT_EQ(host_.status_[1].background, kStreakBackground);
  EXPECT_NE(session_->slot(1).log_text.find("3 failures in a row"), std::string::npos) << session_->slot(1).log_text;
  // The slot's port does not open (ERR_COM): the advice is the port's.
  EXPECT_NE(session_->slot(1).log_text.find("(ERR_COM): the port does not work: check its device, ports.map and the cable"),
            std::string::npos)
      << session_->slot(1).log_text;
}

TEST_F(ConsoleSessionTest, ExitAsksOnlyWhileAJobRunsAndClosesTheWindow) {
  EXPECT_TRUE(session_->OnExitProg());
  EXPECT_TRUE(host_.questions.empty());
  EXPECT_TRUE(host_.closed);
}

}  // namespace
}  // namespace torvane::console
