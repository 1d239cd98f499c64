// Where the window and `deza` find the product database, and what each of
// them says when it cannot be opened.
#pragma once

#include <string>
#include <string_view>

#include "productdb/ProductDb.h"

namespace deza {

// The database beside the executable; appDir ends in a separator.
inline std::u16string ProductDbPath(const std::u16string& appDir) { return appDir + kProductDbFileName; }

// The error box of a failed OpenProductDb; empty for Ok. A missing file
// means a broken installation; a file that does not open may be damaged or
// encrypted with another key.
inline std::u16string_view DbOpenFailureText(DbOpenResult result) {
  switch (result) {
    case DbOpenResult::Missing:
      return u"The database is lost, please reinstall the program!";
    case DbOpenResult::OpenFailed:
      return u"Failed to open the database!";
    case DbOpenResult::Ok:
      break;
  }
  return {};
}

}  // namespace deza
