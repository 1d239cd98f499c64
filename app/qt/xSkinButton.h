// A button painted from four bitmap faces instead of the platform's look,
// with a lighter face while the pointer rests on it. It can also act as a
// check box or a radio button, a radio clearing the others of its group.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

#include <array>
#include <cstdint>

namespace deza {

class CxSkinButton : public QAbstractButton {
 public:
  enum CheckStyle : std::int32_t { kPushButton = 0, kCheckBox = 2, kRadioButton = 4 };
  enum class Face { Normal, Pressed, Hover, Disabled, Fill };

  explicit CxSkinButton(QWidget* parent = nullptr);

  // Button style bits as the dialog templates give them (BS_CHECKBOX 2,
  // BS_RADIOBUTTON 4, BS_OWNERDRAW 0xB); only the low 16 bits count.
  static CheckStyle ClassifyStyle(std::uint32_t style);
  void SetCheckStyle(CheckStyle style) { m_nCheckStyle = style; }
  CheckStyle GetCheckStyle() const { return m_nCheckStyle; }
  // Radio buttons of one group are siblings with the same number.
  void SetGroup(int group) { m_nGroup = group; }
  int Group() const { return m_nGroup; }

  // Faces by resource number, as normal, pressed, hover, disabled.
  void ApplySkin(int normal, int pressed, int hover, int disabled);
  void ApplySkin(QPixmap normal, QPixmap pressed, QPixmap hover, QPixmap disabled);
  // The normal face, as drawn for the screen's scale when given by number.
  const QPixmap& NormalFace() const { return m_bmpNormal; }

  void SetCheck(bool checked);
  bool GetCheck() const { return m_bChecked; }

  // The face the next paint shows.
  Face CurrentFace() const;
  bool HoverTracked() const { return m_bHoverTracked; }
  bool MouseDown() const { return m_bMouseDown; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void UncheckFromGroup();
  void ToggleByStyle();

  bool m_bChecked = false;
  CheckStyle m_nCheckStyle = kPushButton;
  int m_nGroup = 0;
  bool m_bHoverTracked = false;
  bool m_bMouseDown = false;
  QPixmap m_bmpNormal;
  QPixmap m_bmpPressed;
  QPixmap m_bmpDisabled;
  QPixmap m_bmpHover;
  // The faces' numbers when given by number, to draw them again for a
  // screen of another scale; empty for faces given as pictures.
  std::array<int, 4> m_faceIds{};
  QColor m_crText;
};

}  // namespace deza
