#include "app/qt/Faces.h"

#include <QString>

namespace deza {

namespace {

const char* FaceFile(int id) {
  switch (id) {
    case kBmpBackground: return "bitmap130_background.png";
    case kBmpEscGrey: return "bitmap131_esc_grey.png";
    case kBmpEscYellow: return "bitmap132_esc_yellow.png";
    case kBmpEscSave: return "bitmap133_esc_save.png";
    case kBmpEscSaveHover: return "bitmap134_esc_save_hover.png";
    case kBmpSelect: return "bitmap135_select.png";
    case kBmpSelectHover: return "bitmap136_select_hover.png";
    case kBmpModelGrey: return "bitmap137_model_grey.png";
    case kBmpModelYellow: return "bitmap138_model_yellow.png";
    case kBmpCardGrey: return "bitmap139_card_grey.png";
    case kBmpCardYellow: return "bitmap140_card_yellow.png";
    case kBmpCardSave: return "bitmap141_card_save.png";
    case kBmpCardSaveHover: return "bitmap142_card_save_hover.png";
    default: return nullptr;
  }
}

}  // namespace

QPixmap LoadFace(int id) {
  const char* file = FaceFile(id);
  if (file == nullptr) return {};
  return QPixmap(QStringLiteral(":/res/") + QLatin1String(file));
}

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addFile(QStringLiteral(":/res/icon128_%1.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace deza
