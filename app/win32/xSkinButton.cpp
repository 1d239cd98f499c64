/*
 * Turns an existing button control into an owner-drawn, bitmap-skinned one by subclassing it
 * through SetWindowSubclass, with the object passed as the subclass's reference data. SubclassProc
 * hands the control's messages to WindowProc while the object's handle matches the window.
 * WindowProc paints on WM_REFLECT_DRAWITEM, follows hover through WM_MOUSELEAVE, makes the pushed
 * state follow the pointer while the left button is held, and keeps its own checked state for
 * check-box and radio styles. Faces are loaded from resources or handed over as owned bitmaps; a
 * missing face falls back to the system button colour or to the normal face.
 */
#include "app/win32/xSkinButton.h"

#include <commctrl.h>

#include <utility>
#include <vector>

#include "app/win32/DialogBase.h"

namespace deza::win32 {

namespace {

constexpr UINT_PTR kSubclassId = 0x5344;  // any number, unique per procedure
constexpr DWORD kOwnerDrawBits = BS_OWNERDRAW;  // 0xB
constexpr UINT kCaptionFormat = DT_SINGLELINE | DT_VCENTER | DT_CENTER;  // 0x25

// A mouse message's position, in the button's client coordinates (signed:
// a held button gets moves from left of and above itself).
POINT ClientPoint(LPARAM lParam) {
  // Going through short sign-extends each half: a low word of 0xFFFF gives x = -1 rather than
  // 65535.
  return POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

}  // namespace

CxSkinButton::CxSkinButton() : m_crText(GetSysColor(COLOR_BTNTEXT)) {}

CxSkinButton::~CxSkinButton() { UnsubclassWindow(); }

CxSkinButton::CheckStyle CxSkinButton::ClassifyStyle(DWORD style) {
  // Only the low word's type bits count, and the check-box test runs first; for example
  // BS_AUTOCHECKBOX (3) gives kCheckBox, while BS_AUTORADIOBUTTON (9) fails 9 & 3 == 3 and so
  // gives kRadioButton.
  const DWORD s = style & 0xFFFFu;
  if ((s & 3u) == 3u) return kCheckBox;
  if ((s & 9u) == 9u) return kRadioButton;
  return kPushButton;
}

bool CxSkinButton::SubclassDlgItem(int id, HWND parent) {
  return SubclassWindow(::GetDlgItem(parent, id));
}

bool CxSkinButton::SubclassWindow(HWND button) {
  // A null handle is refused, and so is a second subclass while one is attached.
  if (button == nullptr || m_hWnd != nullptr) return false;
  m_hWnd = button;
  // The style is classified and made owner-draw before the subclass goes in; if the subclass
  // fails, the handle is dropped so that a later call can try again.
  PreSubclassWindow();
  if (!SetWindowSubclass(button, &CxSkinButton::SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
    m_hWnd = nullptr;
    return false;
  }
  Invalidate();
  return true;
}

void CxSkinButton::UnsubclassWindow() {
  if (m_hWnd == nullptr) return;
  // Capture is let go first, since once detached the object no longer sees the release that would
  // end a press.
  if (GetCapture() == m_hWnd) ReleaseCapture();
  RemoveWindowSubclass(m_hWnd, &CxSkinButton::SubclassProc, kSubclassId);
  m_hWnd = nullptr;
}

void CxSkinButton::PreSubclassWindow() {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(m_hWnd, GWL_STYLE));
  // Classified from the style as read, before the owner-draw bits are added.
  m_nCheckStyle = ClassifyStyle(style);
  // The control now leaves every paint to DrawItem.
  SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(style | kOwnerDrawBits));
}

void CxSkinButton::ReleaseFaces() {
  m_bmpNormal.Reset();
  m_bmpPressed.Reset();
  m_bmpHover.Reset();
  m_bmpDisabled.Reset();
}

bool CxSkinButton::ApplySkin(UINT normal, UINT pressed, UINT hover, UINT disabled, HINSTANCE instance) {
  // A null instance means the executable's own module.
  if (instance == nullptr) instance = GetModuleHandleW(nullptr);
  ReleaseFaces();
  m_bmpNormal.Reset(LoadBitmapW(instance, MAKEINTRESOURCEW(normal)));
  m_bmpPressed.Reset(LoadBitmapW(instance, MAKEINTRESOURCEW(pressed)));
  m_bmpHover.Reset(LoadBitmapW(instance, MAKEINTRESOURCEW(hover)));
  m_bmpDisabled.Reset(LoadBitmapW(instance, MAKEINTRESOURCEW(disabled)));
  Invalidate();
  // True only when all four faces loaded; any that did load are kept, and a missing pressed or
  // disabled face is drawn as a plain fill.
  return m_bmpNormal && m_bmpPressed && m_bmpHover && m_bmpDisabled;
}

void CxSkinButton::ApplySkin(UniqueBitmap normal, UniqueBitmap pressed, UniqueBitmap hover, UniqueBitmap disabled) {
  ReleaseFaces();
  m_bmpNormal = std::move(normal);
  m_bmpPressed = std::move(pressed);
  m_bmpHover = std::move(hover);
  m_bmpDisabled = std::move(disabled);
  Invalidate();
}

void CxSkinButton::Invalidate() {
  if (m_hWnd != nullptr) InvalidateRect(m_hWnd, nullptr, TRUE);
}

bool CxSkinButton::IsPushed() const {
  return (SendMessageW(m_hWnd, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
}

bool CxSkinButton::IsUnderPointer(POINT screenPt) const { return WindowFromPoint(screenPt) == m_hWnd; }

// Copies the face's top-left part, the size of r, without scaling; if the memory DC or the
// selection fails, nothing is drawn.
void CxSkinButton::CopyFace(HDC dc, const RECT& r, HBITMAP face) const {
  UniqueMemoryDc mem(dc);
  if (!mem) return;
  SelectedObject selected(mem.Get(), face);
  if (!selected.Ok()) return;
  BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, mem.Get(), 0, 0, SRCCOPY);
}

void CxSkinButton::DrawItem(const DRAWITEMSTRUCT& dis) {
  // While the left button is held on us, the pushed state follows the
  // pointer; changing it repaints, so this paint ends here.
  POINT cursor;
  // Only while a press is held with capture; BM_SETSTATE causes a new paint, so returning here
  // leaves the drawing to that paint.
  if (m_bMouseDown && GetCapture() == m_hWnd && GetCursorPos(&cursor)) {
    const bool over = IsUnderPointer(cursor);
    const bool pushed = IsPushed();
    if (over && !pushed) {
      SendMessageW(m_hWnd, BM_SETSTATE, TRUE, 0);
      return;
    }
    if (!over && pushed) {
      SendMessageW(m_hWnd, BM_SETSTATE, FALSE, 0);
      return;
    }
  }

  HDC dc = dis.hDC;
  const RECT& r = dis.rcItem;
  const int length = GetWindowTextLengthW(m_hWnd);
  // One extra element holds the terminator, so an empty caption still gets a one-character buffer.
  std::vector<wchar_t> caption(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(m_hWnd, caption.data(), length + 1);
  RECT text = r;
  text.left += 2;
  text.right -= 2;
  SetBkMode(dc, TRANSPARENT);

  // Records in m_lastFace which face was painted, or Face::Fill when the bitmap is missing.
  auto copyOrFill = [&](const UniqueBitmap& face, Face which) {
    if (face) {
      CopyFace(dc, r, face.Get());
      m_lastFace = which;
    } else {
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      m_lastFace = Face::Fill;
    }
  };

  if ((dis.itemState & ODS_DISABLED) != 0) {
    copyOrFill(m_bmpDisabled, Face::Disabled);
    // Etched caption: a highlight, then the grey text one pixel up and left.
    if (m_bChecked) OffsetRect(&text, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_3DHILIGHT));
    DrawTextW(dc, caption.data(), -1, &text, kCaptionFormat);
    OffsetRect(&text, -1, -1);
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    DrawTextW(dc, caption.data(), -1, &text, kCaptionFormat);
    ++m_nDrawCount;
    return;
  }

  // Checked or held shows the pressed face with its caption moved one pixel right and down;
  // without a normal face the button is filled even if a hover face exists.
  if ((dis.itemState & ODS_SELECTED) != 0 || m_bChecked) {
    copyOrFill(m_bmpPressed, Face::Pressed);
    OffsetRect(&text, 1, 1);
  } else if (!m_bmpNormal) {
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    m_lastFace = Face::Fill;
  } else if (m_bHoverTracked && m_bmpHover) {
    CopyFace(dc, r, m_bmpHover.Get());
    m_lastFace = Face::Hover;
  } else {
    CopyFace(dc, r, m_bmpNormal.Get());
    m_lastFace = Face::Normal;
  }
  SetTextColor(dc, m_crText);
  DrawTextW(dc, caption.data(), -1, &text, kCaptionFormat);
  ++m_nDrawCount;
}

void CxSkinButton::ToggleByStyle() {
  // BM_SETCHECK passes back through this object's own WindowProc, so a check box flips m_bChecked
  // and a radio button also clears the rest of its group.
  if (m_nCheckStyle == kCheckBox) {
    SendMessageW(m_hWnd, BM_SETCHECK, m_bChecked ? BST_UNCHECKED : BST_CHECKED, 0);
  } else if (m_nCheckStyle == kRadioButton) {
    SendMessageW(m_hWnd, BM_SETCHECK, BST_CHECKED, 0);
  }
}

LRESULT CxSkinButton::Default(UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefSubclassProc(m_hWnd, msg, wParam, lParam);
}

LRESULT CxSkinButton::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_REFLECT_DRAWITEM: {
      const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (dis == nullptr) return FALSE;
      DrawItem(*dis);
      return TRUE;
    }

    case WM_ERASEBKGND:
      return TRUE;  // the face covers the whole button

    case WM_MOUSEMOVE:
      // Screen coordinates let WindowFromPoint decide, so a window lying over the button counts as
      // being off it.
      if (m_bMouseDown && GetCapture() == m_hWnd) {
        POINT pt = ClientPoint(lParam);
        ClientToScreen(m_hWnd, &pt);
        const bool over = IsUnderPointer(pt);
        if (over != IsPushed()) {
          SendMessageW(m_hWnd, BM_SETSTATE, over ? TRUE : FALSE, 0);
          Invalidate();
        }
      } else if (!m_bHoverTracked) {
        TRACKMOUSEEVENT tme{};
        tme.cbSize = sizeof tme;
        tme.dwFlags = TME_LEAVE;
        tme.hwndTrack = m_hWnd;
        tme.dwHoverTime = 0;
        if (_TrackMouseEvent(&tme)) {
          m_bHoverTracked = true;
          Invalidate();
        }
      }
      return Default(msg, wParam, lParam);

    case WM_MOUSELEAVE:
      m_bHoverTracked = false;
      Invalidate();
      return 0;

    case WM_LBUTTONDOWN: {
      if (m_bHoverTracked) {
        // While held, the button shows pressed on it and normal off it, never
        // the hover face.
        TRACKMOUSEEVENT tme{};
        tme.cbSize = sizeof tme;
        tme.dwFlags = TME_CANCEL | TME_LEAVE;
        tme.hwndTrack = m_hWnd;
        tme.dwHoverTime = 0;
        if (_TrackMouseEvent(&tme)) m_bHoverTracked = false;
      }
      const LRESULT r = Default(msg, wParam, lParam);  // capture and pushed state
      m_bMouseDown = true;
      return r;
    }

    case WM_LBUTTONUP: {
      // Check and radio styles toggle only when released over the button, before the default
      // handling, which releases capture and reports the click.
      if (m_nCheckStyle != kPushButton) {
        POINT pt = ClientPoint(lParam);
        ClientToScreen(m_hWnd, &pt);
        if (IsUnderPointer(pt)) ToggleByStyle();
      }
      m_bMouseDown = false;
      return Default(msg, wParam, lParam);  // release and the click
    }

    case WM_LBUTTONDBLCLK:
      // The second click of a double click is a press like the first.
      SendMessageW(m_hWnd, WM_LBUTTONDOWN, wParam, lParam);
      return 0;

    case WM_KILLFOCUS:
      // Losing focus mid-press drops the press, so a later release is not taken as ending it.
      if (GetCapture() == m_hWnd) {
        ReleaseCapture();
        m_bMouseDown = false;
      }
      return Default(msg, wParam, lParam);

    case WM_KEYDOWN:
      if (m_nCheckStyle != kPushButton && wParam == VK_SPACE) ToggleByStyle();
      return Default(msg, wParam, lParam);

    case BM_SETCHECK: {
      m_bChecked = wParam != 0;
      // Push buttons never stay checked, whatever wParam says.
      if (m_nCheckStyle == kPushButton) m_bChecked = false;
      if (m_nCheckStyle == kRadioButton && wParam != 0) {
        // Clear the rest of the group. The walk normally comes back to this
        // button; a disabled or hidden one is skipped by the walk, so it also
        // stops at the first control it meets a second time.
        HWND parent = GetParent(m_hWnd);
        std::vector<HWND> seen;
        for (HWND next = GetNextDlgGroupItem(parent, m_hWnd, FALSE); next != nullptr && next != m_hWnd;
             next = GetNextDlgGroupItem(parent, next, FALSE)) {
          bool again = false;
          for (HWND h : seen) again = again || h == next;
          if (again) break;
          seen.push_back(next);
          // Posted rather than sent, so the other buttons clear themselves after this call
          // returns.
          PostMessageW(next, WM_SKINBTN_UNCHECK, 0, 0);
        }
      }
      Invalidate();
      return 0;
    }

    case BM_GETCHECK:
      // BM_SETCHECK never reaches the control's default handling, so the state is answered from
      // m_bChecked.
      return m_bChecked ? BST_CHECKED : BST_UNCHECKED;

    case WM_SKINBTN_UNCHECK:
      if (m_bChecked) {
        m_bChecked = false;
        Invalidate();
      }
      return 0;

    default:
      return Default(msg, wParam, lParam);
  }
}

LRESULT CALLBACK CxSkinButton::SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                            DWORD_PTR refData) {
  auto* self = reinterpret_cast<CxSkinButton*>(refData);
  if (msg == WM_NCDESTROY) {
    // The control goes away before the object: forget it.
    RemoveWindowSubclass(hwnd, &CxSkinButton::SubclassProc, kSubclassId);
    if (self != nullptr) self->m_hWnd = nullptr;
    return DefSubclassProc(hwnd, msg, wParam, lParam);
  }
  // Messages for a window other than the attached one, or with no object behind them, get only the
  // default handling.
  if (self == nullptr || self->m_hWnd != hwnd) return DefSubclassProc(hwnd, msg, wParam, lParam);
  return self->WindowProc(msg, wParam, lParam);
}

}  // namespace deza::win32
