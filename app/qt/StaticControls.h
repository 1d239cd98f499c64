// The window's plain controls: text labels whose colour is asked for at every
// paint, boxes showing one face, and editable combo boxes kept sorted.
#pragma once

#include <QComboBox>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

namespace deza {

// A static text. Its colour and background are asked of the owner at each
// paint, so a label shows the device state of the moment it is drawn.
class CStaticText : public QWidget {
 public:
  struct SColours {
    QColor text;
    bool whiteBackground = false;  // else transparent: the face behind shows
  };
  using ColourRule = std::function<SColours()>;

  CStaticText(QWidget* parent, Qt::Alignment align, bool wrap, ColourRule rule);
  void setText(const QString& text);
  const QString& text() const { return m_strText; }
  // What the next paint uses.
  SColours Colours() const { return m_rule(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::Alignment m_align;
  bool m_bWrap;
  ColourRule m_rule;
  QString m_strText;
};

// A static showing a bitmap face, remembered by its resource number.
class CBitmapStatic : public QWidget {
 public:
  explicit CBitmapStatic(QWidget* parent);
  void SetFace(int faceId);
  int Face() const { return m_nFace; }
  // The picture painted last, drawn for the screen's scale.
  const QPixmap& Picture() const { return m_face; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int m_nFace = 0;
  QPixmap m_face;
};

// An editable drop-down whose entries stay sorted whatever order they are
// added in. Typing only edits the text: it never selects an entry.
class CSortedComboBox : public QComboBox {
 public:
  explicit CSortedComboBox(QWidget* parent);
  // Inserted at its sorted place; the selection (or its absence) and the edit
  // text stay as they were.
  void AddSorted(const QString& text);
  // No selection, then `prompt` as the edit text.
  void ClearSelection(const QString& prompt);
  // Empties the list and the edit text.
  void ResetContent();
  // Selects the first entry equal to `text` (case-sensitive); false when none.
  bool SelectExact(const QString& text);
  // The selected entry's text, or nothing.
  std::optional<QString> SelectedText() const;
};

}  // namespace deza
