/*
 * Forwards each ICommApi call unchanged to its Win32 function, so the serial port runs on the real
 * driver in the program and on a scripted one in tests. SystemCommApi hands out one function-local
 * static SystemComm, built on first use.
 */
#include "link/win32/CommApi.h"

namespace deza {

namespace {

class SystemComm final : public ICommApi {
 public:
  HANDLE OpenPort(const wchar_t* devicePath) override {
    // Share mode 0 makes Windows refuse any other open of the port while this handle lives;
    // FILE_FLAG_OVERLAPPED is what lets Read and Write return while the transfer is still pending.
    return ::CreateFileW(devicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  }
  BOOL ClosePort(HANDLE port) override { return ::CloseHandle(port); }
  BOOL GetState(HANDLE port, DCB* dcb) override { return ::GetCommState(port, dcb); }
  BOOL SetState(HANDLE port, DCB* dcb) override { return ::SetCommState(port, dcb); }
  BOOL SetTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override { return ::SetCommTimeouts(port, timeouts); }
  BOOL Purge(HANDLE port, DWORD flags) override { return ::PurgeComm(port, flags); }
  BOOL Read(HANDLE port, void* buf, DWORD count, OVERLAPPED* ov) override {
    // No byte count here: with an OVERLAPPED the count is only known from Result once the
    // operation has ended.
    return ::ReadFile(port, buf, count, nullptr, ov);
  }
  BOOL Write(HANDLE port, const void* buf, DWORD count, OVERLAPPED* ov) override {
    return ::WriteFile(port, buf, count, nullptr, ov);
  }
  BOOL Result(HANDLE port, OVERLAPPED* ov, DWORD* moved) override {
    return ::GetOverlappedResult(port, ov, moved, FALSE);
  }
  BOOL Cancel(HANDLE port) override { return ::CancelIo(port); }
};

}  // namespace

ICommApi& SystemCommApi() {
  static SystemComm api;
  return api;
}

}  // namespace deza
