#include "app/win32/VelbrookVevaroOrsanUsbDezaApp.h"

#include <commctrl.h>

#include "app/win32/VelbrookVevaroOrsanUsbDezaDlg.h"
#include "link/RunningMark.h"

namespace deza::win32 {

bool CVelbrookVevaroOrsanUsbDezaApp::InitInstance() {
  // Held until the window, the port and the database are closed, so that the
  // installer waits for all of them.
  const RunningMark running(RunningProgram::Window);
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  // The program reads no command line and keeps no settings.
  {
    CVelbrookVevaroOrsanUsbDezaDlg dlg;
    // The result is not examined: a database failure has shown its box.
    dlg.DoModal();
    // The window is gone; the destructor waits for a running update, then
    // stops the monitor and closes the database and the port.
  }
  return false;
}

}  // namespace deza::win32
