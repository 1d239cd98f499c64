// The window's artwork by resource number: every front end loads its
// pictures under these numbers, and the window logic names faces by them.
// The Windows resource numbers (checked in app/win32/ResourceNumbers.cpp)
// and the Qt picture names (app/qt/Faces.cpp) must agree, or the build stops.
#pragma once

namespace deza {

enum FaceId : int {
  kBmpBackground = 130,
  kBmpEscGrey = 131,
  kBmpEscYellow = 132,
  kBmpEscSave = 133,
  kBmpEscSaveHover = 134,
  kBmpSelect = 135,
  kBmpSelectHover = 136,
  kBmpModelGrey = 137,
  kBmpModelYellow = 138,
  kBmpCardGrey = 139,
  kBmpCardYellow = 140,
  kBmpCardSave = 141,
  kBmpCardSaveHover = 142,
};

}  // namespace deza
