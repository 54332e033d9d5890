// The console on simulated handsets, driven by its buttons: "Download All";
// "Auto. Mode" with the simulated jig seating the handsets; "Power Control"
// with the simulated bench supply ending in NVM resets.

#include <QTest>

#include <memory>

#include "console/CLabel/label.h"
#include "console/simulated_station.h"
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
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.slot(1).running && !dlg.slot(2).running && !dlg.slot(3).running &&
                                 !dlg.slot(4).running,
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
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.slot(1).running && !dlg.slot(2).running, 120000);
    QVERIFY2(dlg.progress(1)->GetText() == QStringLiteral("DOWNLOAD OK"), qPrintable(dlg.slot(1).log_text));
    QVERIFY2(dlg.progress(2)->GetText() == QStringLiteral("DOWNLOAD OK"), qPrintable(dlg.slot(2).log_text));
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
    // The supply takes a line when its line end is through the 9600 baud
    // line: the ON line is a byte shorter than the OFF line, and the line's
    // hand-over jitters on a busy machine, so the two come a little less than
    // the console's 1000 ms apart.
    QVERIFY2(supply[5].t_ms - supply[4].t_ms >= 1000 - 50, qPrintable(QString::number(supply[5].t_ms - supply[4].t_ms)));
    QVERIFY(supply[1].t_ms - supply[0].t_ms >= 1000);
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
    test::Click(dlg, kIdDownloadAll);

    QTRY_VERIFY_WITH_TIMEOUT(!dlg.slot(1).running && !dlg.slot(2).running, 120000);
    QCOMPARE(dlg.progress(1)->GetText(), QStringLiteral("DOWNLOAD OK"));
    QCOMPARE(dlg.progress(2)->GetText(), QStringLiteral("DOWNLOAD OK"));
    QCOMPARE(dlg.progress(1)->GetPos(), 100);
    QVERIFY(dlg.slot(1).log_text.contains("Opened COM5"));
    QVERIFY(dlg.slot(2).log_text.contains("Opened COM6"));

    for (std::size_t i = 0; i < 2; ++i) {
      QVERIFY2(FlashHoldsImage(*station, i), qPrintable(QStringLiteral("COM%1's flash differs").arg(5 + i)));
    }
  }
};

}  // namespace torvane::console

QTEST_MAIN(torvane::console::ConsoleEndToEnd)
#include "console_e2e_test.moc"
