// The application: runs the main window modally, then shuts it down.
#pragma once

namespace deza {

class CVelbrookVevaroOrsanUsbDezaApp {
 public:
  // The whole life of the program; returns the process's exit code.
  int InitInstance(int& argc, char** argv);
};

}  // namespace deza
