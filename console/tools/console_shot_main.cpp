// Grabs the operator console mid-download as a PNG: eight simulated
// handsets at 921600, "Trace Debug" on, the picture taken once every slot
// programs its flash and is past `--at` percent.
//   torvane-console-shot OUT.png [--at PERCENT]

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTabBar>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/CLabel/label.h"
#include "console/control_id.h"
#include "console/operator_script.h"
#include "console/simulated_station.h"
#include "console/text_progress_ctrl.h"
#include "console/torvane_dlg.h"
#include "platform/program_dir.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: torvane-console-shot OUT.png [--at PERCENT]\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  int at = 40;
  if (argc >= 4 && std::strcmp(argv[2], "--at") == 0) at = std::atoi(argv[3]);

  std::string error;
  auto station = torvane::console::SimulatedStation::Start(8, torvane::ExecutableDir(), &error);
  if (!station) {
    std::fprintf(stderr, "torvane-console-shot: %s\n", error.c_str());
    return 1;
  }
  torvane::console::ScriptedPrompt prompt;
  torvane::console::CTorvaneDlg::Options options;
  options.program_dir = station->program_dir();
  options.prompt = &prompt;
  options.run_mode_dialog = [](torvane::console::ModeSettingDialog&) { return int(QDialog::Accepted); };
  options.remember_flash_file = false;
  torvane::console::CTorvaneDlg dlg(options);
  if (!dlg.Startup()) return 1;
  dlg.show();
  torvane::console::PressControl(dlg, torvane::console::kIdTraceDebug);
  QString why;
  if (!torvane::console::ConfigureAndDownloadAll(dlg, prompt, "Tessel_M1",
                                                 QString::fromStdString(station->image_path()),
                                                 {1, 2, 3, 4, 5, 6, 7, 8}, "921600", &why)) {
    // The window's own message says more than the control it left disabled.
    std::fprintf(stderr, "torvane-console-shot: the console refused a step: %s\n",
                 qPrintable(prompt.messages.isEmpty() ? why : prompt.messages.back()));
    return 1;
  }
  dlg.findChild<QTabBar*>(torvane::console::ControlObjectName(torvane::console::kIdLogTabs))->setCurrentIndex(2);

  QElapsedTimer timer;
  timer.start();
  auto all_past = [&] {
    for (int n = 1; n <= 8; ++n) {
      // The loaders' uploads report their own progress first; the flash's
      // comes after " PROGRAMMING FLASH! ".
      if (!dlg.status_label(n)->GetText().contains(QStringLiteral("PROGRAMMING")) ||
          dlg.progress(n)->GetPos() < at) {
        return false;
      }
    }
    return true;
  };
  while (!all_past() && timer.elapsed() < 120000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
  // The window's context menu, opened where an operator would right-click,
  // drawn into the picture: it carries the About entry.
  QPixmap picture = dlg.grab();
  QMenu menu;
  menu.addActions(dlg.actions());
  menu.adjustSize();
  const QPixmap menu_picture = menu.grab();
  QPainter painter(&picture);
  painter.drawPixmap(QPoint(200, picture.height() - menu_picture.height() - 80), menu_picture);
  painter.end();
  const bool ok = picture.save(out);
  std::printf("%s: %s\n", qPrintable(out), ok ? "written" : "NOT written");
  dlg.close();
  return ok ? 0 : 1;
}
