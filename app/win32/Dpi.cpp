/*
 * Finds the DPI of a window or the screen and loads face bitmaps for it. Newer user32 functions
 * are looked up by name and skipped when absent, with the screen's DPI, or 96, behind them. A face
 * comes from a resource number offset by its artwork scale and is resampled with halftoning when
 * its drawn size differs from the wanted one.
 */
#include "app/win32/Dpi.h"

#include "window/WindowLayout.h"

namespace deza::win32 {

namespace {

// Functions that MinGW's import libraries or older systems lack, looked up
// in user32 when first needed.
template <typename F>
F User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  // Null when the function is absent; callers then fall back. The cast goes through void* to turn
  // FARPROC into the wanted type.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using SetDialogDpiChangeBehaviorFn = BOOL(WINAPI*)(HWND, int mask, int values);
constexpr int kDdcDisableAll = 0x0001;  // DDC_DISABLE_ALL

SIZE BitmapSize(HBITMAP bitmap) {
  BITMAP bm{};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof bm, &bm) == 0) return {0, 0};
  return {bm.bmWidth, bm.bmHeight};
}

// A copy of `source` shrunk (or grown) to `size` with halftoning.
UniqueBitmap Resampled(HBITMAP source, SIZE from, SIZE size) {
  WindowDc screen(nullptr);
  UniqueMemoryDc src(screen.Get()), dst(screen.Get());
  if (!src || !dst) return {};
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = size.cx;
  // A negative height makes a top-down DIB, its first row at the top.
  bi.bmiHeader.biHeight = -size.cy;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  UniqueBitmap out(CreateDIBSection(screen.Get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!out) return {};
  SelectedObject in(src.Get(), source), to(dst.Get(), out.Get());
  if (!in.Ok() || !to.Ok()) return {};
  // HALFTONE averages source pixels; the brush origin must be set again after choosing it.
  SetStretchBltMode(dst.Get(), HALFTONE);
  SetBrushOrgEx(dst.Get(), 0, 0, nullptr);
  if (!StretchBlt(dst.Get(), 0, 0, size.cx, size.cy, src.Get(), 0, 0, from.cx, from.cy, SRCCOPY)) return {};
  return out;
}

}  // namespace

int SystemDpi() {
  WindowDc screen(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen.Get(), LOGPIXELSY) : 0;
  return dpi > 0 ? dpi : 96;
}

int WindowDpi(HWND window) {
  // Looked up once; a zero answer falls back to the screen's DPI.
  static const auto getDpiForWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (getDpiForWindow != nullptr && window != nullptr) {
    if (const UINT dpi = getDpiForWindow(window); dpi > 0) return static_cast<int>(dpi);
  }
  return SystemDpi();
}

void KeepDialogLayoutOurOwn(HWND dialog) {
  static const auto setBehaviour = User32Function<SetDialogDpiChangeBehaviorFn>("SetDialogDpiChangeBehavior");
  if (setBehaviour != nullptr && dialog != nullptr) setBehaviour(dialog, kDdcDisableAll, kDdcDisableAll);
}

// Example: face 130 at 150 percent is resource 15130; at 100 percent it stays 130.
int ScaledFaceResource(int faceId, int percent) { return percent == 100 ? faceId : percent * 100 + faceId; }

UniqueBitmap LoadFaceForDpi(HINSTANCE instance, int faceId, int dpi, SIZE size, bool dib) {
  const int resource = ScaledFaceResource(faceId, ArtworkScaleFor(PercentOfDpi(dpi)));
  UniqueBitmap face(dib ? static_cast<HBITMAP>(LoadImageW(instance, MAKEINTRESOURCEW(resource), IMAGE_BITMAP, 0, 0,
                                                          LR_CREATEDIBSECTION))
                        : LoadBitmapW(instance, MAKEINTRESOURCEW(resource)));
  const SIZE drawn = BitmapSize(face.Get());
  // A missing face, or one already the wanted size, is returned as loaded; only a mismatch is
  // resampled.
  if (!face || (drawn.cx == size.cx && drawn.cy == size.cy)) return face;
  return Resampled(face.Get(), drawn, size);
}

}  // namespace deza::win32
