#include "ui/Main.h"

#include <functional>

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>

#include "app/WindowAttempt.h"
#include "app/WindowRecord.h"
#include "hooks/AppHooks.h"
#include "records/UpgradeRecord.h"
#include "serial/PortDiagnostics.h"
#include "serial/PortNames.h"
#include "serial/Ports.h"
#include "ui/MsgsUnit.h"
#include "ui/Program.h"
#include "ui/Tutorial.h"
#include "ui/UnitImgs.h"
#include "upgrade/Upgrade.h"

TForm1* Form1 = nullptr;

namespace {
void SetTextColor(QWidget& widget, const QColor& color) {
  QPalette colors = widget.palette();
  colors.setColor(QPalette::WindowText, color);
  widget.setPalette(colors);
}
}  // namespace

// --- The upgrade procedures' side

std::string TForm1Ui::PortText() {
  return m_form.Edit1.text().toStdString();
}

void TForm1Ui::SetStatusText(const std::string& text) {
  m_form.Label1.SetText(QString::fromStdString(text));
}

void TForm1Ui::SetStatusColor(TStatusColor color) {
  switch (color) {
    case TStatusColor::Navy:
      m_form.Label1.SetColor(Look::Navy);
      break;
    case TStatusColor::Red:
      m_form.Label1.SetColor(Look::Red);
      break;
    case TStatusColor::Maroon:
      m_form.Label1.SetColor(Look::Maroon);
      break;
  }
}

// Paints the status line, and the gauge beside it, at once where they changed since their last
// paint. Called before every kernel byte: a paint that would show the same pixels again would only
// hold the next byte up.
void TForm1Ui::RepaintStatus() {
  if (m_form.Label1.PaintDue()) m_form.Label1.repaint();
  if (m_form.Gauge.PaintDue()) m_form.Gauge.repaint();
}

TGauge& TForm1Ui::Gauge() {
  return m_form.Gauge;
}

void TForm1Ui::RepaintMainWindow() {
  m_form.repaint();
}

void TForm1Ui::EnableTimer2() {
  // A running timer keeps counting from when it was switched on.
  if (!m_form.Timer2.isActive()) m_form.Timer2.start();
}

void TForm1Ui::ShowJumperInstructions() {
  m_jumperInstructions.ShowModal();
}

bool TForm1Ui::TutorialVisible() {
  return m_tutorial.isVisible();
}

void TForm1Ui::ShowTutorial() {
  m_tutorial.show();
  m_tutorial.raise();
}

void TForm1Ui::HideTutorial() {
  m_tutorial.hide();
}

void TForm1Ui::RepaintTutorial() {
  m_tutorial.RepaintNow();
}

void TForm1Ui::PlaceTutorialBesideMain(bool topAligned) {
  const QRect main = m_form.frameGeometry();
  const Forms::TPoint place = Forms::TutorialBesideMain(
      {main.left(), main.top(), main.width(), main.height()}, m_tutorial.frameGeometry().top(), topAligned);
  m_tutorial.move(place.Left, place.Top);
}

void TForm1Ui::TutorialStep1AtStart() {
  m_tutorial.ShowStep1AtStart();
}

void TForm1Ui::TutorialStep3() {
  m_tutorial.ShowStep3();
}

void TForm1Ui::TutorialIntro() {
  m_tutorial.ShowIntro();
}

// --- The window

void RunRecordedAttempt(TUpgradeUi& ui, bool traced) {
  TWindowAttempt attempt;
  attempt.Attempt = [](TUpgradeUi& u, const std::function<void(TUpgradeUi&)>& run,
                       const std::optional<TRecoveryRequest>& recovery) {
    return RunWindowRecordedAttempt(u, run, recovery);
  };
  attempt.Ask = &AskRecovery;
  attempt.Traced = traced;
  attempt.Window = Form1 != nullptr ? &Form1->WindowThread() : nullptr;
  RunAttemptOfferingRecovery(ui, attempt);
}

TForm1::TForm1()
    : m_windowThread({
          // A queued call to this window: posted from the run's worker, run by the window thread.
          .Wake =
              [this] {
                QMetaObject::invokeMethod(
                    this, [this] { m_windowThread.Serve(); }, Qt::QueuedConnection);
              },
          .ProcessOrWait = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); },
          .ProcessPending = [] { QCoreApplication::processEvents(); },
      }) {
  using namespace Forms::Main;
  RunUpgradeAction = [](TUpgradeUi& ui) { RunRecordedAttempt(ui, false); };
  setWindowTitle(QString::fromLatin1(Caption));
  setFixedSize(ClientWidth, ClientHeight);  // outer 248 x 172 with the caption bar and borders
  setFont(Look::Font(Forms::DefaultFont));

  Image1.setGeometry(0, 0, ClientWidth, ClientHeight);
  Gauge.setGeometry(ToQRect(Forms::Main::Gauge));
  Gauge.setFont(Look::Font(GaugeFont));
  Image2.setCursor(Qt::PointingHandCursor);
  Image2.OnClick = [this] { BitBtn1Click(); };

  const struct {
    QLabel& Label;
    const Forms::TPlacedText& Form;
  } labels[] = {{Label2, Forms::Main::Label2},
                {Label3, Forms::Main::Label3},
                {Label4, Forms::Main::Label4},
                {Label5, Forms::Main::Label5}};
  for (const auto& label : labels) {
    label.Label.setGeometry(ToQRect(label.Form.Place));
    label.Label.setFont(Look::Font(label.Form.Font));
    label.Label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetTextColor(label.Label, Look::Navy);
  }
  Label3.OnClick = [this] { Label3Click(); };
  Label4.OnClick = [this] { Label4Click(); };

  // What screen readers say of the controls, and the access keys.
  SetAccessibleText(Image1, Image1Access);
  SetAccessibleText(Gauge, GaugeAccess);
  SetAccessibleText(Image2, Image2Access);
  SetAccessibleText(Label2, Label2Access);
  SetAccessibleText(Label3, Label3Access);
  SetAccessibleText(Label4, Label4Access);
  SetAccessibleText(Label1, Label1Access);
  SetAccessibleText(Edit1, Edit1Access);
  Label1.AccessibleRole = QAccessible::StatusBar;
  Label5.setBuddy(&Edit1);  // "Com:" labels the port field
  Label3.SetAccessKey(Forms::Main::Label3Key);
  Label4.SetAccessKey(Forms::Main::Label4Key);
  Image2.AccessKey = Forms::Main::Image2Key;
  // Each key calls its control's click as a lambda: a pointer to a member that a base class
  // declares is adjusted to that base, which the sanitizer's type check takes for a wrong object.
  const struct {
    QShortcut& Shortcut;
    const Forms::TAccessKey& Key;
    std::function<void()> Click;
  } accessKeys[] = {{Label3Shortcut, Forms::Main::Label3Key, [this] { Label3Click(); }},
                    {Label4Shortcut, Forms::Main::Label4Key, [this] { Label4Click(); }},
                    {Image2Shortcut, Forms::Main::Image2Key, [this] { BitBtn1Click(); }}};
  for (const auto& key : accessKeys) {
    key.Shortcut.setKey(AccessKeySequence(key.Key));
    key.Shortcut.setAutoRepeat(false);
    connect(&key.Shortcut, &QShortcut::activated, this, key.Click);
  }

  Label1.setGeometry(ToQRect(Forms::Main::Label1.Place));
  Label1.setFont(Look::Font(Forms::Main::Label1.Font));

  Edit1.setGeometry(ToQRect(Forms::Main::Edit1));
  Edit1.setStyleSheet(
      QStringLiteral("QLineEdit { border: 1px solid black; background: white; padding: 0px; }"));
  Edit1.installEventFilter(this);
  connect(&Edit1, &QLineEdit::textChanged, this, [this] {
    Edit1Change();
    // The tooltip's text is made when it is about to show (eventFilter): finding out the port's
    // state opens the device, which must not happen on every key.
    Edit1.setToolTip(QString());
  });
  // The field's own context menu, and the window's entries below it.
  Edit1.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&Edit1, &QLineEdit::customContextMenuRequested, this,
          [this](const QPoint& at) { Edit1ContextMenu(at); });
  Menu.Running = [this] { return UpgradeRunning(); };
  Edit1.setFocus();

  Timer2.setInterval(Timer2IntervalMs);
  Timer2.setTimerType(Qt::PreciseTimer);
  connect(&Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });

  FormCreate();
}

void TForm1::ConnectGuideWindows(TfrmImgs& jumperInstructions, TfrmTutorial& tutorial) {
  m_ui.emplace(*this, jumperInstructions, tutorial);
  ConnectUi(*m_ui);
  tutorial.OnFocusMain = [this] { FocusWindow(); };
}

bool TForm1::Edit1KeyPress(QChar key) {
  // Digits, and the control characters: backspace, and Ctrl with a letter (select all, copy, cut,
  // paste, undo). Letters, signs and spaces never reach the field. Delete, the arrows, Home and
  // End are keys, not characters, and go to the field without passing here.
  return Forms::PortFieldTakes(key.unicode());
}

void TForm1::FocusWindow() {
  activateWindow();
}

// --- The view's part of the handlers

std::string TForm1::PortFieldText() const {
  return Edit1.text().toStdString();
}

void TForm1::SetPortFieldText(const std::string& text) {
  Edit1.setText(QString::fromStdString(text));
}

void TForm1::StopTimer2() {
  Timer2.stop();
}

bool TForm1::ShowInfoInDialog() {
  if (frmMessages == nullptr) return false;
  frmMessages->ShowNotice(InfoNoticeCaption, InfoNotice, InfoNoticeHeight);
  return true;
}

void TForm1::CloseNow() {
  close();
}

void TForm1::QuitNow() {
  QCoreApplication::quit();
}

void TForm1::setVisible(bool visible) {
  if (visible && !m_placed) {
    m_placed = true;
    winId();
    CenterOnScreen(*this);
  }
  QWidget::setVisible(visible);
}

void TForm1::ShowAccessKeys(const QKeyEvent& event) {
  if (event.key() != Qt::Key_Alt) return;
  const bool held = event.type() == QEvent::KeyPress;
  Label3.ShowAccessKey(held);
  Label4.ShowAccessKey(held);
}

void TForm1::keyReleaseEvent(QKeyEvent* event) {
  ShowAccessKeys(*event);
  QWidget::keyReleaseEvent(event);
}

void TForm1::changeEvent(QEvent* event) {
  // Alt let go in another window.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
    Label3.ShowAccessKey(false);
    Label4.ShowAccessKey(false);
  }
  QWidget::changeEvent(event);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  ShowAccessKeys(*event);
  if (ContextMenuKey(*event)) return;
  // Keys typed while no control has the focus. Every character typed into Edit1 ends in its key
  // filter, so none arrives here a second time.
  if (const auto key = TypedCharacter(*event)) {
    event->accept();
    FormKeyPress(key->unicode());
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &Edit1) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
      ShowAccessKeys(static_cast<QKeyEvent&>(*event));
    }
    if (event->type() == QEvent::KeyPress) {
      if (ContextMenuKey(static_cast<QKeyEvent&>(*event))) return true;
      // Key preview: the window sees each character before the field does.
      if (const auto key = TypedCharacter(static_cast<QKeyEvent&>(*event))) {
        FormKeyPress(key->unicode());
        if (!Edit1KeyPress(*key)) return true;
        // The field takes the character. One that it leaves unused (Enter, Escape, an unknown
        // Ctrl key) must not go on to the window as a second key press.
        static_cast<QObject&>(Edit1).event(event);
        event->accept();
        return true;
      }
    } else if (event->type() == QEvent::ToolTip) {
      // Read now: the number and the devices present may have changed.
      Edit1.setToolTip(QString::fromStdString(PortToolTip()));
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::RunStarting() {
  m_sessionInhibitor.emplace(static_cast<unsigned long long>(winId()));
}

void TForm1::RunEnded() {
  m_sessionInhibitor.reset();
}

bool TForm1::ContextMenuKey(const QKeyEvent& event) {
  if (event.key() != Qt::Key_F10 || event.modifiers() != Qt::ShiftModifier) return false;
  QWidget* target = Edit1.hasFocus() ? static_cast<QWidget*>(&Edit1) : this;
  const QPoint at = target == &Edit1 ? Edit1.rect().bottomLeft() : QPoint(0, 0);
  QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at));
  QCoreApplication::sendEvent(target, &menuEvent);
  return true;
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  Menu.Popup(event->globalPos());
}

void TForm1::Edit1ContextMenu(const QPoint& at) {
  const std::unique_ptr<QMenu> menu(Edit1.createStandardContextMenu());
  Menu.AppendTo(*menu);
  menu->exec(Edit1.mapToGlobal(at));
}

void TForm1::closeEvent(QCloseEvent* event) {
  // During a run the window closes once the run has returned.
  if (CloseRequest()) {
    event->accept();
  } else {
    event->ignore();
  }
}
