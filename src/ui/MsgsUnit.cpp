/*
 * Shows a message in a reusable modal dialog: ShowNotice fills in the caption, text and height,
 * then blocks in exec until the dialog closes. The button and the Enter key both end it through
 * SpeedButton1Click, and resizeEvent lays the nested panels out again for each new size.
 */
#include "ui/MsgsUnit.h"

#include <QWindow>

#include "forms/FormRules.h"

// Null except while a TProgram exists, so callers test it first.
TfrmMessages* frmMessages = nullptr;

void LookAsMessageText(QLabel& label) {
  label.setTextFormat(Qt::PlainText);
  label.setWordWrap(true);
  label.setAlignment(Qt::AlignCenter);
  label.setFont(Look::Font(Forms::Messages::TextFont));
  QPalette colors = label.palette();
  colors.setColor(QPalette::WindowText, Look::Navy);
  label.setPalette(colors);
}

TfrmMessages::TfrmMessages() : TToolDialog(true) {
  using namespace Forms::Messages;
  // Outer 365 x 123 with a tool window's caption bar and borders.
  resize(ClientWidth, ClientHeight);

  LookAsMessageText(MsgLbl);

  SpeedButton1.setGeometry(ToQRect(Button));
  SpeedButton1.OnClick = [this] { SpeedButton1Click(); };
}

void TfrmMessages::ShowNotice(const std::string& caption, const std::string& text, int height) {
  // The size is passed along so that a zero byte does not cut the text short.
  const QString title = QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size()));
  setWindowTitle(title);
  if (title.isEmpty()) {
    // X11 would put the application's name in an empty caption bar; a blank keeps it empty.
    winId();
    // windowHandle is null until winId has created the native window.
    windowHandle()->setTitle(QStringLiteral(" "));
  }
  const std::string lines = Forms::MessageText(text, "\n");
  MsgLbl.setText(QString::fromLatin1(lines.data(), static_cast<qsizetype>(lines.size())));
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
  // Works from the dialog's current size, so notices of different heights share one layout rule.
  const Forms::TMessageLayout layout = Forms::LayoutMessageDialog(width(), height());
  Panel1.setGeometry(ToQRect(layout.Panel1));
  MainPnl.setGeometry(ToQRect(layout.MainPnl));
  MsgLbl.setGeometry(ToQRect(layout.MsgLbl));
  Panel2.setGeometry(ToQRect(layout.Panel2));
}
