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
#include "image/sample_image.h"
#include "station/dio_board.h"
#include "station/port_io.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace torvane::console {
namespace {

// A window that keeps what the session shows and answers its questions from
// a script. Posted work waits in a queue until the test pumps it, as a
// window's queue waits for its message loop.
class RecordingHost : public ConsoleHost {
 public:
  void ShowControl(int id, bool shown) override { shown_[id] = shown; }
  void EnableControl(int id, bool enabled) override { enabled_[id] = enabled; }
  void SetControlText(int id, const std::string& text) override { text_[id] = text; }
  void CheckControl(int id, bool checked) override { checked_[id] = checked; }
  bool IsChecked(int id) const override {
    const auto it = checked_.find(id);
    return it != checked_.end() && it->second;
  }
  void SetComboItems(int id, const std::vector<std::string>& items) override { combo_items_[id] = items; }
  void SetComboIndex(int id, int index) override { combo_index_[id] = index; }
  int ComboIndex(int id) const override {
    const auto it = combo_index_.find(id);
    return it == combo_index_.end() ? -1 : it->second;
  }
  void SetListLines(int id, const std::vector<std::string>& lines) override { list_[id] = lines; }
  void SetBar(int n, const BarLook& look) override { bars_[n] = look; }
  void SetStatus(int n, const LabelLook& look) override { status_[n] = look; }
  void SetModeLabel(const LabelLook& look) override { mode_label_ = look; }
  void SetModelMatch(const std::string& text, bool warning) override {
    model_match_ = text;
    model_match_warning_ = warning;
  }
  void SetLogText(const std::string& text) override { log_ = text; }
  void AppendLogLine(const std::string& line) override { log_ += "\r\n" + line; }
  int CurrentLogTab() const override { return 0; }
  void Message(const std::string& text) override { messages.push_back(text); }
  bool OkCancel(const std::string& text) override {
    questions.push_back(text);
    return true;
  }
  bool YesNo(const std::string& text, bool) override {
    questions.push_back(text);
    return true;
  }
  ChosenFile ChooseFlashFile(const std::string&) override { return ChosenFile{flash_file, flash_file}; }
  std::string AskText(const std::string&, const std::string& initial) override { return initial; }
  ModeSettingAnswer RunModeSetting() override {
    // "Manual", factory, the old jig: no board search, no supply relays.
    return ModeSettingAnswer{true, 0, 0, true};
  }
  std::string RememberedFlashFile() override { return {}; }
  void RememberFlashFile(const std::string&) override {}
  void Post(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(work));
  }
  void StartTimer(int, std::chrono::milliseconds) override {}
  void StopTimer(int) override {}
  void RunLater(std::chrono::milliseconds, std::function<void()> work) override { Post(std::move(work)); }
  void CloseWindow() override { closed = true; }

  // Runs what was posted so far, on the test's (the window's) thread.
  void Pump() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work.swap(posted_);
    }
    for (auto& w : work) w();
  }

  bool enabled(int id) const { return enabled_.count(id) != 0 && enabled_.at(id); }
  bool shown(int id) const { return shown_.count(id) != 0 && shown_.at(id); }
  std::string text(int id) const { return text_.count(id) != 0 ? text_.at(id) : std::string(); }
  const BarLook& bar(int n) { return bars_[n]; }
  const std::vector<std::string>& combo_items(int id) { return combo_items_[id]; }

  std::string flash_file;
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  bool closed = false;
  std::string model_match_;
  bool model_match_warning_ = false;
  LabelLook mode_label_;
  std::map<int, LabelLook> status_;

 private:
  std::map<int, bool> shown_, enabled_, checked_;
  std::map<int, std::string> text_;
  std::map<int, std::vector<std::string>> combo_items_, list_;
  std::map<int, int> combo_index_;
  std::map<int, BarLook> bars_;
  std::string log_;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

class IdleCard : public PciDioCard {
 public:
  std::uint8_t Search() override { return 1; }
  void Write(std::int8_t, std::uint16_t) override {}
  std::uint16_t DORead(std::int8_t) override { return 0; }
  std::uint16_t Read(std::int8_t) override { return 0; }
  void End() override {}
};

class ConsoleSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"platformTessel.def", "flash.types", "flash_forMarl.types", "flash_forTansy.types",
                             "flash_forYarrow.types", "setuploader.s3", "flashloader.s3", "handsetModels.def"}) {
      std::filesystem::copy_file(std::string(TORVANE_TEST_DATA_DIR) + name, dir_.path() / name);
    }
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
  EXPECT_EQ(published.slot_states[0].status.unanswered + published.slot_states[0].status.failures, 1u);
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
  EXPECT_NE(session_->slot(1).log_text.find("check the cable and the fixture"), std::string::npos);
}

TEST_F(ConsoleSessionTest, ExitAsksOnlyWhileAJobRunsAndClosesTheWindow) {
  EXPECT_TRUE(session_->OnExitProg());
  EXPECT_TRUE(host_.questions.empty());
  EXPECT_TRUE(host_.closed);
}

}  // namespace
}  // namespace torvane::console
