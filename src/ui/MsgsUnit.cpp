#include "ui/MsgsUnit.h"

#include <QWindow>

TfrmMessages* frmMessages = nullptr;

namespace {
constexpr int StripHeight = 26;
}

TfrmMessages::TfrmMessages() : TToolDialog(true) {
  resize(357, 96);  // outer 365 x 123 with a tool window's caption bar and borders

  MsgLbl.setTextFormat(Qt::PlainText);
  MsgLbl.setWordWrap(true);
  MsgLbl.setAlignment(Qt::AlignCenter);
  MsgLbl.setFont(Look::Arial(13));
  QPalette colors = MsgLbl.palette();
  colors.setColor(QPalette::WindowText, Look::Navy);
  MsgLbl.setPalette(colors);

  SpeedButton1.setGeometry(140, 3, 61, 21);
  SpeedButton1.OnClick = [this] { SpeedButton1Click(); };
}

void TfrmMessages::ShowNotice(const std::string& caption, const std::string& text, int height) {
  const QString title = QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size()));
  setWindowTitle(title);
  if (title.isEmpty()) {
    // X11 would put the application's name in an empty caption bar; a blank keeps it empty.
    winId();
    windowHandle()->setTitle(QStringLiteral(" "));
  }
  MsgLbl.setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()))
                     .replace(QLatin1Char('\r'), QLatin1Char('\n')));
  SetOuterHeight(height);
  exec();
}

void TfrmMessages::SpeedButton1Click() {
  accept();
}

void TfrmMessages::FormKeyPress(QChar key) {
  if (key == QLatin1Char('\r')) SpeedButton1Click();
}

void TfrmMessages::resizeEvent(QResizeEvent* event) {
  TToolDialog::resizeEvent(event);
  const int frame = Panel1.FrameWidth();
  Panel1.setGeometry(rect());
  MainPnl.setGeometry(Panel1.rect().adjusted(frame, frame, -frame, -frame));
  MsgLbl.setGeometry(0, 0, MainPnl.width(), std::max(0, MainPnl.height() - StripHeight));
  Panel2.setGeometry(0, MainPnl.height() - StripHeight, MainPnl.width(), StripHeight);
}
