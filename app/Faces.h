// The artwork compiled into the program, by resource number.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace deza {

// Bitmap numbers of the window's artwork.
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

// A null pixmap for a number without artwork.
QPixmap LoadFace(int id);
// Icon 128 at 16, 32 and 48 pixels.
QIcon AppIcon();

}  // namespace deza
