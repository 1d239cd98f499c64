// The artwork compiled into the program, by resource number.
#pragma once

#include <QIcon>
#include <QPixmap>

#include "window/Artwork.h"

namespace deza {

// The picture of bitmap `id` (window/Artwork.h); a null pixmap for a
// number without artwork.
QPixmap LoadFace(int id);
// Icon 128 at 16, 32 and 48 pixels.
QIcon AppIcon();

}  // namespace deza
