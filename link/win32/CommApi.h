// The calls the serial port makes on a COM port's handle, behind an interface
// so that tests can play a driver that fails the way a real one does when the
// bridge is pulled mid-link (wine's serial devices never fail like that).
// Each call has the Win32 function's contract: FALSE (or
// INVALID_HANDLE_VALUE) with the reason in GetLastError.
#pragma once

#include <windows.h>

namespace deza {

class ICommApi {
 public:
  virtual ~ICommApi() = default;
  // CreateFileW for reading and writing, unshared, existing device only, overlapped.
  virtual HANDLE OpenPort(const wchar_t* devicePath) = 0;
  virtual BOOL ClosePort(HANDLE port) = 0;
  virtual BOOL GetState(HANDLE port, DCB* dcb) = 0;
  virtual BOOL SetState(HANDLE port, DCB* dcb) = 0;
  virtual BOOL SetTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) = 0;
  virtual BOOL Purge(HANDLE port, DWORD flags) = 0;
  // Overlapped: TRUE when done at once, else FALSE with ERROR_IO_PENDING
  // while ov->hEvent is still to be signalled.
  virtual BOOL Read(HANDLE port, void* buf, DWORD count, OVERLAPPED* ov) = 0;
  virtual BOOL Write(HANDLE port, const void* buf, DWORD count, OVERLAPPED* ov) = 0;
  // GetOverlappedResult without waiting: only once the operation has ended.
  virtual BOOL Result(HANDLE port, OVERLAPPED* ov, DWORD* moved) = 0;
  // CancelIo: the calling thread's operations on the port.
  virtual BOOL Cancel(HANDLE port) = 0;
};

// The system's own calls.
ICommApi& SystemCommApi();

// Owns an open COM port and closes it through the API that opened it.
class CommHandle {
 public:
  CommHandle() = default;
  CommHandle(ICommApi& api, HANDLE h) : m_api(&api), m_h(h) {}
  ~CommHandle() { reset(); }
  CommHandle(CommHandle&& other) noexcept : m_api(other.m_api), m_h(other.m_h) {
    other.m_h = INVALID_HANDLE_VALUE;
  }
  CommHandle& operator=(CommHandle&& other) noexcept {
    if (this != &other) {
      reset();
      m_api = other.m_api;
      m_h = other.m_h;
      other.m_h = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  CommHandle(const CommHandle&) = delete;
  CommHandle& operator=(const CommHandle&) = delete;

  HANDLE get() const { return m_h; }
  explicit operator bool() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
  void reset() {
    if (*this) m_api->ClosePort(m_h);
    m_h = INVALID_HANDLE_VALUE;
  }

 private:
  ICommApi* m_api = nullptr;
  HANDLE m_h = INVALID_HANDLE_VALUE;
};

}  // namespace deza
