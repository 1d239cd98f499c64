// The Qt window at scale factors 1, 1.5 and 2 (QT_SCALE_FACTOR, one run
// each): the layout stays in device-independent pixels, the artwork is the
// picture drawn for the scale (as many device pixels as the control covers,
// marked with the scale) and the longest status texts fit their control.
#include "tests/app/qt/WindowFixture.h"

#include <QFontMetrics>

#include <cmath>
#include <cstdlib>
#include <ostream>

// Readable sizes in failure messages.
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << " x " << s.height(); }

namespace deza::apptest {
namespace {

// The device pixels of the pictures drawn for each scale: the background,
// the Program Card box's face and its SAVE button's face.
struct SScale {
  qreal factor;
  QSize background, cardBox, cardSave;
};

const SScale kScales[] = {
    {1.0, {600, 505}, {143, 33}, {93, 33}},
    {1.5, {900, 758}, {214, 49}, {139, 49}},
    {2.0, {1200, 1010}, {286, 66}, {186, 66}},
};

const char* const kLongStatusTexts[] = {
    "Update Error: transfer bytes number error!",
    "Update stopped by the user before the end!",
    "Update Error: Update file format error!",
    "Update Error: TX=0xd6, TX Timeover!",
    "Please select a device from the menu",
};

const SScale* RunScale() {
  const char* factor = std::getenv("QT_SCALE_FACTOR");
  const qreal f = factor != nullptr ? std::atof(factor) : 1.0;
  for (const SScale& s : kScales) {
    if (std::abs(s.factor - f) < 0.01) return &s;
  }
  return nullptr;
}

class WindowDpiTest : public WindowTest {};

TEST_F(WindowDpiTest, LayoutStaysInDeviceIndependentPixelsWithArtworkForTheScale) {
  const SScale* scale = RunScale();
  ASSERT_NE(scale, nullptr) << "QT_SCALE_FACTOR names none of the scales";
  ASSERT_TRUE(Open());
  m_dlg->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
  ASSERT_DOUBLE_EQ(m_dlg->devicePixelRatioF(), scale->factor) << "the scale factor did not reach the window";

  EXPECT_EQ(m_dlg->ClientArea()->size(), QSize(600, 505));
  const struct {
    const QWidget* widget;
    QRect at;  // height 0: the closed list's own
  } places[] = {
      {m_dlg->m_lblVersion, {368, 101, 60, 20}},    {m_dlg->m_boxCard, {47, 167, 143, 33}},
      {m_dlg->m_boxEscModel, {47, 242, 143, 33}},   {m_dlg->m_boxEsc, {47, 312, 143, 33}},
      {m_dlg->m_lblCardStatus, {59, 175, 120, 20}}, {m_dlg->m_lblEscModel, {59, 250, 120, 20}},
      {m_dlg->m_lblEscStatus, {59, 320, 120, 20}},  {m_dlg->m_lblStatus, {63, 365, 465, 50}},
      {m_dlg->m_cbCardFirmware, {210, 171, 220, 0}}, {m_dlg->m_cbEscModel, {210, 247, 220, 0}},
      {m_dlg->m_cbEscFirmware, {210, 317, 220, 0}}, {m_dlg->m_btnCardSave, {453, 167, 93, 33}},
      {m_dlg->m_btnEscSelect, {453, 242, 93, 33}},  {m_dlg->m_btnEscSave, {453, 312, 93, 33}},
  };
  for (const auto& p : places) {
    const QRect got = p.widget->geometry();
    EXPECT_EQ(got.topLeft(), p.at.topLeft()) << p.widget->metaObject()->className();
    EXPECT_EQ(got.width(), p.at.width()) << p.widget->metaObject()->className();
    if (p.at.height() > 0) {
      EXPECT_EQ(got.height(), p.at.height()) << p.widget->metaObject()->className();
    }
  }

  // Let every control paint once, so the pictures are those it paints with.
  QTest::qWait(50);
  const struct {
    const char* what;
    QPixmap picture;
    QSize want;
  } pictures[] = {
      {"background", m_dlg->BackgroundPicture(), scale->background},
      {"card box", m_dlg->m_boxCard->Picture(), scale->cardBox},
      {"card SAVE", m_dlg->m_btnCardSave->NormalFace(), scale->cardSave},
  };
  for (const auto& p : pictures) {
    EXPECT_EQ(p.picture.size(), p.want) << p.what;
    EXPECT_DOUBLE_EQ(p.picture.devicePixelRatio(), scale->factor) << p.what;
  }

  // No status text is cut off in the status control's own font.
  const QFontMetrics metrics(m_dlg->m_lblStatus->font());
  const QRect box = m_dlg->m_lblStatus->rect();
  for (const char* text : kLongStatusTexts) {
    const QRect used = metrics.boundingRect(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    EXPECT_LE(used.width(), box.width()) << text;
    EXPECT_LE(used.height(), box.height()) << text;
  }
}

}  // namespace
}  // namespace deza::apptest
