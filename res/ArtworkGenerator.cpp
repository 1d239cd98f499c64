// Draws the window's artwork: the 600 x 505 background with its captions, the
// grey and yellow status boxes, the red button faces and the icon. Each box
// and button face is drawn over the piece of background it covers, so its
// rounded corners blend into the window exactly.
//
// Every picture is drawn for each scale of kArtworkScales (window/WindowLayout.h)
// rather than stretched afterwards: the 100 % set in the output folder, the
// others in a folder named by the percent (125/bitmap130_background.png).
//
// Usage: deza_artwork <output folder>   (writes bitmapNNN_*.png, icon128_*.png)
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <cstdio>

#include "window/WindowLayout.h"

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 505;
constexpr int kHeaderBottom = 128;

const QColor kInk(0xE6, 0xEE, 0xF2);
const QColor kMuted(0x93, 0xA8, 0xB5);
const QColor kAccent(0xC8, 0x10, 0x2E);

QFont Face(int pixelSize, int weight = QFont::Normal, double spacing = 0) {
  QFont f;
  f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
  f.setPixelSize(pixelSize);
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setHintingPreference(QFont::PreferFullHinting);
  if (spacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
  return f;
}

void Text(QPainter& p, const QRectF& r, int flags, const QString& s, const QFont& f, const QColor& c) {
  p.setFont(f);
  p.setPen(c);
  p.drawText(r, flags, s);
}

void RoundedPanel(QPainter& p, const QRectF& r, double radius, const QBrush& fill, const QColor& edge) {
  QPainterPath path;
  path.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  p.fillPath(path, fill);
  p.setPen(QPen(edge, 1));
  p.drawPath(path);
}

// The painter draws in 96-DPI units on a picture of `size` device pixels.
void ScaleTo(QPainter& p, QSize size, double width, double height) {
  p.scale(size.width() / width, size.height() / height);
}

QRect Scaled(QPoint at, QSize size, int dpi) {
  const deza::SLayoutRect r = deza::ScaleRect({at.x(), at.y(), size.width(), size.height()}, dpi);
  return QRect(r.left, r.top, r.width, r.height);
}

QImage Background(int dpi) {
  QImage img(deza::ScalePx(kWidth, dpi), deza::ScalePx(kHeight, dpi), QImage::Format_ARGB32);
  QPainter p(&img);
  ScaleTo(p, img.size(), kWidth, kHeight);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  QLinearGradient body(0, 0, 0, kHeight);
  body.setColorAt(0, QColor(0x1D, 0x2D, 0x37));
  body.setColorAt(1, QColor(0x0D, 0x16, 0x1C));
  p.fillRect(QRect(0, 0, kWidth, kHeight), body);

  QLinearGradient header(0, 0, 0, kHeaderBottom);
  header.setColorAt(0, QColor(0x25, 0x3A, 0x47));
  header.setColorAt(1, QColor(0x17, 0x25, 0x2E));
  p.fillRect(QRect(0, 0, kWidth, kHeaderBottom), header);
  p.fillRect(QRect(0, kHeaderBottom, kWidth, 3), kAccent);

  Text(p, QRectF(47, 22, 300, 18), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("VELBROOK"),
       Face(13, QFont::Bold, 3), kMuted);
  Text(p, QRectF(45, 40, 360, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Vevaro ORSAN"),
       Face(32, QFont::Bold), Qt::white);
  Text(p, QRectF(47, 96, 300, 28), Qt::AlignLeft | Qt::AlignVCenter,
       QStringLiteral("USB Deza firmware updater"), Face(16), kInk);

  // The version label is painted white by the window; the pill frames it.
  Text(p, QRectF(230, 98, 124, 26), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Version"),
       Face(13), kMuted);
  RoundedPanel(p, QRectF(362, 98, 72, 26), 6, Qt::white, QColor(0xB9, 0xC7, 0xCF));

  // The card holding the three rows and the status text.
  // Flat, so that a face made for one row also sits cleanly on another.
  RoundedPanel(p, QRectF(27, 140, 546, 296), 10, QColor(0x1F, 0x31, 0x3C), QColor(0x33, 0x4A, 0x58));

  const QFont caption = Face(13, QFont::Bold, 0.5);
  const QFont hint = Face(12);
  struct Row {
    int captionTop;
    const char* name;
    const char* listHint;
  };
  const Row rows[] = {{146, "PROGRAM CARD", "Firmware file"},
                      {222, "ESC MODEL", "Model"},
                      {292, "ESC FIRMWARE", "Firmware file"}};
  for (const Row& row : rows) {
    Text(p, QRectF(49, row.captionTop, 150, 18), Qt::AlignLeft | Qt::AlignVCenter,
         QString::fromLatin1(row.name), caption, kInk);
    Text(p, QRectF(212, row.captionTop, 220, 18), Qt::AlignLeft | Qt::AlignVCenter,
         QString::fromLatin1(row.listHint), hint, kMuted);
  }
  p.setPen(QPen(QColor(0x31, 0x46, 0x53), 1));
  p.drawLine(QPointF(43, 215.5), QPointF(557, 215.5));
  p.drawLine(QPointF(43, 285.5), QPointF(557, 285.5));

  // The status text sits on white (the window paints its control white).
  RoundedPanel(p, QRectF(53, 357, 494, 66), 7, Qt::white, QColor(0xB9, 0xC7, 0xCF));

  Text(p, QRectF(0, 462, kWidth, 20), Qt::AlignCenter,
       QStringLiteral("Velbrook Vevaro  \u00B7  ORSAN USB Deza 1.0"), Face(12), QColor(0x6A, 0x80, 0x8D));
  return img;
}

enum class BoxColour { Grey, Yellow };

QImage StatusBox(const QImage& background, QPoint at, BoxColour colour, int dpi) {
  QImage img = background.copy(Scaled(at, QSize(143, 33), dpi));
  QPainter p(&img);
  ScaleTo(p, img.size(), 143, 33);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(0, 0, 0, 33);
  QColor edge;
  if (colour == BoxColour::Grey) {
    fill.setColorAt(0, QColor(0x61, 0x6B, 0x72));
    fill.setColorAt(1, QColor(0x43, 0x4B, 0x51));
    edge = QColor(0x78, 0x83, 0x8A);
  } else {
    fill.setColorAt(0, QColor(0xFF, 0xE4, 0x55));
    fill.setColorAt(1, QColor(0xF1, 0xC2, 0x00));
    edge = QColor(0xB8, 0x92, 0x00);
  }
  RoundedPanel(p, QRectF(0, 0, 143, 33), 7, fill, edge);
  // A thin highlight along the top edge gives the box some depth.
  p.setPen(QPen(QColor(255, 255, 255, colour == BoxColour::Grey ? 40 : 110), 1));
  p.drawLine(QPointF(7, 1.5), QPointF(136, 1.5));
  return img;
}

QImage ButtonFace(const QImage& background, QPoint at, const QString& word, bool hover, int dpi) {
  QImage img = background.copy(Scaled(at, QSize(93, 33), dpi));
  QPainter p(&img);
  ScaleTo(p, img.size(), 93, 33);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient fill(0, 0, 0, 33);
  if (hover) {
    fill.setColorAt(0, QColor(0xF2, 0x5A, 0x66));
    fill.setColorAt(1, QColor(0xDB, 0x2E, 0x40));
  } else {
    fill.setColorAt(0, QColor(0xD9, 0x22, 0x37));
    fill.setColorAt(1, QColor(0xA9, 0x0B, 0x22));
  }
  RoundedPanel(p, QRectF(0, 0, 93, 33), 7, fill, hover ? QColor(0xB3, 0x1A, 0x2C) : QColor(0x7E, 0x06, 0x17));
  p.setPen(QPen(QColor(255, 255, 255, hover ? 90 : 60), 1));
  p.drawLine(QPointF(7, 1.5), QPointF(86, 1.5));
  Text(p, QRectF(0, 0, 93, 33), Qt::AlignCenter, word, Face(15, QFont::Bold, 1.5), Qt::white);
  return img;
}

QImage Icon(int size) {
  QImage img(size, size, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  QLinearGradient fill(0, 0, 0, s);
  fill.setColorAt(0, QColor(0xE0, 0x2A, 0x3E));
  fill.setColorAt(1, QColor(0xA3, 0x08, 0x1F));
  QPainterPath square;
  square.addRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.2, s * 0.2);
  p.fillPath(square, fill);
  // An arrow rising out of a bar: firmware going up into the device.
  QPainterPath arrow;
  arrow.moveTo(s * 0.50, s * 0.14);
  arrow.lineTo(s * 0.80, s * 0.46);
  arrow.lineTo(s * 0.61, s * 0.46);
  arrow.lineTo(s * 0.61, s * 0.68);
  arrow.lineTo(s * 0.39, s * 0.68);
  arrow.lineTo(s * 0.39, s * 0.46);
  arrow.lineTo(s * 0.20, s * 0.46);
  arrow.closeSubpath();
  p.fillPath(arrow, Qt::white);
  p.fillRect(QRectF(s * 0.20, s * 0.76, s * 0.60, s * 0.10), Qt::white);
  return img;
}

bool Save(const QImage& img, const QDir& dir, const QString& name) {
  const QString path = dir.filePath(name);
  if (img.save(path, "PNG")) return true;
  std::fprintf(stderr, "deza_artwork: cannot write %s\n", qPrintable(path));
  return false;
}

bool SaveFaces(const QDir& out, int dpi) {
  const QImage bg = Background(dpi);
  const QPoint card(47, 167), model(47, 242), esc(47, 312);
  const QPoint cardSave(453, 167), select(453, 242), escSave(453, 312);
  // The larger backgrounds are kept without their (fully opaque) alpha: the
  // Windows build stores them as uncompressed bitmaps.
  bool ok = Save(dpi == 96 ? bg : bg.convertToFormat(QImage::Format_RGB888), out, "bitmap130_background.png");
  ok &= Save(StatusBox(bg, esc, BoxColour::Grey, dpi), out, "bitmap131_esc_grey.png");
  ok &= Save(StatusBox(bg, esc, BoxColour::Yellow, dpi).convertToFormat(QImage::Format_RGB888), out,
             "bitmap132_esc_yellow.png");
  ok &= Save(ButtonFace(bg, escSave, "SAVE", false, dpi), out, "bitmap133_esc_save.png");
  ok &= Save(ButtonFace(bg, escSave, "SAVE", true, dpi), out, "bitmap134_esc_save_hover.png");
  ok &= Save(ButtonFace(bg, select, "SELECT", false, dpi), out, "bitmap135_select.png");
  ok &= Save(ButtonFace(bg, select, "SELECT", true, dpi), out, "bitmap136_select_hover.png");
  ok &= Save(StatusBox(bg, model, BoxColour::Grey, dpi), out, "bitmap137_model_grey.png");
  ok &= Save(StatusBox(bg, model, BoxColour::Yellow, dpi), out, "bitmap138_model_yellow.png");
  ok &= Save(StatusBox(bg, card, BoxColour::Grey, dpi), out, "bitmap139_card_grey.png");
  ok &= Save(StatusBox(bg, card, BoxColour::Yellow, dpi), out, "bitmap140_card_yellow.png");
  ok &= Save(ButtonFace(bg, cardSave, "SAVE", false, dpi), out, "bitmap141_card_save.png");
  ok &= Save(ButtonFace(bg, cardSave, "SAVE", true, dpi), out, "bitmap142_card_save_hover.png");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: deza_artwork <output folder>\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));

  bool ok = true;
  for (int percent : deza::kArtworkScales) {
    const int dpi = percent * 96 / 100;
    QDir dir = out;
    if (percent != 100) {
      const QString sub = QString::number(percent);
      if (!out.mkpath(sub)) {
        std::fprintf(stderr, "deza_artwork: cannot make %s\n", qPrintable(out.filePath(sub)));
        return 1;
      }
      dir = QDir(out.filePath(sub));
    }
    ok &= SaveFaces(dir, dpi);
  }
  for (int size : {16, 32, 48}) ok &= Save(Icon(size), out, QString("icon128_%1.png").arg(size));
  return ok ? 0 : 1;
}
