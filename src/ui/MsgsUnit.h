#pragma once
// MsgsUnit: the tool's one message dialog. Every message shown in a dialog goes through ShowNotice.

#include <QLabel>
#include <string>

#include "ui/Controls.h"

// The message text's look: plain text, word-wrapped and centred, navy in the message font. The
// recovery offer's text looks the same.
void LookAsMessageText(QLabel& label);

class TfrmMessages : public TToolDialog {
 public:
  TfrmMessages();

  // Caption, text (carriage returns end lines) and outer height; shown modally, returns when closed.
  void ShowNotice(const std::string& caption, const std::string& text, int height);

  void SpeedButton1Click();

  // The controls, nested as they are drawn.
  TBevelPanel Panel1{this, Look::Navy, true, 6, true};  // 8-pixel navy frame
  TBevelPanel MainPnl{&Panel1, Look::White};
  QLabel MsgLbl{&MainPnl};
  TBevelPanel Panel2{&MainPnl, Look::White};  // the button strip
  TFlatButton SpeedButton1{&Panel2, QString::fromLatin1(Forms::Messages::ButtonCaption),
                           Look::Font(Forms::Messages::ButtonFont)};

 protected:
  void FormKeyPress(QChar key) override;
  void resizeEvent(QResizeEvent* event) override;
};

extern TfrmMessages* frmMessages;
