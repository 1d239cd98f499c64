#include "app/qt/VelbrookVevaroOrsanUsbDezaApp.h"

#include <QApplication>

#include "app/qt/SessionEnd.h"
#include "app/qt/VelbrookVevaroOrsanUsbDezaDlg.h"

namespace deza {

int CVelbrookVevaroOrsanUsbDezaApp::InitInstance(int& argc, char** argv) {
  // Positions and sizes are physical pixels of the artwork.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  qunsetenv("QT_SCALE_FACTOR");
  // QApplication wants the arguments; the program itself reads none.
  QApplication app(argc, argv);
  // Boxes shown while shutdown waits for an update must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);

  CVelbrookVevaroOrsanUsbDezaDlg dlg;
  const auto sessionEnd = WatchSessionEnd([&dlg] { dlg.OnSystemSessionEnd(); });
  if (dlg.OnInitDialog()) dlg.exec();
  dlg.Shutdown();
  return 0;
}

}  // namespace deza
