// The window's scale on Windows: which DPI a window is drawn at, and its
// artwork loaded for that DPI. Windows 10 (1607 and later) knows the DPI of
// each window; older systems and wine before it know one DPI for the whole
// session, which is then the window's too.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "app/win32/GdiHandles.h"

namespace deza::win32 {

// The DPI the session's screen is drawn at (96 at 100 %).
int SystemDpi();

// The DPI of the monitor `window` is on, as the window sees it; the
// session's DPI where the system cannot tell one window from another.
int WindowDpi(HWND window);

// A per-monitor dialog (Windows 10 1703 and later) would move and resize its
// controls and swap their fonts by itself when its DPI changes; the main
// window lays itself out by the pixel, so it turns that off. Nothing to do
// where the system has no such behaviour.
void KeepDialogLayoutOurOwn(HWND dialog);

// The resource number of bitmap `faceId` drawn for `percent`: the face
// itself at 100 %, else percent * 100 + faceId (as app/win32/CMakeLists.txt
// numbers them).
int ScaledFaceResource(int faceId, int percent);

// Bitmap `faceId` drawn for the artwork scale nearest above `dpi`, exactly
// `size` large: a face drawn for that very scale as it is, else the nearest
// larger one shrunk with halftoning (only for scales no face is drawn for).
// `dib` loads it as a DIB section (the background, which becomes a brush).
// Null when the bitmap is missing.
UniqueBitmap LoadFaceForDpi(HINSTANCE instance, int faceId, int dpi, SIZE size, bool dib = false);

}  // namespace deza::win32
