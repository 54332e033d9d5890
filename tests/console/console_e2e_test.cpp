// The console on simulated handsets, driven by its buttons: "Download All";
// "Auto. Mode" with the simulated jig seating the handsets; "Power Control"
// with the simulated bench supply ending in NVM resets.

#include <QTest>

#include <memory>

#include "console/CLabel/label.h"
#ifdef TORVANE_WITH_MONITOR
#include "console/console_monitor.h"
#endif
#include "console_core/console_records.h"
#include "console_core/dio_station.h"
#include "console/fixture_window.h"
#include "console/simulated_station.h"
#include "station/parallel_port.h"
#include "tamarindll/tamarindll.h"
#include "console/text_progress_ctrl.h"
#include "console/torvane_dlg.h"
#include "sim/sim_handset.h"
#include "sim/sim_station_line.h"
#include "tests/console/console_fixture.h"

namespace torvane::console {

namespace {

CTorvaneDlg::Options OptionsFor(SimulatedStation& station, test::ScriptedPrompt& prompt) {
  CTorvaneDlg::Options options;
  options.program_dir = station.program_dir();
  options.prompt = &prompt;
  options.run_mode_dialog = [](ModeSettingDialog&) { return int(QDialog::Accepted); };
  options.remember_flash_file = false;
  return options;
}

bool FlashHoldsImage(SimulatedStation& station, std::size_t i) {
  const std::vector<unsigned char>& image = station.image_bytes();
  const std::vector<std::uint8_t> flash = station.handset(i).ReadFlash(0, static_cast<std::uint32_t>(image.size()));
  return std::equal(flash.begin(), flash.end(), image.begin(), image.end());
}

std::string ReceivedText(sim::SimStationLine& line) {
  std::string text;
  for (const sim::ReceivedByte& b : line.ReceivedBytes()) text.push_back(static_cast<char>(b.byte));
  return text;
}

}  // namespace

class ConsoleEndToEnd : public QObject {
  Q_OBJECT

 private slots:
  void AutoModeDownloadsWhatTheJigSeats() {
    std::string error;
    auto station = SimulatedStation::Start(4, TORVANE_TEST_DATA_DIR, &error, 128u << 10);
    QVERIFY2(station != nullptr, error.c_str());
    test::ScriptedPrompt prompt;
    CTorvaneDlg dlg(OptionsFor(*station, prompt));
    QVERIFY(dlg.Startup());
    dlg.show();
    test::Configure(dlg, prompt, "Tessel_M1", QString::fromStdString(station->image_path()), {1, 2, 3, 4});
    test::Click(dlg, kIdAutoMode);
    // One position is polled a second; each seated handset is started,
    // downloaded and reported "PS".
    sim::SimStationLine& line = station->station_line();
    QTRY_VERIFY_WITH_TIMEOUT(line.Reports(1).pass >= 1 && line.Reports(2).pass >= 1 && line.Reports(3).pass >= 1 &&
                                 line.Reports(4).pass >= 1,
                             90000);
    // The jig seats the next handsets; "Man. Mode" ends the polls, and once
    // the slots are idle every flash holds the image.
    test::Click(dlg, kIdManMode);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.flow().running(1) && !dlg.flow().running(2) && !dlg.flow().running(3) &&
                                 !dlg.flow().running(4),
                             60000);
    for (int n = 1; n <= 4; ++n) {
      QCOMPARE(line.Reports(n).fail, 0u);
      QVERIFY(FlashHoldsImage(*station, static_cast<std::size_t>(n - 1)));
    }
    const std::string wire = ReceivedText(line);
    QVERIFY(wire.find("RD01\r\nOK01\r\n") != std::string::npos);
    QVERIFY(wire.find("PS04\r\n") != std::string::npos);
    QVERIFY(prompt.messages.isEmpty());
  }

  void LcaModeWithTheSimulatedFixture() {
    std::string error;
    auto station = SimulatedStation::Start(1, TORVANE_TEST_DATA_DIR, &error, 128u << 10);
    QVERIFY2(station != nullptr, error.c_str());
    QCOMPARE(Tamarin_SelectDriver("sim:cards=2"), 0);
    SimulatedParallelPort relays;
    test::ScriptedPrompt prompt;
    CTorvaneDlg::Options options = OptionsFor(*station, prompt);
    // Left without OK: the automation stays on (the card is searched) and
    // the jig is the new type (the supply relays switch).
    options.run_mode_dialog = [](ModeSettingDialog&) { return int(QDialog::Rejected); };
    options.parallel_port = &relays;
    {
      CTorvaneDlg dlg(options);
      QVERIFY(dlg.Startup());
      QCOMPARE(dlg.dio().board_type(), BoardType::kPci);
      dlg.show();
      FixtureWindow fixture(dlg.dio(), &relays);
      test::Configure(dlg, prompt, "Tessel_M1", QString::fromStdString(station->image_path()), {1});
      test::Click(dlg, kIdLcaMode);
      fixture.Seat(1, true);  // the handset goes in: position 1 starts
      QTRY_VERIFY_WITH_TIMEOUT(dlg.progress(1)->GetText() == QStringLiteral("DOWNLOAD OK"), 60000);
      QTRY_VERIFY((fixture.pass_lamps_seen() & 0x01) != 0);
      QCOMPARE(int(fixture.fail_lamps_seen()), 0);
      QVERIFY(FlashHoldsImage(*station, 0));
      // The relay latch of slots 1-4: every relay off at start-up, slot 1's
      // on for its job (bit 0 cleared), off again after it.
      std::vector<int> latched;
      for (const auto& w : relays.writes()) {
        if (w.port == kParallelPortData) latched.push_back(w.value);
      }
      QVERIFY(latched.size() >= 10);
      QCOMPARE(latched[latched.size() - 2], 0xFE);
      QCOMPARE(latched.back(), 0xFF);
      QVERIFY(prompt.messages.isEmpty());
    }
    Tamarin_SelectDriver(nullptr);
  }

  void PowerControlCyclesTheSupplyAndResetsNvm() {
    using namespace std::string_literals;
    std::string error;
    auto station = SimulatedStation::Start(2, TORVANE_TEST_DATA_DIR, &error, 128u << 10);
    QVERIFY2(station != nullptr, error.c_str());
    test::ScriptedPrompt prompt;
    CTorvaneDlg::Options options = OptionsFor(*station, prompt);
    // The firmware boots 2 s after power-up; then the reset.
    options.power_settle = std::chrono::milliseconds(3000);
    options.nvm_finish_wait = std::chrono::milliseconds(500);
    CTorvaneDlg dlg(options);
    QVERIFY(dlg.Startup());
    dlg.show();
    test::Click(dlg, kIdPowerControl);
    test::Configure(dlg, prompt, "Tessel_M1", QString::fromStdString(station->image_path()), {1, 2});
    // A bench whose supply is off until the station switches it on.
    for (std::size_t i = 0; i < 2; ++i) station->handset(i).SetPower(false);
    // The second GO of two slots in use runs the power-on sequence; the
    // handsets restart under the workers' pings and download.
    test::Click(dlg, kSlotControlIds[0].go_button);
    test::Click(dlg, kSlotControlIds[1].go_button);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.flow().running(1) && !dlg.flow().running(2), 120000);
    QVERIFY2(dlg.progress(1)->GetText() == QStringLiteral("DOWNLOAD OK"), dlg.slot(1).log_text.c_str());
    QVERIFY2(dlg.progress(2)->GetText() == QStringLiteral("DOWNLOAD OK"), dlg.slot(2).log_text.c_str());
    // Each handset's firmware confirmed its reset after the cycle.
    for (int n = 1; n <= 2; ++n) {
      QCOMPARE(dlg.status_label(n)->GetText(), QStringLiteral("NVM FULL RESET!"));
      const auto log = station->handset(static_cast<std::size_t>(n - 1)).CommandLog();
      QVERIFY(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.find("\"NVMFullReset\"") != std::string::npos && l.find("\"ok\"") != std::string::npos;
      }));
    }
    // The power-on sequence, then one cycle for the two waiting workers.
    QCOMPARE(ReceivedText(station->station_line()),
             "OUTP:STAT OFF\r\n\0SOUR:VOLT 4.0\r\n\0SOUR:CURR 3.0\r\n\0OUTP:STAT ON\r\n\0"
             "OUTP:STAT OFF\r\n\0OUTP:STAT ON\r\n\0"s);
    const auto supply = station->station_line().SupplyLog();
    QCOMPARE(supply.size(), std::size_t(6));
    // The station waits 1000 ms between the writes; the record has the times
    // the paced line delivered each command's end, within a few byte times.
    QVERIFY(supply[5].t_ms - supply[4].t_ms >= 950);
    QVERIFY(supply[1].t_ms - supply[0].t_ms >= 950);
    for (std::size_t i = 0; i < 2; ++i) QVERIFY(FlashHoldsImage(*station, i));
  }

  void DownloadAllOnTwoSimulatedHandsets() {
    std::string error;
    auto station = SimulatedStation::Start(2, TORVANE_TEST_DATA_DIR, &error, 256u << 10);
    QVERIFY2(station != nullptr, error.c_str());

    test::ScriptedPrompt prompt;
    CTorvaneDlg dlg(OptionsFor(*station, prompt));
    QVERIFY(dlg.Startup());
    dlg.show();

    test::Configure(dlg, prompt, "Tessel_M1", QString::fromStdString(station->image_path()), {1, 2});
    QVERIFY(dlg.configured());
    QVERIFY2(prompt.messages.isEmpty(), qPrintable(prompt.messages.join(" | ")));
#ifdef TORVANE_WITH_MONITOR
    // --metrics: the monitor reads what the session publishes.
    std::string monitor_error;
    const auto monitor = StartConsoleMonitor(dlg.session(), "127.0.0.1:0", 3, &monitor_error);
    QVERIFY2(monitor != nullptr, monitor_error.c_str());
#endif
    test::Click(dlg, kIdDownloadAll);

    QTRY_VERIFY_WITH_TIMEOUT(!dlg.flow().running(1) && !dlg.flow().running(2), 120000);
    QCOMPARE(dlg.progress(1)->GetText(), QStringLiteral("DOWNLOAD OK"));
    QCOMPARE(dlg.progress(2)->GetText(), QStringLiteral("DOWNLOAD OK"));
    QCOMPARE(dlg.progress(1)->GetPos(), 100);
    QVERIFY((dlg.slot(1).log_text.find("Opened COM5") != std::string::npos));
    QVERIFY((dlg.slot(2).log_text.find("Opened COM6") != std::string::npos));

    for (std::size_t i = 0; i < 2; ++i) {
      QVERIFY2(FlashHoldsImage(*station, i), qPrintable(QStringLiteral("COM%1's flash differs").arg(5 + i)));
    }
    QCOMPARE(dlg.session_counts(1), QStringLiteral("P 1  F 0"));
    QCOMPARE(dlg.session_counts(3), QStringLiteral("P 0  F 0"));
#ifdef TORVANE_WITH_MONITOR
    // Each job counts once it is over (its record written): both, on their slots.
    QTRY_VERIFY_WITH_TIMEOUT(
        QString::fromStdString(monitor->MetricsText()).contains(QStringLiteral("torvane_jobs_total{result=\"SUCCESS\",slot=\"2\"} 1")),
        20000);
    const QString metrics = QString::fromStdString(monitor->MetricsText());
    QVERIFY2(metrics.contains(QStringLiteral("torvane_jobs_total{result=\"SUCCESS\",slot=\"1\"} 1")), qPrintable(metrics));
    QVERIFY2(metrics.contains(QStringLiteral("platform=\"Tessel_M1\"")), qPrintable(metrics));
#endif
    dlg.close();  // the last records go to the store
    QTRY_VERIFY(!dlg.isVisible());
    // The records list of the station holds both jobs.
    const QString list = QString::fromStdString(ConsoleRecords(station->program_dir()).StationRecordsText(10));
    QVERIFY2(list.count(QStringLiteral(" SUCCESS ")) == 2, qPrintable(list));
  }
};

}  // namespace torvane::console

QTEST_MAIN(torvane::console::ConsoleEndToEnd)
#include "console_e2e_test.moc"
