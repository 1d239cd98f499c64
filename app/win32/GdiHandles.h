// Owning wrappers for the GDI handles the window code creates, so that every
// bitmap, font, brush and memory device context is released on every path.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <utility>

namespace deza::win32 {

// A GDI object (bitmap, font, brush, pen, region) released with DeleteObject.
template <typename H>
class UniqueGdiObject {
 public:
  UniqueGdiObject() = default;
  explicit UniqueGdiObject(H h) : m_h(h) {}
  ~UniqueGdiObject() { Reset(); }
  UniqueGdiObject(const UniqueGdiObject&) = delete;
  UniqueGdiObject& operator=(const UniqueGdiObject&) = delete;
  UniqueGdiObject(UniqueGdiObject&& other) noexcept : m_h(std::exchange(other.m_h, nullptr)) {}
  UniqueGdiObject& operator=(UniqueGdiObject&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.m_h, nullptr));
    return *this;
  }

  H Get() const { return m_h; }
  explicit operator bool() const { return m_h != nullptr; }
  H Release() { return std::exchange(m_h, nullptr); }
  void Reset(H h = nullptr) {
    if (m_h != nullptr && m_h != h) DeleteObject(m_h);
    m_h = h;
  }

 private:
  H m_h = nullptr;
};

using UniqueBitmap = UniqueGdiObject<HBITMAP>;
using UniqueFont = UniqueGdiObject<HFONT>;
using UniqueBrush = UniqueGdiObject<HBRUSH>;

// A memory device context from CreateCompatibleDC, released with DeleteDC.
class UniqueMemoryDc {
 public:
  explicit UniqueMemoryDc(HDC compatibleWith) : m_h(CreateCompatibleDC(compatibleWith)) {}
  ~UniqueMemoryDc() {
    if (m_h != nullptr) DeleteDC(m_h);
  }
  UniqueMemoryDc(const UniqueMemoryDc&) = delete;
  UniqueMemoryDc& operator=(const UniqueMemoryDc&) = delete;

  HDC Get() const { return m_h; }
  explicit operator bool() const { return m_h != nullptr; }

 private:
  HDC m_h;
};

// A window's device context from GetDC, given back with ReleaseDC.
class WindowDc {
 public:
  explicit WindowDc(HWND hwnd) : m_hwnd(hwnd), m_h(GetDC(hwnd)) {}
  ~WindowDc() {
    if (m_h != nullptr) ReleaseDC(m_hwnd, m_h);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;

  HDC Get() const { return m_h; }
  explicit operator bool() const { return m_h != nullptr; }

 private:
  HWND m_hwnd;
  HDC m_h;
};

// Selects an object into a device context and puts the previous one back,
// so the object can be deleted afterwards.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ obj) : m_dc(dc), m_old(SelectObject(dc, obj)) {}
  ~SelectedObject() {
    if (m_old != nullptr && m_old != HGDI_ERROR) SelectObject(m_dc, m_old);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

  bool Ok() const { return m_old != nullptr && m_old != HGDI_ERROR; }

 private:
  HDC m_dc;
  HGDIOBJ m_old;
};

}  // namespace deza::win32
