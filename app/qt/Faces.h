// The artwork compiled into the program, by resource number.
#pragma once

#include <QIcon>
#include <QPixmap>

#include "window/Artwork.h"

namespace deza {

// The picture of bitmap `id` (window/Artwork.h) drawn for a screen of
// `devicePixelRatio` (the nearest drawn scale not below it, see
// window/WindowLayout.h), marked with its scale so that it paints at the
// artwork's size in device-independent pixels. A null pixmap for a number
// without artwork.
QPixmap LoadFace(int id, qreal devicePixelRatio = 1.0);
// The artwork scale, in percent, drawn for `devicePixelRatio`.
int FaceScaleFor(qreal devicePixelRatio);
// Whether `face` was drawn for the scale a screen of `devicePixelRatio`
// wants; a null face never is.
bool FaceFits(const QPixmap& face, qreal devicePixelRatio);
// Icon 128 at 16, 32 and 48 pixels.
QIcon AppIcon();

}  // namespace deza
