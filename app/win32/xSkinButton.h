// A button painted from four bitmap faces instead of the platform's look,
// with a lighter face while the pointer rests on it. Bound to an existing
// button control, it makes the control owner-drawn and paints it when the
// dialog hands the control's WM_DRAWITEM back (WM_REFLECT_DRAWITEM). A
// control with the check-box or radio-button style keeps a check state of
// its own; a radio button clears the rest of its dialog group.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

#include "app/win32/GdiHandles.h"

namespace deza::win32 {

// Posted to the other buttons of a radio group when one of them is checked.
constexpr UINT WM_SKINBTN_UNCHECK = WM_USER + 0x100;

class CxSkinButton {
 public:
  enum CheckStyle : std::int32_t { kPushButton = 0, kCheckBox = 2, kRadioButton = 4 };
  // What a paint copied onto the button; Fill is the plain button colour
  // used when the face for the state is missing.
  enum class Face { None, Normal, Pressed, Hover, Disabled, Fill };

  CxSkinButton();
  virtual ~CxSkinButton();
  CxSkinButton(const CxSkinButton&) = delete;
  CxSkinButton& operator=(const CxSkinButton&) = delete;

  // Binds the button control `id` of `parent` (or the control itself) to
  // this object. Fails when there is no such control or it is bound already.
  bool SubclassDlgItem(int id, HWND parent);
  bool SubclassWindow(HWND button);
  // Gives the control back its own procedure; its style stays owner-drawn.
  void UnsubclassWindow();
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The low 16 bits of a button style: 3 in the low two bits is a check box,
  // else 9 in the bits 0 and 3 is a radio button, anything else a push
  // button. BS_AUTOCHECKBOX (3), and the owner-draw style 0xB itself, are
  // check boxes; BS_AUTORADIOBUTTON (9) is a radio button.
  static CheckStyle ClassifyStyle(DWORD style);

  // Faces from bitmap resources of `instance` (null: the executable), given
  // as normal, pressed, hover, disabled. The faces held so far are released
  // first. Returns false when a face could not be loaded; that face is then
  // missing and the plain button colour stands in for it.
  bool ApplySkin(UINT normal, UINT pressed, UINT hover, UINT disabled, HINSTANCE instance = nullptr);
  // Faces the caller made; the button takes them over.
  void ApplySkin(UniqueBitmap normal, UniqueBitmap pressed, UniqueBitmap hover, UniqueBitmap disabled);

  bool GetCheck() const { return m_bChecked; }
  CheckStyle GetCheckStyle() const { return static_cast<CheckStyle>(m_nCheckStyle); }
  bool HoverTracked() const { return m_bHoverTracked; }
  bool MouseDown() const { return m_bMouseDown; }
  COLORREF TextColor() const { return m_crText; }
  // The face the last completed paint copied, and how many paints completed.
  Face LastDrawnFace() const { return m_lastFace; }
  unsigned DrawCount() const { return m_nDrawCount; }

 protected:
  // Called when a control is bound, before its messages come here.
  virtual void PreSubclassWindow();
  // Paints the item into the given device context.
  virtual void DrawItem(const DRAWITEMSTRUCT& dis);
  // Messages of the bound control; Default() is the control's own handling.
  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Default(UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR refData);
  bool IsPushed() const;
  bool IsUnderPointer(POINT screenPt) const;
  void ToggleByStyle();
  void Invalidate();
  void CopyFace(HDC dc, const RECT& r, HBITMAP face) const;
  void ReleaseFaces();

  bool m_bChecked = false;
  std::int32_t m_nCheckStyle = kPushButton;
  bool m_bHoverTracked = false;
  bool m_bMouseDown = false;
  UniqueBitmap m_bmpNormal;
  UniqueBitmap m_bmpPressed;
  UniqueBitmap m_bmpDisabled;
  UniqueBitmap m_bmpHover;
  COLORREF m_crText;

  HWND m_hWnd = nullptr;
  Face m_lastFace = Face::None;
  unsigned m_nDrawCount = 0;
};

}  // namespace deza::win32
