#include "app/qt/xSkinButton.h"

#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "app/qt/Faces.h"

namespace deza {

CxSkinButton::CxSkinButton(QWidget* parent) : QAbstractButton(parent) {
  m_crText = palette().color(QPalette::ButtonText);
  // Moves are needed while no button is held, for the hover face.
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);  // the face covers the whole button
}

CxSkinButton::CheckStyle CxSkinButton::ClassifyStyle(std::uint32_t style) {
  const std::uint32_t s = style & 0xFFFFu;
  if ((s & 3u) == 3u) return kCheckBox;
  if ((s & 9u) == 9u) return kRadioButton;
  return kPushButton;
}

void CxSkinButton::ApplySkin(int normal, int pressed, int hover, int disabled) {
  const qreal dpr = devicePixelRatioF();
  ApplySkin(LoadFace(normal, dpr), LoadFace(pressed, dpr), LoadFace(hover, dpr), LoadFace(disabled, dpr));
  m_faceIds = {normal, pressed, hover, disabled};
}

void CxSkinButton::ApplySkin(QPixmap normal, QPixmap pressed, QPixmap hover, QPixmap disabled) {
  m_faceIds = {};
  m_bmpNormal = std::move(normal);
  m_bmpPressed = std::move(pressed);
  m_bmpHover = std::move(hover);
  m_bmpDisabled = std::move(disabled);
  update();
}

QSize CxSkinButton::sizeHint() const {
  return m_bmpNormal.isNull() ? QSize(93, 33) : m_bmpNormal.deviceIndependentSize().toSize();
}

CxSkinButton::Face CxSkinButton::CurrentFace() const {
  if (!isEnabled()) return m_bmpDisabled.isNull() ? Face::Fill : Face::Disabled;
  if (isDown() || m_bChecked) return m_bmpPressed.isNull() ? Face::Fill : Face::Pressed;
  if (m_bmpNormal.isNull()) return Face::Fill;
  if (m_bHoverTracked && !m_bmpHover.isNull()) return Face::Hover;
  return Face::Normal;
}

void CxSkinButton::paintEvent(QPaintEvent*) {
  // Faces given by number follow the window to a screen of another scale.
  if (m_faceIds[0] != 0 && !FaceFits(m_bmpNormal, devicePixelRatioF())) {
    const auto ids = m_faceIds;
    ApplySkin(ids[0], ids[1], ids[2], ids[3]);
  }
  QPainter p(this);
  const QRect r = rect();
  // The face's top-left part the size of the button, in the face's own
  // pixels (a face drawn for a larger scale has more of them).
  auto face = [&](const QPixmap& pm) {
    p.drawPixmap(QPointF(0, 0), pm, QRectF(QPointF(0, 0), QSizeF(r.size()) * pm.devicePixelRatio()));
  };
  switch (CurrentFace()) {
    case Face::Normal: face(m_bmpNormal); break;
    case Face::Pressed: face(m_bmpPressed); break;
    case Face::Hover: face(m_bmpHover); break;
    case Face::Disabled: face(m_bmpDisabled); break;
    case Face::Fill: p.fillRect(r, palette().color(QPalette::Button)); break;
  }
  if (text().isEmpty()) return;
  QRect t = r.adjusted(2, 0, -2, 0);
  const int flags = Qt::AlignCenter | Qt::TextSingleLine;
  if (!isEnabled()) {
    // Etched: a highlight, then the grey text one pixel up and left of it.
    if (m_bChecked) t.translate(1, 1);
    p.setPen(palette().color(QPalette::Light));
    p.drawText(t, flags, text());
    p.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
    p.drawText(t.translated(-1, -1), flags, text());
    return;
  }
  if (isDown() || m_bChecked) t.translate(1, 1);
  p.setPen(m_crText);
  p.drawText(t, flags, text());
}

void CxSkinButton::mouseMoveEvent(QMouseEvent* event) {
  if (m_bMouseDown) {
    // The base class follows the pointer on and off the held button.
    QAbstractButton::mouseMoveEvent(event);
    return;
  }
  if (!m_bHoverTracked) {
    m_bHoverTracked = true;
    update();
  }
  QAbstractButton::mouseMoveEvent(event);
}

void CxSkinButton::leaveEvent(QEvent* event) {
  m_bHoverTracked = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void CxSkinButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractButton::mousePressEvent(event);
    return;
  }
  // While held, the pressed face shows on the button and the normal face off it.
  m_bHoverTracked = false;
  QAbstractButton::mousePressEvent(event);
  m_bMouseDown = true;
}

void CxSkinButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractButton::mouseReleaseEvent(event);
    return;
  }
  if (m_nCheckStyle != kPushButton && hitButton(event->position().toPoint())) ToggleByStyle();
  m_bMouseDown = false;
  QAbstractButton::mouseReleaseEvent(event);  // the click, when released on the button
}

void CxSkinButton::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second click of a double click is a press like the first.
  mousePressEvent(event);
}

void CxSkinButton::focusOutEvent(QFocusEvent* event) {
  if (m_bMouseDown) {
    m_bMouseDown = false;
    setDown(false);
  }
  QAbstractButton::focusOutEvent(event);
}

void CxSkinButton::keyPressEvent(QKeyEvent* event) {
  if (m_nCheckStyle != kPushButton && event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
    ToggleByStyle();
  }
  QAbstractButton::keyPressEvent(event);  // space presses; its release clicks
}

void CxSkinButton::ToggleByStyle() {
  if (m_nCheckStyle == kCheckBox) {
    SetCheck(!m_bChecked);
  } else if (m_nCheckStyle == kRadioButton) {
    SetCheck(true);
  }
}

void CxSkinButton::SetCheck(bool checked) {
  m_bChecked = checked && m_nCheckStyle != kPushButton;
  if (m_nCheckStyle == kRadioButton && checked && parentWidget() != nullptr) {
    // The rest of the group is cleared by posted requests, in sibling order.
    const auto siblings = parentWidget()->findChildren<CxSkinButton*>(Qt::FindDirectChildrenOnly);
    for (CxSkinButton* other : siblings) {
      if (other == this || other->m_nGroup != m_nGroup) continue;
      QMetaObject::invokeMethod(other, [p = QPointer<CxSkinButton>(other)] {
        if (p) p->UncheckFromGroup();
      }, Qt::QueuedConnection);
    }
  }
  update();
}

void CxSkinButton::UncheckFromGroup() {
  if (!m_bChecked) return;
  m_bChecked = false;
  update();
}

}  // namespace deza
