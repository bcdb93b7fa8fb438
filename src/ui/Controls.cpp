/*
 * Draws the windows' own controls and turns mouse and key events into calls of the program:
 * clickable labels and pictures, static text, bevelled panels, flat buttons and modal tool
 * dialogs, with the fonts and placement they use. Clicks end in an OnClick callback that may be
 * empty, so it is tested before the call. Painting works from stored fields, which setters change
 * before they request a repaint. A tool dialog is centred at its first showing, checks its height
 * again once the event loop runs, and passes typed characters to FormKeyPress.
 */
#include "ui/Controls.h"

#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <string_view>

namespace Look {
QFont Arial(int pixelSize, bool bold, bool italic) {
  QFont font;
  font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

QFont DefaultFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

// The face is compared by its characters. A match gives DefaultFont with its fixed 11 pixels, and
// the look's own height, bold and italic are ignored.
QFont Font(const Forms::TFontLook& look) {
  if (look.Face == std::string_view(Forms::DefaultFont.Face)) return DefaultFont();
  return Arial(look.PixelHeight, look.Bold, look.Italic);
}
}  // namespace Look

void CenterOnScreen(QWidget& window) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QSize outer = window.frameGeometry().size();
  // The available area need not start at 0, so its origin is added: an area 1000 wide from 200 and
  // a window 400 wide give 200 + (1000 - 400) / 2 = 500.
  window.move(area.left() + (area.width() - outer.width()) / 2,
              area.top() + (area.height() - outer.height()) / 2);
}

void SetAccessibleText(QWidget& control, const Forms::TAccessibleText& text) {
  // An empty name leaves the present accessible name alone; the description is replaced even by an
  // empty one.
  if (*text.Name != '\0') control.setAccessibleName(QString::fromLatin1(text.Name));
  control.setAccessibleDescription(QString::fromLatin1(text.Description));
}

QKeySequence AccessKeySequence(const Forms::TAccessKey& key) {
  // Letter has to be a capital from A to Z, as it counts from Key_A: 'C' gives Key_A + 2, thus
  // Alt+C.
  return QKeySequence(QKeyCombination(Qt::AltModifier, static_cast<Qt::Key>(Qt::Key_A + (key.Letter - 'A'))));
}

// --- TClickLabel

TClickLabel::TClickLabel(QWidget* parent, const QString& text) : QLabel(text, parent) {
  setCursor(Qt::PointingHandCursor);
}

void TClickLabel::SetAccessKey(const Forms::TAccessKey& key) {
  m_accessKey = key;
}

void TClickLabel::ShowAccessKey(bool show) {
  if (show == m_showAccessKey) return;
  m_showAccessKey = show;
  update();
}

void TClickLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  // An index outside the text draws no line, which also keeps text().at() below within its range.
  if (!m_showAccessKey || !m_accessKey || m_accessKey->Underline < 0 ||
      m_accessKey->Underline >= text().size()) {
    return;
  }
  // The letter of the access key underlined beneath the text as QLabel laid it out (left and top
  // aligned, one line).
  const QFontMetrics metrics(font());
  const QRect area = contentsRect();
  // The width of the text before the letter is its offset: with Underline 2 in "Start", "St" is
  // measured.
  const int left = area.left() + metrics.horizontalAdvance(text().left(m_accessKey->Underline));
  const int width = metrics.horizontalAdvance(text().at(m_accessKey->Underline));
  const int top = area.top() + metrics.ascent() + metrics.underlinePos();
  QPainter painter(this);
  painter.fillRect(QRect(left, top, width, std::max(1, metrics.lineWidth())),
                   palette().color(foregroundRole()));
}

void TClickLabel::mousePressEvent(QMouseEvent* event) {
  // Pressing another button clears the flag, so a later release does not count as a click.
  m_pressed = event->button() == Qt::LeftButton;
  event->accept();
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Both press and release must be of the left button, and the release inside the label: dragging
  // off it cancels the click.
  const bool click =
      m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  m_pressed = false;
  event->accept();
  // Called last, with the press already reset, because the handler may open a modal window and
  // return much later.
  if (click && OnClick) OnClick();
}

// --- TStaticText

TStaticText::TStaticText(QWidget* parent, const QString& text, bool bordered, Qt::Alignment alignment)
    : QWidget(parent), m_text(text), m_bordered(bordered), m_alignment(alignment) {
  // Qt does not erase the background for this attribute, so paintEvent has to fill the whole
  // rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TStaticText::SetText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  // Stays set until paintEvent runs, since update() only schedules the painting.
  m_paintDue = true;
  update();
  // Its text is its name: screen readers hear of the change.
  QAccessibleEvent changed(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
}

void TStaticText::SetColor(const QColor& color) {
  if (color == m_color) return;
  m_color = color;
  m_paintDue = true;
  update();
}

void TStaticText::paintEvent(QPaintEvent*) {
  m_paintDue = false;
  QPainter painter(this);
  painter.fillRect(rect(), Look::White);
  QRect textArea = rect();
  if (m_bordered) {
    painter.setPen(Qt::black);
    // A one-pixel pen draws a rectangle one pixel larger than its size; without the -1 the right
    // and bottom edges would fall outside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    textArea.adjust(1, 1, -1, -1);
  }
  painter.setFont(font());
  painter.setPen(m_color);
  painter.drawText(textArea, int(m_alignment) | Qt::TextSingleLine, m_text);
}

// --- TPictureView

TPictureView::TPictureView(QWidget* parent, const QString& resource, bool whiteTransparent)
    : QWidget(parent) {
  QImage image(resource);
  if (whiteTransparent && !image.isNull()) {
    // The loop below reads each pixel as a 32-bit QRgb and writes alpha, which needs this format.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        // Alpha is masked out of the comparison, and only exact white matches: 254, 255, 255 stays
        // opaque.
        if ((line[x] & RGB_MASK) == (qRgb(255, 255, 255) & RGB_MASK)) line[x] = qRgba(0, 0, 0, 0);
      }
    }
  }
  resize(image.size());
  m_picture = QPixmap::fromImage(image);
}

TPictureView::TPictureView(QWidget* parent, const Forms::TPicture& picture)
    : TPictureView(parent, QStringLiteral(":/pictures/") + QString::fromLatin1(picture.File),
                   picture.WhiteTransparent) {
  move(picture.Left, picture.Top);
}

void TPictureView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // At a scale above 100 % the picture's pixels are spread over more device pixels: interpolated,
  // not repeated in blocks. At 100 % it is drawn pixel for pixel either way.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(0, 0, m_picture);
}

void TPictureView::mousePressEvent(QMouseEvent* event) {
  m_pressed = event->button() == Qt::LeftButton;
  event->accept();
}

void TPictureView::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  m_pressed = false;
  event->accept();
  if (click && OnClick) OnClick();
}

// --- TBevelPanel

TBevelPanel::TBevelPanel(QWidget* parent, const QColor& color, bool raisedOuter, int borderWidth,
                         bool loweredInner)
    : QWidget(parent),
      m_color(color),
      m_raisedOuter(raisedOuter),
      m_borderWidth(borderWidth),
      m_loweredInner(loweredInner) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The room taken on each side: both bevels and a border of 2 give 1 + 2 + 1 = 4.
int TBevelPanel::FrameWidth() const {
  return (m_raisedOuter ? 1 : 0) + m_borderWidth + (m_loweredInner ? 1 : 0);
}

namespace {
// A one-pixel bevel along the edges of area: topLeft on the top and left, bottomRight on the others.
void DrawBevel(QPainter& painter, const QRect& area, const QColor& topLeft, const QColor& bottomRight) {
  painter.setPen(topLeft);
  painter.drawLine(area.topLeft(), area.topRight());
  painter.drawLine(area.topLeft(), area.bottomLeft());
  // Drawn second, this colour takes the top right and bottom left corners, which both pairs of
  // lines share.
  painter.setPen(bottomRight);
  painter.drawLine(area.bottomLeft(), area.bottomRight());
  painter.drawLine(area.topRight(), area.bottomRight());
}
}  // namespace

void TBevelPanel::paintEvent(QPaintEvent*) {
  const QColor highlight(255, 255, 255);
  const QColor shadow(128, 128, 128);
  QPainter painter(this);
  painter.fillRect(rect(), m_color);
  QRect area = rect();
  if (m_raisedOuter) {
    DrawBevel(painter, area, highlight, shadow);
    area.adjust(1, 1, -1, -1);
  }
  // The inner bevel lies inside the border: after an outer bevel and a border of 2 it starts 3
  // pixels in.
  area.adjust(m_borderWidth, m_borderWidth, -m_borderWidth, -m_borderWidth);
  if (m_loweredInner) DrawBevel(painter, area, shadow, highlight);
}

// --- TFlatButton

TFlatButton::TFlatButton(QWidget* parent, const QString& caption, const QFont& font) : QToolButton(parent) {
  setText(caption);
  setFont(font);
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  QPalette colors = palette();
  colors.setColor(QPalette::ButtonText, Look::Navy);
  setPalette(colors);
  // OnClick is looked up at each click, so it can be set or replaced after construction.
  connect(this, &QToolButton::clicked, this, [this] {
    if (OnClick) OnClick();
  });
}

// The constructor keeps the button out of the focus order; after this call Tab and clicks can
// focus it, and paintEvent then shows the dotted frame.
void TFlatButton::TakeFocus() {
  setFocusPolicy(Qt::StrongFocus);
}

void TFlatButton::paintEvent(QPaintEvent* event) {
  QToolButton::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
  painter.drawRect(rect().adjusted(2, 2, -3, -3));
}

// --- Keys and tool dialogs

std::optional<QChar> TypedCharacter(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:  // moves the focus
    case Qt::Key_Delete:   // an editing key, although X11 attaches the character 0x7F to it
      return std::nullopt;
    default:
      break;
  }
  // Ctrl with a letter types that letter's control character (Ctrl+C is 3), as X11 and Windows
  // translate it; some platforms attach the plain letter instead.
  const Qt::KeyboardModifiers modifiers =
      event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // Shift is not among the modifiers compared, so Ctrl+Shift+C also gives 3; Ctrl+Alt falls
  // through to the event's own text.
  if (modifiers == Qt::ControlModifier && event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z) {
    return QChar(static_cast<char16_t>(event.key() - Qt::Key_A + 1));
  }
  const QString text = event.text();
  // Arrow keys bring no text, and a character outside the basic plane brings two units; neither
  // fits one QChar.
  if (text.size() != 1) return std::nullopt;
  return text.front();
}

TToolDialog::TToolDialog(bool sizable) {
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_QuitOnClose, false);
  setModal(true);
  setSizeGripEnabled(false);
  if (!sizable) setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
}

void TToolDialog::setVisible(bool visible) {
  // Only the first showing centres the dialog; later ones leave it where the user moved it.
  if (visible && !m_placed) {
    m_placed = true;
    winId();  // the platform window, so that the frame is known where the platform tells it
    CenterOnScreen(*this);
  }
  QDialog::setVisible(visible);
}

// Title bar and borders together, or 0 while the platform has not yet told the frame.
int TToolDialog::FrameHeight() {
  winId();
  return frameGeometry().height() - geometry().height();
}

void TToolDialog::SetOuterHeight(int height) {
  // Kept so that showEvent can repeat the sizing. An outer height of 200 with a frame of 30 leaves
  // 170 for the contents.
  m_outerHeight = height;
  resize(width(), std::max(1, height - FrameHeight()));
}

void TToolDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Some window managers tell the frame only once the window is up: correct the height then.
  QTimer::singleShot(0, this, [this] {
    // If the frame was still 0 at sizing, 200 became the content height; a frame of 30 then makes
    // 230 outside, and this shrinks the contents to 170. A negative m_outerHeight leaves the
    // height alone.
    if (m_outerHeight >= 0 && frameGeometry().height() != m_outerHeight) SetOuterHeight(m_outerHeight);
  });
}

void TToolDialog::keyPressEvent(QKeyEvent* event) {
  // QDialog's own handling is not called, so Escape does not close the dialog by itself; it
  // arrives in FormKeyPress as character 27.
  event->accept();
  if (const auto key = TypedCharacter(*event)) FormKeyPress(*key);
}
