// Renders the window offscreen in its main states, driven by the device
// simulator, into PNG files: start, ESC identified with a firmware chosen,
// an update half-way, Program Card identified, the About box, and the
// connection check in Program Card mode, which the ESC does not answer.
//
// Usage: app_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/qt/AboutDlg.h"
#include "app/qt/ConnectionCheckDlg.h"
#include "app/qt/StaticControls.h"
#include "app/qt/VelbrookVevaroOrsanUsbDezaDlg.h"
#include "app/qt/xSkinButton.h"
#include "sim/DeviceSimulator.h"

namespace {

using deza::CVelbrookVevaroOrsanUsbDezaDlg;
using deza::sim::DeviceSimulator;
using deza::sim::SimConfig;
using deza::sim::SimDevice;

bool Save(QWidget* w, const QDir& out, const char* name) {
  const QString path = out.filePath(QString::fromLatin1(name));
  if (w->grab().save(path, "PNG")) {
    std::printf("%s\n", qPrintable(path));
    return true;
  }
  std::fprintf(stderr, "app_screenshots: cannot write %s\n", qPrintable(path));
  return false;
}

bool Wait(const std::function<bool()>& pred) {
  if (QTest::qWaitFor(pred, 30000)) return true;
  std::fprintf(stderr, "app_screenshots: the window never reached the state\n");
  return false;
}

std::unique_ptr<CVelbrookVevaroOrsanUsbDezaDlg> OpenWindow(const DeviceSimulator* sim) {
  deza::SDlgOptions options;
  if (sim != nullptr) options.fixedPort = sim->SlavePath();
  // The pictures' updates go into a history of their own, not the user's.
  static QTemporaryDir history;
  options.historyDir = history.path().toStdString();
  // Any box would stop the pictures: answer it and say so.
  options.messageBox = [](QWidget*, const QString& text, const QString&, deza::MessageIcon,
                          deza::MessageButtons) {
    std::fprintf(stderr, "app_screenshots: unexpected box \"%s\"\n", qPrintable(text));
    return deza::MessageAnswer::No;
  };
  auto dlg = std::make_unique<CVelbrookVevaroOrsanUsbDezaDlg>(std::move(options));
  if (!dlg->OnInitDialog()) return nullptr;
  dlg->show();
  if (!QTest::qWaitForWindowExposed(dlg.get())) return nullptr;
  return dlg;
}

bool EscPictures(const QDir& out) {
  SimConfig config;
  config.device = SimDevice::Esc;
  config.version = {3, 6, 2, 1, 1, 6, 1, 0};  // Vortexa 60, firmware V2.1
  config.paceLineRate = true;                 // an update takes seconds, as on the wire
  DeviceSimulator sim(config);
  auto dlg = OpenWindow(&sim);
  if (!dlg) return false;
  bool ok = Save(dlg.get(), out, "window-start.png");

  dlg->m_actEsc->trigger();
  ok &= Wait([&] { return dlg->StatusText() == "Please Select ESC Firmware"; });
  dlg->m_cbEscFirmware->SelectExact("VX60_V22");
  ok &= Save(dlg.get(), out, "window-esc-identified.png");

  QTest::mouseClick(dlg->m_btnEscSave, Qt::LeftButton);
  ok &= Wait([&] {
    const QString s = dlg->StatusText();
    return s.startsWith("ESC Firmware Save") && s.endsWith('%') &&
           s.section(' ', -1).chopped(1).toInt() >= 50;
  });
  ok &= Save(dlg.get(), out, "window-esc-update.png");
  ok &= Wait([&] { return !dlg->Updater().WorkerRunning(); });

  dlg->m_actProgramCard->trigger();
  dlg->m_actConnectionCheck->trigger();
  deza::CConnectionCheckDlg* check = dlg->CheckDialog();
  ok &= check != nullptr && Wait([&] { return !check->Running(); });
  if (check != nullptr) {
    ok &= Save(check, out, "connection-check.png");
    check->close();
  }
  dlg->Shutdown();
  return ok;
}

// The ESC identified on a screen of the scale in QT_SCALE_FACTOR, as
// `name`.
bool ScaledPicture(const QDir& out, const char* name) {
  SimConfig config;
  config.device = SimDevice::Esc;
  config.version = {3, 6, 2, 1, 1, 6, 1, 0};  // Vortexa 60, firmware V2.1
  DeviceSimulator sim(config);
  auto dlg = OpenWindow(&sim);
  if (!dlg) return false;
  dlg->m_actEsc->trigger();
  bool ok = Wait([&] { return dlg->StatusText() == "Please Select ESC Firmware"; });
  dlg->m_cbEscFirmware->SelectExact("VX60_V22");
  ok &= Save(dlg.get(), out, name);
  dlg->Shutdown();
  return ok;
}

bool CardPictures(const QDir& out) {
  SimConfig config;
  config.device = SimDevice::ProgramCard;
  config.version = {5, 1, 9, 1, 1, 5, 0, 0};  // Corvid Card, firmware V1.5
  DeviceSimulator sim(config);
  auto dlg = OpenWindow(&sim);
  if (!dlg) return false;
  dlg->m_actProgramCard->trigger();
  bool ok = Wait([&] { return dlg->StatusText() == "Please Select Program Card Firmware"; });
  ok &= Save(dlg.get(), out, "window-card-identified.png");

  QTimer::singleShot(200, [&] {
    if (auto* about = dynamic_cast<deza::CAboutDlg*>(QApplication::activeModalWidget())) {
      ok &= Save(about, out, "about.png");
      about->accept();
    }
  });
  dlg->OnHelpAbout();
  dlg->Shutdown();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // With --scaled NAME, only the picture of the window at the scale in
  // QT_SCALE_FACTOR.
  const bool scaled = argc == 4 && std::string(argv[2]) == "--scaled";
  if (argc != 2 && !scaled) {
    std::fprintf(stderr, "usage: app_screenshots <output folder> [--scaled NAME]\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.exists() && !QDir().mkpath(out.path())) return 1;
  if (scaled) return ScaledPicture(out, argv[3]) ? 0 : 1;
  const bool ok = EscPictures(out) && CardPictures(out);
  return ok ? 0 : 1;
}
