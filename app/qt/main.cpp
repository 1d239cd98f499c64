/*
 * Entry point; InitInstance's result becomes the process exit code.
 */
#include "app/qt/VelbrookVevaroOrsanUsbDezaApp.h"

int main(int argc, char** argv) {
  deza::CVelbrookVevaroOrsanUsbDezaApp app;
  return app.InitInstance(argc, argv);
}
