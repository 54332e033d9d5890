// torvane: the operator console.
//   torvane [--program-dir DIR] [--station-com N] [--streak-alarm N] [--recipe FILE.recipe]
//           [--trusted-keys DIR] [--metrics HOST:PORT] [--simulate N]

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QMessageBox>

#include <memory>
#include <string>

#include "console/torvane_dlg.h"
#ifdef TORVANE_WITH_MONITOR
#include "console/console_monitor.h"
#endif
#include "platform/program_dir.h"
#ifdef TORVANE_WITH_SIM
#include "console/fixture_window.h"
#include "console/simulated_station.h"
#include "station/parallel_port.h"
#include "tamarindll/tamarindll.h"
#endif

int main(int argc, char** argv) {
  // QApplication has to exist before the parser and before any message box below.
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Torvane"));
  QApplication::setApplicationName(QStringLiteral("torvane"));
  // The version set here is the one --version prints.
  QApplication::setApplicationVersion(QStringLiteral(TORVANE_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Torvane operator console"));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption program_dir_option(
      QStringLiteral("program-dir"),
      QStringLiteral("Directory of the definition files, loaders, ports.map and port logs (default: TORVANE_HOME, "
                     "else the program's directory)."),
      QStringLiteral("DIR"));
  parser.addOption(program_dir_option);
  const QCommandLineOption station_com_option(
      QStringLiteral("station-com"),
      QStringLiteral("COM number of the station serial line, where the jig and the bench supply listen (default 1)."),
      QStringLiteral("N"), QStringLiteral("1"));
  parser.addOption(station_com_option);
  const QCommandLineOption streak_option(
      QStringLiteral("streak-alarm"),
      QStringLiteral("Failures in a row on one slot that raise its alarm beside the slot (default 3; 0 never)."),
      QStringLiteral("N"), QStringLiteral("3"));
  parser.addOption(streak_option);
  const QCommandLineOption recipe_option(
      QStringLiteral("recipe"),
      QStringLiteral("The signed line recipe every configuration must match (platform, image, files and settings), "
                     "checked before any job; its signature is FILE.recipe.sig."),
      QStringLiteral("FILE.recipe"));
  parser.addOption(recipe_option);
  const QCommandLineOption trusted_keys_option(
      QStringLiteral("trusted-keys"),
      QStringLiteral("The public keys (*.pub) a recipe's signature must verify with (default: trusted-keys/ of the "
                     "program directory, else of the installation)."),
      QStringLiteral("DIR"));
  parser.addOption(trusted_keys_option);
#ifdef TORVANE_WITH_MONITOR
  const QCommandLineOption metrics_option(
      QStringLiteral("metrics"),
      QStringLiteral("Serve /metrics (Prometheus), /api/slots and a live status page at / on HOST:PORT, read-only "
                     "(PORT alone: 127.0.0.1)."),
      QStringLiteral("HOST:PORT"));
  parser.addOption(metrics_option);
#endif
#ifdef TORVANE_WITH_SIM
  const QCommandLineOption simulate_option(
      QStringLiteral("simulate"),
      QStringLiteral("Start N simulated handsets (1-8) on COM5 onwards, with a program directory of their own and "
                     "a sample image to open."),
      QStringLiteral("N"));
  parser.addOption(simulate_option);
#endif
  // process() handles --help and --version itself and ends the program, and it also ends the
  // program with an error on an unknown option.
  parser.process(app);

  torvane::console::CTorvaneDlg::Options options;
  // Separators are made native, and encodeName gives the path in the local 8-bit file-name
  // encoding; an absent option passes an empty path on to ResolveProgramDir.
  options.program_dir = torvane::ResolveProgramDir(
      QFile::encodeName(QDir::toNativeSeparators(parser.value(program_dir_option))).toStdString());
  bool com_ok = false;
  const int station_com = parser.value(station_com_option).toInt(&com_ok);
  // toInt's ok flag rejects text such as "COM3", and the range check keeps the value within
  // 1..255, which fits the uint16_t field; bad arguments end with exit code 2.
  if (!com_ok || station_com < 1 || station_com > 255) {
    QMessageBox::critical(nullptr, QStringLiteral("Torvane"), QStringLiteral("--station-com takes a COM number, 1 to 255"));
    return 2;
  }
  options.station_com = static_cast<std::uint16_t>(station_com);
  bool streak_ok = false;
  const uint streak = parser.value(streak_option).toUInt(&streak_ok);
  // toUInt's ok flag rejects negative text, so only the upper bound needs checking; 0 is accepted.
  if (!streak_ok || streak > 1000) {
    QMessageBox::critical(nullptr, QStringLiteral("Torvane"), QStringLiteral("--streak-alarm takes a number, 0 to 1000"));
    return 2;
  }
  options.streak_alarm = streak;
  // An absent --recipe or --trusted-keys gives an empty string.
  options.recipe = QFile::encodeName(parser.value(recipe_option)).toStdString();
  options.trusted_keys = QFile::encodeName(parser.value(trusted_keys_option)).toStdString();
#ifdef TORVANE_WITH_MONITOR
  const std::string metrics = parser.value(metrics_option).toStdString();
  if (!metrics.empty()) {
    // An empty reason from CheckMonitorAddress means the address is accepted; any other text is
    // shown as the fault.
    if (const std::string why = torvane::console::CheckMonitorAddress(metrics); !why.empty()) {
      QMessageBox::critical(nullptr, QStringLiteral("Torvane"), QStringLiteral("bad --metrics %1").arg(QString::fromStdString(why)));
      return 2;
    }
  }
#endif

#ifdef TORVANE_WITH_SIM
  std::unique_ptr<torvane::console::SimulatedStation> simulated;
  if (parser.isSet(simulate_option)) {
    bool number = false;
    const int count = parser.value(simulate_option).toInt(&number);
    std::string error;
    // Start is tried only for a number, and a failed Start shows whatever it put in error.
    if (number) simulated = torvane::console::SimulatedStation::Start(count, options.program_dir, &error);
    if (!simulated) {
      // Text that is not a number never reaches Start and gets this fixed message.
      if (!number) error = "--simulate takes a number of handsets, 1 to 8";
      QMessageBox::critical(nullptr, QStringLiteral("Torvane"), QString::fromStdString(error));
      return 2;
    }
    // Both the definition files and the image folder point at the simulated station's own
    // directory.
    options.program_dir = simulated->program_dir();
    options.image_dir = simulated->program_dir();
    // The simulated station's folder is gone after the run.
    options.remember_flash_file = false;
  }
#endif

#ifdef TORVANE_WITH_SIM
  // The simulated fixture: two simulated PCI DIO cards (lamps and inputs on
  // card 0, the in-use lamps on card 1) and a simulated printer port.
  torvane::SimulatedParallelPort simulated_relays;
  if (simulated) {
    // The simulated driver is selected before the console is constructed.
    Tamarin_SelectDriver("sim:cards=2");
    options.parallel_port = &simulated_relays;
  }
#endif

  torvane::console::CTorvaneDlg console(options);
#ifdef TORVANE_WITH_MONITOR
  // Listening from start-up, before Mode Setting asks: a port in use is
  // said now, and the line sees the station while it waits.
  std::unique_ptr<torvane::console::ConsoleMonitor> monitor;
  if (!metrics.empty()) {
    std::string error;
    // The monitor reads the console's session; because it is declared after the console, it is
    // destroyed before the console.
    monitor = torvane::console::StartConsoleMonitor(console.session(), metrics, options.streak_alarm, &error);
    if (!monitor) {
      QMessageBox::critical(nullptr, QStringLiteral("Torvane"), QString::fromStdString(error));
      // Exit code 31 sets a failed monitor start apart from bad arguments (2) and a failed
      // start-up (1).
      return 31;
    }
  }
#endif
  // If Startup returns false, the program ends with 1 before the window runs.
  if (!console.Startup()) return 1;
#ifdef TORVANE_WITH_SIM
  std::unique_ptr<torvane::console::FixtureWindow> fixture;
  // The fixture is made only after a successful Startup; its queued call in OpenBeside places and
  // shows it once the event loop runs inside exec.
  if (simulated) fixture = torvane::console::FixtureWindow::OpenBeside(console, console.dio(), &simulated_relays);
#endif
  // The result of exec is not used: the program returns 0 once the window closes.
  console.exec();
  return 0;
}
