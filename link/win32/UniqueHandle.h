// Owns one Win32 handle and closes it when it goes. Both of the API's
// "no handle" values count as empty: CreateFileW reports failure with
// INVALID_HANDLE_VALUE, CreateEventW with a null handle.
#pragma once

#include <windows.h>

namespace deza {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : m_h(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : m_h(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return m_h; }
  explicit operator bool() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    const HANDLE h = m_h;
    m_h = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (*this) ::CloseHandle(m_h);
    m_h = h;
  }

 private:
  HANDLE m_h = INVALID_HANDLE_VALUE;
};

}  // namespace deza
