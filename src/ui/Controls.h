#pragma once
// The handful of control kinds the windows are made of: fonts and colours of the tool, a label
// that reacts to clicks, a bordered static text, a picture with a transparent colour, a panel
// with bevels and a flat button. What screen readers get of them is in ui/Accessible.h.

#include <QAccessible>
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QKeySequence>
#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "forms/Forms.h"

namespace Look {
inline QColor Color(Forms::TRgb rgb) {
  return {rgb.R, rgb.G, rgb.B};
}
inline const QColor Navy = Color(Forms::Navy);
inline const QColor Red = Color(Forms::Red);
inline const QColor Maroon = Color(Forms::Maroon);
inline const QColor White = Color(Forms::White);

// Arial at a character height in pixels; Liberation Sans where Arial is not installed.
QFont Arial(int pixelSize, bool bold = false, bool italic = false);
// The windows' default font (MS Sans Serif, 11 px), or the closest sans-serif available.
QFont DefaultFont();
// A font of the windows' description.
QFont Font(const Forms::TFontLook& look);
}  // namespace Look

// A rectangle of the windows' description as Qt's.
inline QRect ToQRect(const Forms::TRect& rect) {
  return {rect.Left, rect.Top, rect.Width, rect.Height};
}

// Moves a top-level window so that it lies centred on the screen it belongs to.
void CenterOnScreen(QWidget& window);

// Gives a control the name (where the description has one) and the description that screen
// readers say of it.
void SetAccessibleText(QWidget& control, const Forms::TAccessibleText& text);
// The key sequence of an access key: Alt with its letter.
QKeySequence AccessKeySequence(const Forms::TAccessKey& key);

// A label with a click handler (mouse released inside it after a press in it). Screen readers see
// it as a link while it has one, and as text otherwise.
class TClickLabel : public QLabel {
  Q_OBJECT

 public:
  TClickLabel(QWidget* parent, const QString& text);
  std::function<void()> OnClick;
  // The access key that clicks it, told to screen readers; its letter is underlined while
  // ShowAccessKey(true) (Alt held in the window).
  void SetAccessKey(const Forms::TAccessKey& key);
  const std::optional<Forms::TAccessKey>& AccessKey() const { return m_accessKey; }
  void ShowAccessKey(bool show);
  bool ShowsAccessKey() const { return m_showAccessKey; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_pressed = false;
  std::optional<Forms::TAccessKey> m_accessKey;
  bool m_showAccessKey = false;
};

// Text on a white background, optionally in a single-line border. Unlike a QLabel it draws its
// border in black whatever the colour of the text. Screen readers read its text as its name, in
// the role AccessibleRole (static text, or a status bar for the main window's status line).
class TStaticText : public QWidget {
  Q_OBJECT

 public:
  TStaticText(QWidget* parent, const QString& text, bool bordered, Qt::Alignment alignment);
  QString Text() const { return m_text; }
  void SetText(const QString& text);
  QAccessible::Role AccessibleRole = QAccessible::StaticText;
  QColor Color() const { return m_color; }
  void SetColor(const QColor& color);
  // True when the text or the colour changed since the last paint.
  bool PaintDue() const { return m_paintDue; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_paintDue = true;
  QString m_text;
  QColor m_color = Look::Navy;
  bool m_bordered;
  Qt::Alignment m_alignment;
};

// A picture drawn at its own size from the top-left corner; its white pixels are transparent and
// show whatever lies beneath. Where the screen has more device pixels than the windows' pixels
// (a scale above 100 %) it is scaled smoothly. A click runs OnClick. Screen readers see it as a
// button while it has OnClick (with its access key, if it has one), as a picture by its accessible
// name otherwise, and not at all when it has neither (a picture that only decorates).
class TPictureView : public QWidget {
  Q_OBJECT

 public:
  TPictureView(QWidget* parent, const QString& resource, bool whiteTransparent);
  // One of the windows' pictures, placed at its corner.
  TPictureView(QWidget* parent, const Forms::TPicture& picture);
  const QPixmap& Picture() const { return m_picture; }
  std::function<void()> OnClick;
  std::optional<Forms::TAccessKey> AccessKey;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPixmap m_picture;
  bool m_pressed = false;
};

// A coloured panel: an optional raised outer bevel, a border of the panel's colour and an
// optional lowered inner bevel, each bevel one pixel wide.
class TBevelPanel : public QWidget {
 public:
  TBevelPanel(QWidget* parent, const QColor& color, bool raisedOuter = false, int borderWidth = 0,
              bool loweredInner = false);
  // Width of the frame that the bevels and the border make together.
  int FrameWidth() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_color;
  bool m_raisedOuter;
  int m_borderWidth;
  bool m_loweredInner;
};

// A flat button; it shows a raised frame while the mouse is over it. It takes no focus unless
// TakeFocus is called: then Tab and a click give it the focus, which it shows as a dotted frame.
class TFlatButton : public QToolButton {
 public:
  TFlatButton(QWidget* parent, const QString& caption, const QFont& font);
  void TakeFocus();
  std::function<void()> OnClick;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The typed character of a key press: its text when that is one character; with Ctrl, a letter's
// control character (Ctrl+V is 22). Tab (it moves the focus) and Delete (an editing key, which X11
// sends with the character 0x7F) give nothing, as do function keys, arrows and modifiers alone.
std::optional<QChar> TypedCharacter(const QKeyEvent& event);

// A modal tool window with a small caption bar and a close box. Typed characters reach the
// window's FormKeyPress; nothing else handles keys, so Escape does not close it. Centred on the
// screen the first time it is shown; later showings keep its top-left corner.
class TToolDialog : public QDialog {
 public:
  explicit TToolDialog(bool sizable);
  void setVisible(bool visible) override;
  // Sets the outer height (caption bar and borders included), keeping the width and the corner.
  void SetOuterHeight(int height);

 protected:
  virtual void FormKeyPress(QChar key) = 0;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  int FrameHeight();
  bool m_placed = false;
  int m_outerHeight = -1;  // the last height asked for; -1 when none
};
