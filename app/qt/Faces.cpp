#include "app/qt/Faces.h"

#include <QString>

#include <cmath>

#include "window/WindowLayout.h"

namespace deza {

namespace {

struct SFaceFile {
  FaceId id;
  const char* file;  // under :/res/, as listed for the resource compiler
};

// The Windows build's bitmaps carry the same numbers (app/win32/resource.h),
// and so do the file names here.
constexpr SFaceFile kFaceFiles[] = {
    {kBmpBackground, "bitmap130_background.png"},
    {kBmpEscGrey, "bitmap131_esc_grey.png"},
    {kBmpEscYellow, "bitmap132_esc_yellow.png"},
    {kBmpEscSave, "bitmap133_esc_save.png"},
    {kBmpEscSaveHover, "bitmap134_esc_save_hover.png"},
    {kBmpSelect, "bitmap135_select.png"},
    {kBmpSelectHover, "bitmap136_select_hover.png"},
    {kBmpModelGrey, "bitmap137_model_grey.png"},
    {kBmpModelYellow, "bitmap138_model_yellow.png"},
    {kBmpCardGrey, "bitmap139_card_grey.png"},
    {kBmpCardYellow, "bitmap140_card_yellow.png"},
    {kBmpCardSave, "bitmap141_card_save.png"},
    {kBmpCardSaveHover, "bitmap142_card_save_hover.png"},
};

// The number after "bitmap" in a file name; -1 when the name has none.
constexpr int NumberInName(const char* file) {
  constexpr char kStem[] = "bitmap";
  for (int i = 0; kStem[i] != '\0'; ++i) {
    if (file[i] != kStem[i]) return -1;
  }
  int number = -1;
  for (const char* c = file + sizeof kStem - 1; *c >= '0' && *c <= '9'; ++c) {
    number = (number < 0 ? 0 : number * 10) + (*c - '0');
  }
  return number;
}

constexpr bool NamesCarryTheirNumbers() {
  for (const SFaceFile& face : kFaceFiles) {
    if (NumberInName(face.file) != face.id) return false;
  }
  return true;
}

// A number changed in window/Artwork.h without the picture renamed (or the
// other way round) stops the build here.
static_assert(NamesCarryTheirNumbers(), "a face's file name does not carry its number from window/Artwork.h");

const char* FaceFile(int id) {
  for (const SFaceFile& face : kFaceFiles) {
    if (face.id == id) return face.file;
  }
  return nullptr;
}

}  // namespace

int FaceScaleFor(qreal devicePixelRatio) {
  return ArtworkScaleFor(static_cast<int>(std::lround(devicePixelRatio * 100)));
}

QPixmap LoadFace(int id, qreal devicePixelRatio) {
  const char* file = FaceFile(id);
  if (file == nullptr) return {};
  const int percent = FaceScaleFor(devicePixelRatio);
  const QString folder = percent == 100 ? QString() : QString::number(percent) + QLatin1Char('/');
  QPixmap face(QStringLiteral(":/res/") + folder + QLatin1String(file));
  face.setDevicePixelRatio(percent / 100.0);
  return face;
}

bool FaceFits(const QPixmap& face, qreal devicePixelRatio) {
  return !face.isNull() && std::lround(face.devicePixelRatio() * 100) == FaceScaleFor(devicePixelRatio);
}

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addFile(QStringLiteral(":/res/icon128_%1.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace deza
