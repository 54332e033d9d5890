// The console's rules around its slots, on ports whose far ends stay silent
// (a job there waits for its ping answer until stopped).

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTabBar>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

#include "console/CLabel/label.h"
#include "console/fixture_window.h"
#include "console_core/port_slot.h"
#include "image/sample_image.h"
#include "station/dio_board.h"
#include "station/parallel_port.h"
#include "console/text_progress_ctrl.h"
#include "console/torvane_dlg.h"
#include "job/torvane_thread.h"
#include "tests/console/console_fixture.h"
#include "tests/console/silent_station.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace torvane::console {

namespace {

// What the far end of `pty` receives within `ms`, up to `count` bytes, with
// the window's events going on meanwhile (its timers poll the jig).
std::string Await(test::PtyPair& pty, std::size_t count, int ms) {
  std::string got;
  QElapsedTimer t;
  t.start();
  while (got.size() < count && t.elapsed() < ms) {
    got += pty.Read(count - got.size(), std::chrono::milliseconds(10));
    QTest::qWait(10);
  }
  return got;
}

// The PCI card as the window's DIO thread sees it: inputs set by the test,
// every write kept.
class FakeCard : public PciDioCard {
 public:
  std::uint8_t Search() override { return 1; }
  void Write(std::int8_t card, std::uint16_t value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.emplace_back(card, value);
    if (card == 0) output_ = value;
  }
  std::uint16_t DORead(std::int8_t card) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return card == 0 ? output_ : 0;
  }
  std::uint16_t Read(std::int8_t card) override { return card == 0 ? input.load() : 0; }
  void End() override { ended = true; }
  std::vector<std::pair<int, std::uint16_t>> writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  std::atomic<std::uint16_t> input{0};
  std::atomic<bool> ended{false};

 private:
  mutable std::mutex mutex_;
  std::uint16_t output_ = 0;
  std::vector<std::pair<int, std::uint16_t>> writes_;
};

}  // namespace

class ConsoleWindow : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<test::SilentStation> station_;
  std::unique_ptr<test::ScriptedPrompt> prompt_;
  std::unique_ptr<CTorvaneDlg> dlg_;
  std::unique_ptr<FakeCard> card_;
  std::unique_ptr<ParallelPort> printer_port_;  // null: the system's
  std::int64_t now_ = 1000000;
  bool remember_ = false;

  CTorvaneDlg& Open(PciDioCard* card = nullptr, bool automation = false) {
    station_ = std::make_unique<test::SilentStation>();
    prompt_ = std::make_unique<test::ScriptedPrompt>();
    CTorvaneDlg::Options options;
    options.program_dir = station_->dir.dir();
    options.prompt = prompt_.get();
    // Leaving the Mode Setting dialog without OK keeps the automation on.
    options.run_mode_dialog = [automation](ModeSettingDialog&) {
      return int(automation ? QDialog::Rejected : QDialog::Accepted);
    };
    options.card = card;
    options.parallel_port = printer_port_.get();
    options.now_ms = [this] { return now_; };
    options.remember_flash_file = remember_;
    dlg_ = std::make_unique<CTorvaneDlg>(options);
    if (!dlg_->Startup()) qFatal("start-up failed");
    dlg_->show();
    return *dlg_;
  }

  void Configure(std::initializer_list<int> ports) {
    test::Configure(*dlg_, *prompt_, "Tessel_M1", station_->image, ports);
  }

  CTorvaneThread& worker(int n) { return *dlg_->slot(n).worker; }

 private slots:
  void cleanup() {
    dlg_.reset();
    card_.reset();
    printer_port_.reset();
    prompt_.reset();
    station_.reset();
  }

  void ClockText_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("just started") << qint64(0) << "00:00";
    QTest::newRow("61.5 s") << qint64(61500) << "01:01";
    QTest::newRow("last of the hour") << qint64(3599999) << "59:59";
    QTest::newRow("an hour") << qint64(3600000) << "60:00";
  }
  void ClockText() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(ElapsedText(ms)), text);
  }

  void StartUpDefaults() {
    CTorvaneDlg& dlg = Open();
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Dazav Evarovid - Calder(Brennick 3.6.0.12) Ver 1.63 NOV 11, 2005"));
    auto* area = FindControl<QListWidget>(&dlg, kIdAreaList);
    QCOMPARE(area->count(), 2);
    QCOMPARE(area->item(0)->text(), QStringLiteral("2000 - 3fff"));
    QCOMPARE(area->item(1)->text(), QStringLiteral("8000 - 9fff"));
    QCOMPARE(FindControl<QComboBox>(&dlg, kIdStartPort)->currentText(), QStringLiteral("Port 5"));
    QCOMPARE(FindControl<QComboBox>(&dlg, kIdBaudRate)->currentText(), QStringLiteral("460800"));
    QCOMPARE(FindControl<QComboBox>(&dlg, kIdPwrModel)->currentText(), QStringLiteral("HP3632"));
    QVERIFY(FindControl<QPushButton>(&dlg, kIdManMode)->isChecked());
    QVERIFY(!FindControl<QPushButton>(&dlg, kIdLcaMode)->isEnabled());
    QVERIFY(!FindControl<QPushButton>(&dlg, kIdApplyCfg)->isEnabled());
    QVERIFY(!FindControl<QPushButton>(&dlg, kIdOpen)->isEnabled());
    QCOMPARE(FindControl<CLabel>(&dlg, kIdModeLabel)->GetText(), QStringLiteral("FACTORY MODE"));
    for (int n = 1; n <= kConsoleSlots; ++n) {
      QVERIFY(!FindControl<QPushButton>(&dlg, kSlotControlIds[n - 1].go_button)->isEnabled());
      QCOMPARE(dlg.status_label(n)->GetBkColor(), QColor(0, 64, 128));
      QCOMPARE(dlg.status_label(n)->GetTextColor(), QColor(128, 255, 255));
    }
  }

  void StartPortMapsSlotsAndMessages() {
    CTorvaneDlg& dlg = Open();
    Configure({1});
    QCOMPARE(worker(1).com_number(), 5u);
    QCOMPARE(worker(8).com_number(), 12u);
    QCOMPARE(worker(3).slot_index(), 2u);
    QCOMPARE(worker(1).target_baud(), 921600u);
    // Stage job 1 as the latest of slots 3 and 4 (no handset runs it): a
    // report acts only for its own job.
    for (int n : {3, 4}) {
      dlg.slot(n).job = 1;
      dlg.slot(n).job_ended = false;
    }
    dlg.WriteStepStarted(JobRef{2, 1});  // progress before it is the loaders'
    dlg.Progress(JobRef{2, 2}, 42);      // another job's: nothing
    QCOMPARE(dlg.progress(3)->GetPos(), 0);
    dlg.Progress(JobRef{2, 1}, 42);
    QCOMPARE(dlg.progress(3)->GetPos(), 42);
    QCOMPARE(dlg.progress(3)->GetText(), QStringLiteral(" Downloading  42%... "));
    dlg.JobFailed(JobRef{2, 1}, 6, 7, {});
    QCOMPARE(dlg.progress(3)->GetBarColour(), QColor(255, 0, 0));
    QCOMPARE(dlg.progress(3)->GetPos(), 100);
    // A second end of the same job changes nothing.
    dlg.JobSucceeded(JobRef{2, 1});
    QCOMPARE(dlg.progress(3)->GetBarColour(), QColor(255, 0, 0));
    // A message goes to the slot that sent it, whatever COM number it
    // carries; a slot beyond the console's eight is none of them.
    dlg.WriteStepStarted(JobRef{3, 1});
    dlg.WriteStepStarted(JobRef{8, 1});
    dlg.Progress(JobRef{3, 1}, 10);
    dlg.Progress(JobRef{8, 1}, 20);
    QCOMPARE(dlg.progress(4)->GetPos(), 10);
    for (int n : {1, 2, 8}) QCOMPARE(dlg.progress(n)->GetPos(), 0);
  }

  void ChosenPlatformShowsTheModelRowItTook() {
    CTorvaneDlg& dlg = Open();
    auto* shown = FindControl<QLabel>(&dlg, kIdModelMatch);
    QVERIFY(shown != nullptr);
    const struct {
      const char* platform;
      QString text;
    } cases[] = {
        {"Marl_M1", QStringLiteral("Model row 4 (\"Marl\"), family 1")},
        {"Tessel_M1", QStringLiteral("No model row matches: fallback regions, family 0")},
        {"Yarrow_NAND_USB", QStringLiteral("Model row 10 (\"Yarrow\"), family 4")},
    };
    for (const auto& c : cases) {
      test::ChooseCombo(dlg, kIdHwPlatform, c.platform);
      QCOMPARE(shown->text(), c.text);
      QVERIFY(shown->isVisible());
      QVERIFY(!shown->visibleRegion().isEmpty());
    }
    QVERIFY(prompt_->messages.isEmpty());
  }

  void GoOnUncheckedPortStartsNothing() {
    CTorvaneDlg& dlg = Open();
    Configure({1});
    // GO2 is disabled while PORT2 is unchecked; the toggle itself refuses too.
    dlg.ToggleSlot(2);
    QCOMPARE(worker(2).GetState(), CTorvaneThread::kStateIdle);
    QVERIFY(!dlg.flow().running(2));
    test::Click(dlg, kSlotControlIds[0].go_button);
    QCOMPARE(dlg.status_label(1)->GetText(), QStringLiteral("DOWNLOADER READY"));
    QVERIFY(dlg.flow().running(1));
    QCOMPARE(FindControl<QPushButton>(&dlg, kSlotControlIds[0].go_button)->text(), QStringLiteral("Stop1"));
    QTRY_COMPARE(worker(1).GetState(), CTorvaneThread::kStateRunning);
    // A second press within half a second is the same press: it stops nothing.
    test::Click(dlg, kSlotControlIds[0].go_button);
    QVERIFY(dlg.flow().running(1));
    now_ += 600;
    test::Click(dlg, kSlotControlIds[0].go_button);
    QTRY_COMPARE_WITH_TIMEOUT(dlg.progress(1)->GetText(), QStringLiteral("DOWNLOAD CANCELED"), 10000);
    QCOMPARE(dlg.progress(1)->GetBarColour(), QColor(0, 100, 0));
  }

  void ToggleRefusesWhenTheWorkerDisagrees() {
    CTorvaneDlg& dlg = Open();
    Configure({1, 2});
    // Stop on a slot whose worker is already idle (as when its result is on
    // the way): nothing changes. Only the flow takes slot 1 as started.
    QCOMPARE(dlg.flow().Go(1, false), SlotAction::kStart);
    dlg.ToggleSlot(1);
    QVERIFY(dlg.flow().running(1));
    QCOMPARE(worker(1).GetState(), CTorvaneThread::kStateIdle);
    dlg.flow().JobEnded(1, JobEnd::kCancelled);

    // Start on a slot whose worker is still busy: nothing changes. Only the
    // flow takes slot 2's job as ended.
    dlg.ToggleSlot(2);
    QTRY_COMPARE(worker(2).GetState(), CTorvaneThread::kStateRunning);
    dlg.flow().JobEnded(2, JobEnd::kCancelled);
    dlg.ToggleSlot(2);
    QVERIFY(!dlg.flow().running(2));
    worker(2).RequestStop();
    QTRY_COMPARE_WITH_TIMEOUT(worker(2).GetState(), CTorvaneThread::kStateIdle, 10000);
  }

  void ClockRefreshesAtMostOnceASecond() {
    CTorvaneDlg& dlg = Open();
    Configure({1});
    dlg.ToggleSlot(1);
    QCOMPARE(dlg.clock(1)->text(), QStringLiteral("00:00"));
    now_ += 900;
    dlg.Progress(JobRef{0, 1}, 1);
    QCOMPARE(dlg.clock(1)->text(), QStringLiteral("00:00"));
    now_ += 1100;  // 2.0 s in, 2.0 s since the last refresh
    dlg.Progress(JobRef{0, 1}, 2);
    QCOMPARE(dlg.clock(1)->text(), QStringLiteral("00:02"));
    now_ += 1000;  // exactly a second since that refresh: not more than one
    dlg.StageStarted(JobRef{0, 1}, JobStage::kProgramming);
    QCOMPARE(dlg.clock(1)->text(), QStringLiteral("00:02"));
    QCOMPARE(dlg.status_label(1)->GetText(), QStringLiteral(" PROGRAMMING FLASH! "));
    now_ += 500;  // success always shows the final time
    dlg.JobSucceeded(JobRef{0, 1});
    QCOMPARE(dlg.clock(1)->text(), QStringLiteral("00:03"));
    QCOMPARE(dlg.progress(1)->GetText(), QStringLiteral("DOWNLOAD OK"));
    worker(1).RequestStop();
    QTRY_COMPARE_WITH_TIMEOUT(worker(1).GetState(), CTorvaneThread::kStateIdle, 10000);
  }

  void ApplyCfgCancelledLeavesTheConsoleUnconfigured() {
    CTorvaneDlg& dlg = Open();
    prompt_->answers = {false};
    Configure({1});
    QVERIFY(!dlg.configured());
    QCOMPARE(prompt_->questions, QStringList{"Erase Unused Memory Option is Disable!!"});
    QCOMPARE(worker(1).com_number(), 0u);
    QVERIFY(!FindControl<QPushButton>(&dlg, kIdDownloadAll)->isEnabled());
    QVERIFY(FindControl<QPushButton>(&dlg, kIdApplyCfg)->isVisible());
  }

  void UserDataEraseQuestion_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes leaves it unchecked") << true;
    QTest::newRow("No checks it again") << false;
  }
  void UserDataEraseQuestion() {
    QFETCH(bool, yes);
    CTorvaneDlg& dlg = Open();
    auto* erase = FindControl<QCheckBox>(&dlg, kIdUserDataErase);
    test::Click(dlg, kIdUserDataErase);
    QVERIFY(erase->isChecked());
    QVERIFY(prompt_->questions.isEmpty());
    prompt_->answers = {yes};
    test::Click(dlg, kIdUserDataErase);
    QCOMPARE(prompt_->questions.size(), 1);
    QVERIFY(prompt_->questions[0].startsWith("CAUTION : If you eliminate this check,\nthe downloaded phone"));
    QCOMPARE(prompt_->stop_icons.value(0), true);
    QCOMPARE(erase->isChecked(), !yes);
  }

  void ChangeCfgIsRefusedWhileASlotRuns() {
    CTorvaneDlg& dlg = Open();
    Configure({1});
    dlg.ToggleSlot(1);
    QTRY_COMPARE(worker(1).GetState(), CTorvaneThread::kStateRunning);
    test::Click(dlg, kIdChangeCfg);
    QVERIFY(dlg.configured());
    QVERIFY(FindControl<QPushButton>(&dlg, kIdChangeCfg)->isVisible());
    dlg.ToggleSlot(1);  // Stop: the job ends cancelled
    QTRY_COMPARE_WITH_TIMEOUT(worker(1).GetState(), CTorvaneThread::kStateIdle, 10000);
    // Change CFG waits for the job's end to reach the window, not only for
    // the worker to be idle.
    QTRY_COMPARE_WITH_TIMEOUT(dlg.progress(1)->GetText(), QStringLiteral("DOWNLOAD CANCELED"), 10000);
    test::Click(dlg, kIdChangeCfg);
    QVERIFY(!dlg.configured());
    QVERIFY(FindControl<QPushButton>(&dlg, kIdApplyCfg)->isVisible());
    QVERIFY(!FindControl<QPushButton>(&dlg, kSlotControlIds[0].go_button)->isEnabled());
  }

  void AutoModeTakesPowerControlAway() {
    CTorvaneDlg& dlg = Open();
    test::Click(dlg, kIdPowerControl);
    Configure({});
    test::Click(dlg, kIdAutoMode);
    QCOMPARE(dlg.work_mode(), int(kAutoMode));
    auto* power = FindControl<QCheckBox>(&dlg, kIdPowerControl);
    QVERIFY(!power->isChecked());
    QVERIFY(!power->isEnabled());
    test::Click(dlg, kSlotControlIds[2].port_check);
    QCOMPARE(dlg.status_label(3)->GetText(), QStringLiteral("PORT USE !!!"));
    QCOMPARE(dlg.status_label(3)->GetBkColor(), QColor(64, 255, 0));
    QCOMPARE(dlg.slots_in_use(), 1);
  }

  void PowerOnSequenceWhenEverySlotInUseWasToggled() {
    using namespace std::string_literals;
    CTorvaneDlg& dlg = Open();
    test::Click(dlg, kIdPowerControl);
    Configure({1, 2});
    test::Click(dlg, kSlotControlIds[0].go_button);
    QTest::qWait(300);
    QCOMPARE(Await(station_->line, 1, 100), std::string());
    test::Click(dlg, kSlotControlIds[1].go_button);  // the second of two slots in use
    QCOMPARE(Await(station_->line, 16, 3000), "OUTP:STAT OFF\r\n\0"s);
    // The window goes on while the line waits out the sequence.
    QVERIFY(FindControl<QPushButton>(&dlg, kSlotControlIds[0].go_button)->isEnabled());
    // A third toggle counts from 1 again: nothing more is sent for it (the
    // voltage and current follow the first command after its 1000 ms).
    QTRY_COMPARE(worker(1).GetState(), CTorvaneThread::kStateRunning);
    now_ += 600;  // past the double-click guard
    test::Click(dlg, kSlotControlIds[0].go_button);  // Stop1
    QCOMPARE(Await(station_->line, 32, 3000), "SOUR:VOLT 4.0\r\n\0SOUR:CURR 3.0\r\n\0"s);
    QTRY_COMPARE_WITH_TIMEOUT(worker(1).GetState(), CTorvaneThread::kStateIdle, 10000);
    QTest::qWait(1200);  // the stop's settling pause, then its count
    QCOMPARE(Await(station_->line, 1, 100), std::string());
    worker(2).RequestStop();
    QTRY_COMPARE_WITH_TIMEOUT(worker(2).GetState(), CTorvaneThread::kStateIdle, 10000);
  }

  void AutoModeStartsWhatTheJigAsksForAndReportsIt() {
    CTorvaneDlg& dlg = Open();
    Configure({1});
    test::Click(dlg, kIdAutoMode);
    // The first tick polls position 1; the jig's ST01 starts slot 1.
    QCOMPARE(Await(station_->line, 6, 4000), std::string("RD01\r\n"));
    QVERIFY(station_->line.Write("ST01\r\n"));
    QCOMPARE(Await(station_->line, 6, 2000), std::string("OK01\r\n"));
    QTRY_VERIFY(dlg.flow().running(1));
    QTRY_COMPARE(worker(1).GetState(), CTorvaneThread::kStateRunning);
    // A running slot is not polled.
    QCOMPARE(Await(station_->line, 1, 2500), std::string());
    dlg.ToggleSlot(1);  // Stop: cancelled, reported as a failure
    QCOMPARE(Await(station_->line, 6, 10000), std::string("FL01\r\n"));
    QVERIFY(station_->line.Write("TE01\r\n"));
    QTRY_VERIFY(!FindControl<QCheckBox>(&dlg, kSlotControlIds[0].port_check)->isEnabled());
    // Paused: the buzzer goes off and no poll goes out.
    test::Click(dlg, kIdSoundPause);
    QCOMPARE(FindControl<QPushButton>(&dlg, kIdSoundPause)->text(), QStringLiteral("SOUND OFF && PAUSE"));
    QCOMPARE(Await(station_->line, 8, 2000), std::string("BUZOFF\r\n"));
    QVERIFY(station_->line.Write("BUZOFFOK\r\n"));
    QCOMPARE(Await(station_->line, 1, 2500), std::string());
  }

  void LcaModeInputsToggleSlotsAndLampsShowResults() {
    card_ = std::make_unique<FakeCard>();  // outlives the window, whatever fails
    FakeCard& card = *card_;
    CTorvaneDlg& dlg = Open(&card, true);
    QVERIFY(dlg.automation());
    // Start-up with the automation on: the card found, its lamps cleared.
    QTRY_COMPARE(card.writes(), (std::vector<std::pair<int, std::uint16_t>>{{0, 0}, {1, 0}}));
    Configure({1, 2});
    test::Click(dlg, kIdLcaMode);
    QTRY_COMPARE(card.writes().back(), (std::pair<int, std::uint16_t>{1, 0x03}));  // in-use lamps
    // Handsets seated in positions 1 and 3: slot 1 starts; slot 3's PORT3 is
    // not checked, so its toggle refuses.
    card.input = 0x05;
    QTRY_VERIFY(dlg.flow().running(1));
    QVERIFY(!dlg.flow().running(3));
    QTRY_COMPARE(worker(1).GetState(), CTorvaneThread::kStateRunning);
    // Taken out during the job: the job is cancelled, and with no handset
    // left no lamp lights.
    card.input = 0x04;
    QTRY_COMPARE_WITH_TIMEOUT(dlg.progress(1)->GetText(), QStringLiteral("DOWNLOAD CANCELED"), 10000);
    QTest::qWait(700);
    QCOMPARE(card.writes().back(), (std::pair<int, std::uint16_t>{1, 0x03}));
    // Seated again: slot 1 starts again. Its failure, with the handset
    // there, pulses its fail lamp (bit 8), then the word goes back.
    card.input = 0x05;
    QTRY_VERIFY(dlg.flow().running(1));
    dlg.JobFailed(JobRef{0, dlg.slot(1).job}, 6, 5, {});
    QTRY_COMPARE(card.writes().size(), std::size_t(5));
    const auto w = card.writes();
    QCOMPARE(w[3], (std::pair<int, std::uint16_t>{0, 0x0100}));
    QCOMPARE(w[4], (std::pair<int, std::uint16_t>{0, 0x0000}));
    worker(1).RequestStop();
    dlg_.reset();
    QVERIFY(card.ended);
  }

  void LampPulsesOfTwoResultsEachPutOutTheirOwnLamp() {
    card_ = std::make_unique<FakeCard>();
    FakeCard& card = *card_;
    card.input = 0x03;  // seated before start-up: no edge, nothing starts
    CTorvaneDlg& dlg = Open(&card, true);
    Configure({1, 2});
    test::Click(dlg, kIdLcaMode);
    auto lamp_writes = [&card] {
      std::vector<std::uint16_t> words;
      for (const auto& [index, value] : card.writes()) {
        if (index == 0) words.push_back(value);
      }
      return words;
    };
    QTRY_COMPARE(lamp_writes().size(), std::size_t(1));  // cleared at start-up
    // Two results well inside one pulse: slot 1's fail lamp, slot 2's pass lamp
    // (each the end of job 1 of its slot, staged as running).
    for (int n : {1, 2}) {
      dlg.slot(n).job = 1;
      dlg.slot(n).job_ended = false;
    }
    dlg.JobFailed(JobRef{0, 1}, 6, 5, {});
    dlg.JobSucceeded(JobRef{1, 1});
    QTRY_COMPARE(lamp_writes().size(), std::size_t(5));
    QCOMPARE(lamp_writes(), (std::vector<std::uint16_t>{0x0000, 0x0100, 0x0102, 0x0002, 0x0000}));
  }

  void RelaysThatCannotBeSwitchedAreToldAtStartUpAndInTheSlotLog() {
    // A printer port that did not open, as on a station without one.
    class ClosedPrinterPort : public ParallelPort {
     public:
      bool Available() const override { return false; }
      std::string problem() const override { return "cannot open the printer port /dev/parport0: No such device"; }
      void DlPortWritePortUchar(std::uint16_t, std::uint8_t) override { ++writes; }
      std::atomic<int> writes{0};
    };
    auto owned = std::make_unique<ClosedPrinterPort>();
    ClosedPrinterPort& port = *owned;
    printer_port_ = std::move(owned);
    card_ = std::make_unique<FakeCard>();
    CTorvaneDlg& dlg = Open(card_.get(), true);  // left without OK: the new-type jig
    QCOMPARE(prompt_->messages.size(), 1);
    QVERIFY2(prompt_->messages[0].startsWith(
                 "The supply relays of the new-type jig cannot be switched: cannot open the printer port "
                 "/dev/parport0: No such device."),
             qPrintable(prompt_->messages[0]));
    Configure({1});
    dlg.ToggleSlot(1);
    QTRY_VERIFY2(dlg.slot(1).log_text.find(
                     "Supply relays not switched: cannot open the printer port /dev/parport0: No such device\r\n") !=
                     std::string::npos,
                 dlg.slot(1).log_text.c_str());
    worker(1).RequestStop();
    QTRY_COMPARE_WITH_TIMEOUT(worker(1).GetState(), CTorvaneThread::kStateIdle, 10000);
    QCOMPARE(port.writes.load(), 0);
  }

  // The console runs modal, as exec() runs it; the fixture of --simulate
  // must still take real pointer clicks, which Qt drops for every window that
  // the modal one blocks, and must not cover the console.
  void FixtureTakesClicksBesideTheModalConsole() {
    card_ = std::make_unique<FakeCard>();
    CTorvaneDlg& dlg = Open(card_.get());
    dlg.hide();
    dlg.setWindowModality(Qt::ApplicationModal);
    dlg.resize(400, 250);  // room for both on the test's small screen
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const std::unique_ptr<FixtureWindow> fixture = FixtureWindow::OpenBeside(dlg, dlg.dio(), nullptr);
    QTRY_VERIFY(fixture->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(fixture.get()));
    QVERIFY2(!fixture->frameGeometry().intersects(dlg.frameGeometry()),
             qPrintable(QStringLiteral("fixture %1,%2 %3x%4 over the console %5,%6 %7x%8")
                            .arg(fixture->x()).arg(fixture->y()).arg(fixture->width()).arg(fixture->height())
                            .arg(dlg.x()).arg(dlg.y()).arg(dlg.width()).arg(dlg.height())));
    auto* seat = fixture->findChild<QPushButton*>(QStringLiteral("seat2"));
    QVERIFY(seat != nullptr);
    // Through the window, as the window system delivers a click.
    QTest::mouseClick(fixture->windowHandle(), Qt::LeftButton, {}, seat->mapTo(fixture.get(), seat->rect().center()));
    QCOMPARE(seat->text(), QStringLiteral("Remove"));
    QVERIFY(seat->isChecked());
  }

  void InUseMaskFollowsThePortBoxes() {
    CTorvaneDlg& dlg = Open();
    test::Click(dlg, kIdSelectAll);  // before "Apply CFG": only the boxes change
    Configure({});
    test::Click(dlg, kIdLcaMode);
    QCOMPARE(int(dlg.output_mask()), 0xFF);
    test::Click(dlg, kSlotControlIds[1].port_check);
    QCOMPARE(int(dlg.output_mask()), 0xFD);
    test::Click(dlg, kIdSelectAll);
    QCOMPARE(int(dlg.output_mask()), 0xFF);
    test::Click(dlg, kIdChangeCfg);  // unconfigured, still in "LCA Mode": the lamps stay
    test::Click(dlg, kSlotControlIds[2].port_check);
    QCOMPARE(int(dlg.output_mask()), 0xFF);
  }

  void SoundPauseCaptionFollowsTheBox() {
    CTorvaneDlg& dlg = Open();
    auto* pause = FindControl<QPushButton>(&dlg, kIdSoundPause);
    QCOMPARE(pause->text(), QStringLiteral("SOUND ON && PAUSE"));
    test::Click(dlg, kIdSoundPause);
    QVERIFY(pause->isChecked());
    QCOMPARE(pause->text(), QStringLiteral("SOUND OFF && PAUSE"));
    test::Click(dlg, kIdSoundPause);
    QVERIFY(!pause->isChecked());
    QCOMPARE(pause->text(), QStringLiteral("SOUND ON && PAUSE"));
  }

  void LogViewFollowsTheShownSlot() {
    CTorvaneDlg& dlg = Open();
    auto* view = FindControl<QPlainTextEdit>(&dlg, kIdLogView);
    auto* tabs = FindControl<QTabBar>(&dlg, kIdLogTabs);
    QCOMPARE(tabs->count(), 8);
    QCOMPARE(tabs->tabText(7), QStringLiteral("PORT 8"));
    dlg.SendLogLine(JobRef{0, 0}, "first\n");
    QVERIFY(view->toPlainText().isEmpty());  // "Trace Debug" off: nothing live
    test::Click(dlg, kIdTraceDebug);
    dlg.SendLogLine(JobRef{0, 0}, "second\r\n");
    dlg.SendLogLine(JobRef{1, 0}, "other slot\n");
    QCOMPARE(view->toPlainText(), QStringLiteral("first\nsecond"));
    QCOMPARE(dlg.slot(1).log_text, std::string("first\r\nsecond\r\n"));
    tabs->setCurrentIndex(1);
    QCOMPARE(view->toPlainText(), QStringLiteral("other slot"));
  }

  void FlashFileFolderIsRememberedBetweenRuns() {
    test::TempDir profile_dir;  // the user's own profile stays untouched
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(profile_dir.dir()));
    remember_ = true;
    CTorvaneDlg& dlg = Open();
    test::Configure(dlg, *prompt_, "Tessel_M1", station_->image, {});
    const QString folder = QFileInfo(station_->image).absolutePath();
    dlg_.reset();  // the window writes the selection when it goes
    QCOMPARE(QSettings().value(QStringLiteral("WinTorvane_GPRS/SREPath")).toString(), station_->image);
    auto keep = std::move(station_);  // the next run's folder differs; the image's stays
    CTorvaneDlg& again = Open();
    test::ChooseCombo(again, kIdHwPlatform, "Tessel_M1");
    test::Click(again, kIdApplyPf);
    prompt_->flash_file.clear();  // cancelled
    test::Click(again, kIdOpen);
    QCOMPARE(prompt_->file_dialog_dirs, QStringList{folder});
    remember_ = false;
  }

  void BadImageShowsTheFailureOnEverySlot() {
    CTorvaneDlg& dlg = Open();
    test::ChooseCombo(dlg, kIdHwPlatform, "Tessel_M1");
    test::Click(dlg, kIdApplyPf);
    prompt_->flash_file = QString::fromStdString(station_->dir.Write("bad.s3", "S3XX\r\n"));
    test::Click(dlg, kIdOpen);
    for (int n = 1; n <= kConsoleSlots; ++n) {
      QCOMPARE(dlg.progress(n)->GetBarColour(), QColor(255, 0, 0));
      QVERIFY(!dlg.progress(n)->GetText().isEmpty());
    }
    QVERIFY(!FindControl<QPushButton>(&dlg, kIdApplyCfg)->isEnabled());
  }

  void ExitReleasesWorkersWaitingOnTheWindow() {
    CTorvaneDlg& dlg = Open();
    Configure({1, 2});
    test::Click(dlg, kIdDownloadAll);
    // The window's thread stays away from its events: both workers block in
    // their first sent log line.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    prompt_->questions.clear();
    prompt_->answers = {false};
    test::Click(dlg, kIdExitProg);
    QCOMPARE(prompt_->questions.size(), 1);
    QVERIFY(prompt_->questions[0].startsWith(" Now Be Downloading."));
    QVERIFY(dlg.isVisible());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    prompt_->answers = {true};
    test::Click(dlg, kIdExitProg);  // must come back: no worker is left waiting for the window
    QVERIFY(!dlg.isVisible());
    QCOMPARE(worker(1).GetState(), CTorvaneThread::kStateIdle);
  }
};

}  // namespace torvane::console

QTEST_MAIN(torvane::console::ConsoleWindow)
#include "console_window_test.moc"
