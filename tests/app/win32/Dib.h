// A 32-bit top-down DIB section whose pixels a test can read, for the
// tests that compare what a control painted and the screenshot tool.
#pragma once

#include <windows.h>

#include <cstdint>

#include "app/win32/GdiHandles.h"

namespace deza::win32::test {

struct Dib {
  BITMAPINFO info{};
  UniqueBitmap bitmap;
  std::uint32_t* bits = nullptr;
  int width = 0;
  int height = 0;

  Dib(int w, int h) : width(w), height(h) {
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* p = nullptr;
    bitmap.Reset(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0));
    bits = static_cast<std::uint32_t*>(p);
  }
  COLORREF At(int x, int y) const {
    const std::uint32_t v = bits[y * width + x];
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  }
  std::uint32_t ByteSize() const { return static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) * 4; }
};

}  // namespace deza::win32::test
