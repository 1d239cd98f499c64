// The skinned button under real mouse and keyboard events on the offscreen
// platform: which face it paints, when it clicks, and its check-box and
// radio-button behaviour on a small test dialog.
#include <gtest/gtest.h>

#include <QDialog>
#include <QSignalSpy>

#include "app/qt/xSkinButton.h"
#include "tests/app/qt/QtTestApp.h"

namespace deza {
namespace {

using Face = CxSkinButton::Face;

// Each test gets a 400 by 200 dialog holding a 93 by 33 skinned button whose four faces are solid
// pictures of different colours, so the colour at the button's centre shows which face really got
// painted. Tests send QTest mouse and key events and check both CurrentFace() and that painted
// colour. Radio buttons clear the rest of their group through posted requests, so the radio test
// must call processEvents() before it checks them.
QPixmap Solid(QColor c) {
  QPixmap p(93, 33);
  p.fill(c);
  return p;
}

// Four different colours, so a single pixel is enough to tell the faces apart.
const QColor kNormal(200, 0, 0), kPressed(0, 0, 200), kHover(255, 120, 120), kDisabled(90, 90, 90);

class SkinButtonTest : public ::testing::Test {
 protected:
  // The dialog has to be shown and exposed before grab() and the synthetic mouse events work; the
  // ASSERT stops the test here if it never appears.
  void SetUp() override {
    m_dialog.resize(400, 200);
    m_button = AddButton(20, 20);
    m_dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
  }

  // The dialog is the parent, so it deletes the buttons. The button is given the pictures' own
  // size, so its face fills the whole widget. Buttons added after the dialog is shown stay hidden
  // until show() is called on them.
  CxSkinButton* AddButton(int x, int y) {
    auto* b = new CxSkinButton(&m_dialog);
    b->ApplySkin(Solid(kNormal), Solid(kPressed), Solid(kHover), Solid(kDisabled));
    b->setGeometry(x, y, 93, 33);
    return b;
  }

  // The colour the button really paints in its middle.
  QColor Painted(CxSkinButton* b) { return b->grab().toImage().pixelColor(46, 16); }

  // The buttons cover x 20 to 113 and 200 to 293, and y 20 to 133, so (300, 150) misses all of
  // them.
  QPoint Off() const { return QPoint(300, 150); }  // on the dialog, off the buttons

  QDialog m_dialog;
  CxSkinButton* m_button = nullptr;
};

TEST_F(SkinButtonTest, HoverFaceWhileThePointerRestsOnTheIdleButton) {
  EXPECT_EQ(m_button->CurrentFace(), Face::Normal);
  EXPECT_EQ(Painted(m_button), kNormal);
  QTest::mouseMove(m_button, QPoint(40, 15));
  EXPECT_EQ(m_button->CurrentFace(), Face::Hover);
  EXPECT_EQ(Painted(m_button), kHover);
  QTest::mouseMove(&m_dialog, Off());
  EXPECT_EQ(m_button->CurrentFace(), Face::Normal);
}

// Button-local x 150 lies past the button's width of 93, so those moves take the pointer off it
// while the button is still held.
TEST_F(SkinButtonTest, HeldButtonFollowsThePointerAndReleaseOffItGivesNoClick) {
  QSignalSpy clicks(m_button, &QAbstractButton::clicked);
  QTest::mouseMove(m_button, QPoint(40, 15));
  QTest::mousePress(m_button, Qt::LeftButton, {}, QPoint(40, 15));
  EXPECT_TRUE(m_button->MouseDown());
  EXPECT_EQ(m_button->CurrentFace(), Face::Pressed);
  EXPECT_EQ(Painted(m_button), kPressed);

  QTest::mouseMove(m_button, QPoint(150, 15));  // off the button, still held
  EXPECT_EQ(m_button->CurrentFace(), Face::Normal) << "no hover face while held";
  QTest::mouseMove(m_button, QPoint(45, 15));
  EXPECT_EQ(m_button->CurrentFace(), Face::Pressed) << "back on it: pressed again";
  QTest::mouseMove(m_button, QPoint(150, 15));
  QTest::mouseRelease(m_button, Qt::LeftButton, {}, QPoint(150, 15));
  EXPECT_EQ(clicks.count(), 0);
  EXPECT_FALSE(m_button->MouseDown());
  EXPECT_EQ(m_button->CurrentFace(), Face::Normal);
}

TEST_F(SkinButtonTest, ReleaseOnTheButtonClicksAndHoverReturnsOnTheNextMove) {
  QSignalSpy clicks(m_button, &QAbstractButton::clicked);
  QTest::mousePress(m_button, Qt::LeftButton, {}, QPoint(40, 15));
  QTest::mouseRelease(m_button, Qt::LeftButton, {}, QPoint(40, 15));
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_EQ(m_button->CurrentFace(), Face::Normal);
  QTest::mouseMove(m_button, QPoint(41, 15));
  EXPECT_EQ(m_button->CurrentFace(), Face::Hover);
}

TEST_F(SkinButtonTest, DoubleClickCountsAsTwoClicks) {
  QSignalSpy clicks(m_button, &QAbstractButton::clicked);
  // What a widget receives for a double click: press, release, double
  // click, release.
  const QPoint at(40, 15);
  QTest::mousePress(m_button, Qt::LeftButton, {}, at);
  QTest::mouseRelease(m_button, Qt::LeftButton, {}, at);
  QTest::mouseDClick(m_button, Qt::LeftButton, {}, at);
  EXPECT_EQ(m_button->CurrentFace(), Face::Pressed) << "the second click presses again";
  QTest::mouseRelease(m_button, Qt::LeftButton, {}, at);
  EXPECT_EQ(clicks.count(), 2);
}

// Space clicks only while the button has focus, so setFocus() has to come first.
TEST_F(SkinButtonTest, DisabledFaceAndSpaceClicksAPushButton) {
  QSignalSpy clicks(m_button, &QAbstractButton::clicked);
  m_button->setFocus();
  QTest::keyClick(m_button, Qt::Key_Space);
  EXPECT_EQ(clicks.count(), 1);
  m_button->setEnabled(false);
  EXPECT_EQ(m_button->CurrentFace(), Face::Disabled);
  EXPECT_EQ(Painted(m_button), kDisabled);
}

// SetCheck(true) on a push button has no effect: it stays unchecked and shows the normal face.
TEST_F(SkinButtonTest, PushButtonNeverStaysChecked) {
  m_button->SetCheck(true);
  EXPECT_FALSE(m_button->GetCheck());
  EXPECT_EQ(m_button->CurrentFace(), Face::Normal);
}

// 0x9 and 0x50010009 both give a radio button, and 0x3 and 0xB both give a check box, so the extra
// high bits and the 0x8 bit do not change the kind.
TEST(SkinButtonStyle, StyleBitsChooseTheKind) {
  struct Case {
    std::uint32_t style;
    CxSkinButton::CheckStyle kind;
  };
  for (const Case& c : {Case{0x0, CxSkinButton::kPushButton}, Case{0x1, CxSkinButton::kPushButton},
                        Case{0x3, CxSkinButton::kCheckBox}, Case{0x9, CxSkinButton::kRadioButton},
                        Case{0xB, CxSkinButton::kCheckBox},  // owner-draw bits already set
                        Case{0x50010009, CxSkinButton::kRadioButton}}) {
    EXPECT_EQ(CxSkinButton::ClassifyStyle(c.style), c.kind) << std::hex << c.style;
  }
}

// Once checked, the box keeps its pressed face even after the pointer has left it.
TEST_F(SkinButtonTest, CheckBoxTogglesOnClickAndSpaceAndShowsThePressedFace) {
  m_button->SetCheckStyle(CxSkinButton::kCheckBox);
  QTest::mouseClick(m_button, Qt::LeftButton, {}, QPoint(40, 15));
  EXPECT_TRUE(m_button->GetCheck());
  QTest::mouseMove(&m_dialog, Off());
  EXPECT_EQ(m_button->CurrentFace(), Face::Pressed);
  EXPECT_EQ(Painted(m_button), kPressed);
  m_button->setFocus();
  QTest::keyClick(m_button, Qt::Key_Space);
  EXPECT_FALSE(m_button->GetCheck());

  // Released off the box: no toggle.
  QTest::mousePress(m_button, Qt::LeftButton, {}, QPoint(40, 15));
  QTest::mouseMove(m_button, QPoint(150, 15));
  QTest::mouseRelease(m_button, Qt::LeftButton, {}, QPoint(150, 15));
  EXPECT_FALSE(m_button->GetCheck());
}

// `other` is put in group 1 and the other three stay in the default group, so picking one of the
// three must leave `other` alone.
TEST_F(SkinButtonTest, RadioClearsTheRestOfItsGroupOnly) {
  CxSkinButton* b = AddButton(20, 60);
  CxSkinButton* c = AddButton(20, 100);
  CxSkinButton* other = AddButton(200, 20);
  for (CxSkinButton* r : {m_button, b, c, other}) r->SetCheckStyle(CxSkinButton::kRadioButton);
  other->SetGroup(1);
  b->show();
  c->show();
  other->show();

  // `other` is checked first, so the test can show that it survives clicks in the other group.
  other->SetCheck(true);
  QTest::mouseClick(m_button, Qt::LeftButton, {}, QPoint(40, 15));
  QApplication::processEvents();
  EXPECT_TRUE(m_button->GetCheck());

  QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(40, 15));
  // Right after the click, the previous choice is still checked; it is cleared only when the
  // posted requests run.
  EXPECT_TRUE(m_button->GetCheck()) << "the others are cleared by posted requests";
  QApplication::processEvents();
  EXPECT_TRUE(c->GetCheck());
  EXPECT_FALSE(m_button->GetCheck());
  EXPECT_FALSE(b->GetCheck());
  EXPECT_TRUE(other->GetCheck()) << "another group keeps its choice";

  // A second click on a checked radio leaves it checked instead of toggling it off.
  QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(40, 15));  // a radio stays set
  QApplication::processEvents();
  EXPECT_TRUE(c->GetCheck());
}

}  // namespace
}  // namespace deza
