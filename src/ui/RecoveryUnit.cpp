/*
 * Builds the modal offer with its two buttons and turns the technician's choice into a bool. The
 * constructor places the nested panels from the computed layout and wires the buttons; ShowOffer
 * then fills in the texts and blocks in exec(). Mouse clicks and key presses both end in
 * AcceptBtnClick or DeclineBtnClick, whose accept() or reject() closes the dialog and supplies the
 * result ShowOffer compares.
 */
#include "ui/RecoveryUnit.h"

#include <QWindow>

#include "app/RecoveryOffer.h"
#include "ui/MsgsUnit.h"

TfrmRecovery* frmRecovery = nullptr;

TfrmRecovery::TfrmRecovery()
    : TToolDialog(false),
      AcceptBtn(&Panel2, QString::fromLatin1(RecoveryAcceptText), Look::Font(Forms::Recovery::ButtonFont)),
      DeclineBtn(&Panel2, QString::fromLatin1(RecoveryDeclineText), Look::Font(Forms::Recovery::ButtonFont)) {
  using namespace Forms::Recovery;
  setFixedSize(ClientWidth, ClientHeight);  // outer 365 x 290 with a tool window's caption bar and borders

  const Forms::TRecoveryLayout layout = Forms::LayoutRecoveryDialog();
  Panel1.setGeometry(ToQRect(layout.Panel1));
  MainPnl.setGeometry(ToQRect(layout.MainPnl));
  MsgLbl.setGeometry(ToQRect(layout.MsgLbl));
  Panel2.setGeometry(ToQRect(layout.Panel2));
  AcceptBtn.setGeometry(ToQRect(layout.AcceptButton));
  DeclineBtn.setGeometry(ToQRect(layout.DeclineButton));

  LookAsMessageText(MsgLbl);

  // Unlike the message dialog's OK, both buttons take the focus (Tab moves it), so that Enter
  // presses the one that shows it.
  setTabOrder(&AcceptBtn, &DeclineBtn);
  AcceptBtn.TakeFocus();
  DeclineBtn.TakeFocus();
  AcceptBtn.OnClick = [this] { AcceptBtnClick(); };
  DeclineBtn.OnClick = [this] { DeclineBtnClick(); };
}

bool TfrmRecovery::ShowOffer(const std::string& caption, const std::string& text) {
  setWindowTitle(QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size())));
  const std::string lines = Forms::MessageText(text, "\n");
  MsgLbl.setText(QString::fromLatin1(lines.data(), static_cast<qsizetype>(lines.size())));
  // Set on every call, because the dialog object outlives one offer and the focus decides what a
  // key press means.
  DeclineBtn.setFocus();
  return exec() == QDialog::Accepted;
}

void TfrmRecovery::AcceptBtnClick() {
  accept();
}

void TfrmRecovery::DeclineBtnClick() {
  reject();
}

// With the focus on neither button, the key is judged as if "Cancel" had it, so only a focused
// AcceptBtn can lead to acceptance here.
void TfrmRecovery::FormKeyPress(QChar key) {
  const auto focused =
      AcceptBtn.hasFocus() ? Forms::ERecoveryButton::Accept : Forms::ERecoveryButton::Decline;
  const auto pressed = Forms::RecoveryKeyPress(key.unicode(), focused);
  if (pressed == Forms::ERecoveryButton::Accept) AcceptBtnClick();
  if (pressed == Forms::ERecoveryButton::Decline) DeclineBtnClick();
}
