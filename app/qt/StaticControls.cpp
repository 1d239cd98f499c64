#include "app/qt/StaticControls.h"

#include <QLineEdit>
#include <QPainter>

#include "app/qt/Faces.h"

namespace deza {

CStaticText::CStaticText(QWidget* parent, Qt::Alignment align, bool wrap, ColourRule rule)
    : QWidget(parent), m_align(align), m_bWrap(wrap), m_rule(std::move(rule)) {}

void CStaticText::setText(const QString& text) {
  m_strText = text;
  update();
}

void CStaticText::paintEvent(QPaintEvent*) {
  const SColours colours = m_rule();
  QPainter p(this);
  if (colours.whiteBackground) p.fillRect(rect(), Qt::white);
  p.setFont(font());
  p.setPen(colours.text);
  int flags = static_cast<int>(m_align);
  flags |= m_bWrap ? Qt::TextWordWrap : Qt::TextSingleLine;
  p.drawText(rect(), flags, m_strText);
}

CBitmapStatic::CBitmapStatic(QWidget* parent) : QWidget(parent) {}

void CBitmapStatic::SetFace(int faceId) {
  m_nFace = faceId;
  m_face = LoadFace(faceId, devicePixelRatioF());
  update();
}

void CBitmapStatic::paintEvent(QPaintEvent*) {
  // The window may have moved to a screen of another scale since.
  if (m_nFace != 0 && !FaceFits(m_face, devicePixelRatioF())) m_face = LoadFace(m_nFace, devicePixelRatioF());
  QPainter p(this);
  p.drawPixmap(0, 0, m_face);
}

namespace {

// Case folded first, so "alpha" and "Alpha" stand together, then exact.
bool SortsBefore(const QString& a, const QString& b) {
  const int folded = QString::compare(a, b, Qt::CaseInsensitive);
  if (folded != 0) return folded < 0;
  return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

}  // namespace

CSortedComboBox::CSortedComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  setCompleter(nullptr);
  setMaxVisibleItems(12);
  // QComboBox selects the entry matching the typed text when editing ends;
  // here an entry is selected only from the list, never by typing.
  QObject::disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
  // Typing takes away a selection the text no longer shows.
  connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& typed) {
    if (currentIndex() < 0) return;
    const int cursor = lineEdit()->cursorPosition();
    setCurrentIndex(-1);
    lineEdit()->setText(typed);
    lineEdit()->setCursorPosition(cursor);
  });
}

void CSortedComboBox::AddSorted(const QString& text) {
  int at = 0;
  while (at < count() && !SortsBefore(text, itemText(at))) ++at;
  const bool hadSelection = currentIndex() >= 0;
  const QString edit = currentText();
  insertItem(at, text);
  // The first entry of an empty list would otherwise become selected.
  if (!hadSelection && currentIndex() >= 0) {
    setCurrentIndex(-1);
    setEditText(edit);
  }
}

void CSortedComboBox::ClearSelection(const QString& prompt) {
  setCurrentIndex(-1);
  setEditText(QString());
  setEditText(prompt);
}

void CSortedComboBox::ResetContent() {
  clear();
  setEditText(QString());
}

bool CSortedComboBox::SelectExact(const QString& text) {
  for (int i = 0; i < count(); ++i) {
    if (itemText(i) == text) {
      setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

std::optional<QString> CSortedComboBox::SelectedText() const {
  if (currentIndex() < 0) return std::nullopt;
  return itemText(currentIndex());
}

}  // namespace deza
