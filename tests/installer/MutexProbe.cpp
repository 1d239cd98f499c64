// Tells whether a named mutex exists in this session, as the installer asks:
//
//   installer_mutex_probe.exe NAME
//
// Exit code 0 when it exists, 1 when not, 2 on a wrong command line.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, argv[1]);
  if (mutex == nullptr) return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
  CloseHandle(mutex);
  return 0;
}
