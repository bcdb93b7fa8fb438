#pragma once
// RecoveryUnit: the offer to recover a panel left halfway, in the message dialog's style, with a
// button to recover and one to cancel.

#include <QLabel>
#include <string>

#include "forms/FormRules.h"
#include "ui/Controls.h"

class TfrmRecovery : public TToolDialog {
 public:
  TfrmRecovery();

  // The offer's caption and text (carriage returns end lines), shown modally with the focus on
  // "Cancel"; true when "Recover..." was pressed. Cancel, Escape, the close box and a stop decline.
  bool ShowOffer(const std::string& caption, const std::string& text);

  void AcceptBtnClick();
  void DeclineBtnClick();

  // The controls, nested as they are drawn.
  TBevelPanel Panel1{this, Look::Navy, true, 6, true};  // 8-pixel navy frame
  TBevelPanel MainPnl{&Panel1, Look::White};
  QLabel MsgLbl{&MainPnl};
  TBevelPanel Panel2{&MainPnl, Look::White};  // the button strip
  TFlatButton AcceptBtn;
  TFlatButton DeclineBtn;

 protected:
  void FormKeyPress(QChar key) override;
};

extern TfrmRecovery* frmRecovery;
