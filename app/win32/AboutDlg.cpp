#include "app/win32/AboutDlg.h"

#include <utility>

#include "app/win32/resource.h"

namespace deza::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows texts are UTF-16");

CAboutDlg::CAboutDlg(SAboutVersions versions, HINSTANCE instance)
    : CDialogBase(IDD_ABOUTBOX, instance), m_versions(std::move(versions)) {}

BOOL CAboutDlg::OnInitDialog() {
  SetDlgItemTextW(GetSafeHwnd(), IDC_DB_VERSION, reinterpret_cast<const wchar_t*>(m_versions.m_strDbVersion.c_str()));
  // Over the window that opened it; the template alone would put it at
  // that window's corner.
  CenterWindow(GetSafeHwnd(), GetWindow(GetSafeHwnd(), GW_OWNER));
  return TRUE;
}

}  // namespace deza::win32
