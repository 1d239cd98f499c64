// The pictures compiled into the Qt window, by the numbers the window logic
// asks for: each number brings the picture of that number in res/, pixel
// for pixel, and a number without artwork brings none.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include "app/qt/Faces.h"
#include "tests/app/qt/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace deza {
namespace {

QImage Pixels(const QPixmap& p) { return p.toImage().convertToFormat(QImage::Format_ARGB32); }

TEST(FacesTest, EachNumberLoadsThePictureOfThatNumber) {
  struct Case {
    int id;
    const char* file;
  };
  const Case cases[] = {
      {130, "bitmap130_background.png"},   {131, "bitmap131_esc_grey.png"},
      {132, "bitmap132_esc_yellow.png"},   {133, "bitmap133_esc_save.png"},
      {134, "bitmap134_esc_save_hover.png"}, {135, "bitmap135_select.png"},
      {136, "bitmap136_select_hover.png"}, {137, "bitmap137_model_grey.png"},
      {138, "bitmap138_model_yellow.png"}, {139, "bitmap139_card_grey.png"},
      {140, "bitmap140_card_yellow.png"},  {141, "bitmap141_card_save.png"},
      {142, "bitmap142_card_save_hover.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QImage onDisk(QString::fromStdString((test::SourceDir() / "res" / c.file).string()));
    ASSERT_FALSE(onDisk.isNull());
    const QPixmap face = LoadFace(c.id);
    ASSERT_FALSE(face.isNull());
    EXPECT_EQ(Pixels(face), onDisk.convertToFormat(QImage::Format_ARGB32));
  }
}

TEST(FacesTest, NumbersWithoutArtworkLoadNothing) {
  for (int id : {0, 128, 129, 143, 144, 1004}) {
    EXPECT_TRUE(LoadFace(id).isNull()) << id;
  }
}

}  // namespace
}  // namespace deza
