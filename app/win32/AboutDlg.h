// The About box: the product's name and version from its template, and the
// product database's version as read at start-up.
#pragma once

#include <string>

#include "app/win32/DialogBase.h"

namespace deza::win32 {

// What the About box shows besides its fixed texts.
struct SAboutVersions {
  std::u16string m_strDbVersion;  // the database version text; may be empty
};

class CAboutDlg : public CDialogBase {
 public:
  explicit CAboutDlg(SAboutVersions versions, HINSTANCE instance = nullptr);

  const SAboutVersions& Versions() const { return m_versions; }

 protected:
  BOOL OnInitDialog() override;

 private:
  SAboutVersions m_versions;
};

}  // namespace deza::win32
