// The console on two simulated handsets, driven by its buttons: "Download
// All" shows "DOWNLOAD OK" on both slots and both flashes hold the image.

#include <QTest>

#include <memory>

#include "console/simulated_station.h"
#include "console/text_progress_ctrl.h"
#include "console/torvane_dlg.h"
#include "sim/sim_handset.h"
#include "tests/console/console_fixture.h"

namespace torvane::console {

class ConsoleEndToEnd : public QObject {
  Q_OBJECT

 private slots:
  void DownloadAllOnTwoSimulatedHandsets() {
    std::string error;
    auto station = SimulatedStation::Start(2, TORVANE_TEST_DATA_DIR, &error, 256u << 10);
    QVERIFY2(station != nullptr, error.c_str());

    test::ScriptedPrompt prompt;
    CTorvaneDlg::Options options;
    options.program_dir = station->program_dir();
    options.prompt = &prompt;
    options.run_mode_dialog = [](ModeSettingDialog&) { return int(QDialog::Accepted); };
    options.remember_flash_file = false;
    CTorvaneDlg dlg(options);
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

    const std::vector<unsigned char>& image = station->image_bytes();
    for (std::size_t i = 0; i < 2; ++i) {
      const std::vector<std::uint8_t> flash =
          station->handset(i).ReadFlash(0, static_cast<std::uint32_t>(image.size()));
      QVERIFY2(std::equal(flash.begin(), flash.end(), image.begin(), image.end()),
               qPrintable(QStringLiteral("COM%1's flash differs from the image").arg(5 + i)));
    }
  }
};

}  // namespace torvane::console

QTEST_MAIN(torvane::console::ConsoleEndToEnd)
#include "console_e2e_test.moc"
