// The application: runs the main window modally, then shuts it down.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace deza::win32 {

class CVelbrookVevaroOrsanUsbDezaApp {
 public:
  // The whole life of the window. Returns false: no message loop follows,
  // the process ends.
  bool InitInstance();
};

}  // namespace deza::win32
