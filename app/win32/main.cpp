// The Windows program's entry: the application object does everything.
#include "app/win32/VelbrookVevaroOrsanUsbDezaApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  deza::win32::CVelbrookVevaroOrsanUsbDezaApp app;
  app.InitInstance();
  return 0;
}
