// The roads by which the console once reported a download that never was,
// driven by its buttons: a platform applied again after the image was
// opened, a refused image after a good one, the jig asking for a position
// that is already running, "Select ALL" before "Apply CFG" in "Auto. Mode";
// and a bar that shows the write step's progress only.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/CLabel/label.h"
#include "console/simulated_station.h"
#include "console/text_progress_ctrl.h"
#include "console/torvane_dlg.h"
#include "image/result_code.h"
#include "image/sample_image.h"
#include "job/torvane_thread.h"
#include "loader/download_settings.h"
#include "platform/console_sink.h"
#include "sim/sim_handset.h"
#include "tests/console/console_fixture.h"
#include "tests/console/silent_station.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace torvane::console {

namespace {

// What the far end of `pty` has received once it holds `text`, with the
// window's events going on meanwhile; whatever came when the deadline
// (a hang's) passed otherwise.
std::string AwaitText(test::PtyPair& pty, const std::string& text) {
  std::string got;
  QElapsedTimer t;
  t.start();
  while (got.find(text) == std::string::npos && t.elapsed() < 20000) {
    got += pty.Read(64, std::chrono::milliseconds(10));
    QTest::qWait(10);
  }
  return got;
}

bool Enabled(CTorvaneDlg& dlg, int id) { return FindControl<QWidget>(&dlg, id)->isEnabled(); }

}  // namespace

class ConsoleRoads : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<test::SilentStation> bench_;
  std::unique_ptr<test::ScriptedPrompt> prompt_;
  std::unique_ptr<CTorvaneDlg> dlg_;
  std::int64_t now_ = 2405000;  // 40:05 of uptime

  CTorvaneDlg& Open(const std::string& program_dir) {
    prompt_ = std::make_unique<test::ScriptedPrompt>();
    CTorvaneDlg::Options options;
    options.program_dir = program_dir;
    options.prompt = prompt_.get();
    options.run_mode_dialog = [](ModeSettingDialog&) { return int(QDialog::Accepted); };
    options.now_ms = [this] { return now_; };
    options.remember_flash_file = false;
    dlg_ = std::make_unique<CTorvaneDlg>(options);
    if (!dlg_->Startup()) qFatal("start-up failed");
    dlg_->show();
    return *dlg_;
  }

  CTorvaneDlg& OpenSilent() {
    bench_ = std::make_unique<test::SilentStation>();
    return Open(bench_->dir.dir());
  }

  CTorvaneThread& worker(int n) { return *dlg_->slot(n).worker; }

  void StopAll() {
    for (int n = 1; n <= kConsoleSlots; ++n) worker(n).RequestStop();
    for (int n = 1; n <= kConsoleSlots; ++n) {
      QTRY_COMPARE_WITH_TIMEOUT(worker(n).GetState(), CTorvaneThread::kStateIdle, 10000);
    }
  }

 private slots:
  void cleanup() {
    dlg_.reset();
    prompt_.reset();
    bench_.reset();
  }

  void PlatformAppliedAgainNeedsTheImageOpenedAgain() {
    std::string error;
    auto station = SimulatedStation::Start(1, TORVANE_TEST_DATA_DIR, &error, 128u << 10);
    QVERIFY2(station != nullptr, error.c_str());
    CTorvaneDlg& dlg = Open(station->program_dir());
    const QString image = QString::fromStdString(station->image_path());
    test::ChooseCombo(dlg, kIdHwPlatform, "Tessel_M1");
    test::Click(dlg, kIdApplyPf);
    prompt_->flash_file = image;
    test::Click(dlg, kIdOpen);
    test::Click(dlg, kIdApplyArea);
    test::Click(dlg, kSlotControlIds[0].port_check);
    QVERIFY(Enabled(dlg, kIdApplyCfg));
    test::Click(dlg, kIdChangePf);
    test::Click(dlg, kIdApplyPf);
    // The platform step emptied the image buffer: nothing to configure,
    // nothing to start, and no file named.
    QVERIFY(!dlg.settings().FirmwareReady());
    QVERIFY(!Enabled(dlg, kIdApplyCfg));
    QVERIFY(!Enabled(dlg, kIdDownloadAll));
    QVERIFY(FindControl<QLineEdit>(&dlg, kIdFlashFile)->text().isEmpty());
    dlg.ToggleSlot(1);
    QVERIFY(!dlg.flow().running(1));
    QCOMPARE(worker(1).GetState(), CTorvaneThread::kStateIdle);
    // Opened again, the image goes to the handset.
    test::Click(dlg, kIdOpen);
    test::Click(dlg, kIdApplyCfg);
    test::Click(dlg, kIdDownloadAll);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.flow().running(1), 60000);
    QCOMPARE(dlg.progress(1)->GetText(), QStringLiteral("DOWNLOAD OK"));
    const std::vector<unsigned char>& bytes = station->image_bytes();
    const auto flash = station->handset(0).ReadFlash(0, static_cast<std::uint32_t>(bytes.size()));
    QVERIFY(std::equal(flash.begin(), flash.end(), bytes.begin(), bytes.end()));
  }

  void RefusedImageAfterAGoodOneLeavesNoImage() {
    CTorvaneDlg& dlg = OpenSilent();
    test::ChooseCombo(dlg, kIdHwPlatform, "Tessel_M1");
    test::Click(dlg, kIdApplyPf);
    prompt_->flash_file = bench_->image;
    test::Click(dlg, kIdOpen);
    test::Click(dlg, kIdApplyArea);
    test::Click(dlg, kSlotControlIds[0].port_check);
    auto* edit = FindControl<QLineEdit>(&dlg, kIdFlashFile);
    QCOMPARE(edit->text(), bench_->image);
    prompt_->flash_file = QString::fromStdString(bench_->dir.Write("bad.s3", "S3XX\r\n"));
    test::Click(dlg, kIdOpen);
    // The buffer holds part of the refused file: the edit names nothing,
    // "Apply CFG" stays off, and every slot shows why without a GO to press
    // or a clock that never ran.
    QVERIFY(!dlg.settings().FirmwareReady());
    QVERIFY(edit->text().isEmpty());
    QVERIFY(!Enabled(dlg, kIdApplyCfg));
    const QString why = dlg.progress(1)->GetText();
    QVERIFY(!why.isEmpty());
    for (int n = 1; n <= kConsoleSlots; ++n) {
      QCOMPARE(dlg.progress(n)->GetText(), why);
      QCOMPARE(dlg.progress(n)->GetBarColour(), QColor(255, 0, 0));
      QVERIFY(!Enabled(dlg, kSlotControlIds[n - 1].go_button));
      QCOMPARE(dlg.clock(n)->text(), QStringLiteral("00:00"));
    }
    dlg.ToggleSlot(1);
    QCOMPARE(worker(1).GetState(), CTorvaneThread::kStateIdle);
    prompt_->flash_file = bench_->image;
    test::Click(dlg, kIdOpen);
    QCOMPARE(edit->text(), bench_->image);
    QVERIFY(Enabled(dlg, kIdApplyCfg));
  }

  // An "ST" for a slot that runs is refused where the slots live, and the
  // jig hears no "OK" for it: every "OK" is followed by the "PS"/"FL" of the
  // job it started, never by an older job's.
  void JigStartForARunningSlotIsNotAcknowledged() {
    CTorvaneDlg& dlg = OpenSilent();
    test::Configure(dlg, *prompt_, "Tessel_M1", bench_->image, {1, 2});
    test::Click(dlg, kIdAutoMode);
    test::PtyPair& jig = bench_->line;
    QVERIFY(AwaitText(jig, "RD01\r\n").ends_with("RD01\r\n"));
    QVERIFY(jig.Write("ST01\r\n"));
    QVERIFY(AwaitText(jig, "OK01\r\n").ends_with("OK01\r\n"));
    QTRY_VERIFY(dlg.flow().running(1));
    // The poll of position 2 is answered for position 1, which runs: the
    // next thing on the line is the next poll, with no "OK01" before it.
    QVERIFY(AwaitText(jig, "RD02\r\n").ends_with("RD02\r\n"));
    QVERIFY(jig.Write("ST01\r\n"));
    const std::string after = AwaitText(jig, "RD02\r\n");
    QVERIFY2(after.ends_with("RD02\r\n"), after.c_str());
    QVERIFY2(after.find("OK01") == std::string::npos, after.c_str());
    QVERIFY2(dlg.slot(1).log_text.find("Jig ST01 not taken: the slot's job runs") != std::string::npos,
             dlg.slot(1).log_text.c_str());
    QVERIFY(dlg.flow().running(1));
    QCOMPARE(FindControl<QPushButton>(&dlg, kSlotControlIds[0].go_button)->text(), QStringLiteral("Stop1"));
    StopAll();
  }

  void SelectAllBeforeApplyCfgIsPolledInAutoMode() {
    CTorvaneDlg& dlg = OpenSilent();
    test::Click(dlg, kIdSelectAll);
    test::Configure(dlg, *prompt_, "Tessel_M1", bench_->image, {});
    QCOMPARE(dlg.slots_in_use(), kConsoleSlots);
    test::Click(dlg, kIdAutoMode);
    test::PtyPair& jig = bench_->line;
    QVERIFY(AwaitText(jig, "RD01\r\n").ends_with("RD01\r\n"));
    QVERIFY(jig.Write("ST01\r\n"));
    QTRY_VERIFY(dlg.flow().running(1));
    StopAll();
  }

  // A bit that flips after its write was acknowledged: the slot shows the
  // read-back's difference; with "Verify after download" off, the same fault
  // on the other handset ends in "DOWNLOAD OK" over a flash that is not the
  // image (the bit flips once in a handset's life: one handset each).
  void AFlippedBitFailsTheSlotUnlessTheReadBackIsOff() {
    std::string error;
    auto station = SimulatedStation::Start(2, TORVANE_TEST_DATA_DIR, &error, 128u << 10, {"flip-bit=0x10010"});
    QVERIFY2(station != nullptr, error.c_str());
    CTorvaneDlg& dlg = Open(station->program_dir());
    test::Configure(dlg, *prompt_, "Tessel_M1", QString::fromStdString(station->image_path()), {1});
    test::Click(dlg, kIdDownloadAll);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.flow().running(1), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.flow().running(1), 60000);
    QCOMPARE(dlg.progress(1)->GetText(), QString::fromStdString(ResultOperatorText(ERR_VERIFY_DIFFERENCE, 5)));
    QVERIFY(dlg.status_label(1)->GetText() != QStringLiteral("NOT READ BACK"));

    test::Click(dlg, kIdChangeCfg);
    test::Click(dlg, kIdVerifyAfter);
    test::Click(dlg, kSlotControlIds[0].port_check);
    test::Click(dlg, kSlotControlIds[1].port_check);
    test::Click(dlg, kIdApplyCfg);
    QVERIFY(!dlg.settings().verify_after);
    test::Click(dlg, kIdDownloadAll);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.flow().running(2), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.flow().running(2), 60000);
    QCOMPARE(dlg.progress(2)->GetText(), QStringLiteral("DOWNLOAD OK"));
    // The label beside it says what that pass is worth.
    QCOMPARE(dlg.status_label(2)->GetText(), QStringLiteral("NOT READ BACK"));
    QCOMPARE(dlg.status_label(2)->GetBkColor(), QColor(230, 140, 0));
    const std::vector<unsigned char>& bytes = station->image_bytes();
    const auto flash = station->handset(1).ReadFlash(0, static_cast<std::uint32_t>(bytes.size()));
    QVERIFY(!std::equal(flash.begin(), flash.end(), bytes.begin(), bytes.end()));
    // The next job of the slot starts on the label's own colours.
    test::Click(dlg, kSlotControlIds[1].go_button);  // GO2
    QTRY_VERIFY_WITH_TIMEOUT(dlg.flow().running(2), 10000);
    QCOMPARE(dlg.status_label(2)->GetBkColor(), QColor(0, 64, 128));
    QCOMPARE(dlg.status_label(2)->GetTextColor(), QColor(128, 255, 255));
    QVERIFY(dlg.status_label(2)->GetText() != QStringLiteral("NOT READ BACK"));
    now_ += 600;  // past the double-click guard
    test::Click(dlg, kSlotControlIds[1].go_button);  // Stop2
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.flow().running(2), 30000);
  }

  void BarShowsTheWriteStepAndTheReadBackOnly() {
    CTorvaneDlg& dlg = OpenSilent();
    // The read-back is on unless turned off before "Apply CFG".
    auto* verify_after = FindControl<QCheckBox>(&dlg, kIdVerifyAfter);
    QVERIFY(verify_after->isChecked());
    test::Click(dlg, kIdVerifyAfter);
    test::Configure(dlg, *prompt_, "Tessel_M1", bench_->image, {1});
    QVERIFY(!dlg.settings().verify_after);
    QVERIFY(!verify_after->isEnabled());
    dlg.ToggleSlot(1);
    QCOMPARE(dlg.progress(1)->GetText(), QStringLiteral("DOWNLOAD READY"));
    // The loaders' upload is not the download.
    dlg.Progress(JobRef{0, 1}, 100);
    QCOMPARE(dlg.progress(1)->GetPos(), 0);
    QCOMPARE(dlg.progress(1)->GetText(), QStringLiteral("DOWNLOAD READY"));
    dlg.WriteStepStarted(JobRef{0, 1});
    dlg.Progress(JobRef{0, 1}, 42);
    QCOMPARE(dlg.progress(1)->GetPos(), 42);
    QCOMPARE(dlg.progress(1)->GetText(), QStringLiteral(" Downloading  42%... "));
    // The read-back fills the bar again with its own figure.
    dlg.StageStarted(JobRef{0, 1}, JobStage::kReadBack);
    QCOMPARE(dlg.status_label(1)->GetText(), QStringLiteral(" VERIFYING FLASH! "));
    dlg.Progress(JobRef{0, 1}, 90);
    QCOMPARE(dlg.progress(1)->GetPos(), 90);
    QCOMPARE(dlg.progress(1)->GetText(), QStringLiteral(" Read back  90%... "));
    StopAll();
  }
};

}  // namespace torvane::console

QTEST_MAIN(torvane::console::ConsoleRoads)
#include "console_roads_test.moc"
