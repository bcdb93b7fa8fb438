#pragma once
// UnitImgs: the jumper instructions, shown modally when the technician must fit the PRG and SERV
// jumpers. Closed by "Continue...", by Enter or by the close box, all alike.

#include "ui/Controls.h"

class TfrmImgs : public TToolDialog {
 public:
  TfrmImgs();

  // Shows the window modally; returns when it has been closed, however that happened.
  void ShowModal();
  void SpeedButton1Click();

  TPictureView Image1{this, Forms::Jumpers::Image1};
  TPictureView Image2{this, Forms::Jumpers::Image2};
  // The instructions, top to bottom.
  TStaticText StaticText2{this, Step(0), false, Qt::AlignLeft | Qt::AlignTop};
  TStaticText StaticText1{this, Step(1), false, Qt::AlignLeft | Qt::AlignTop};
  TStaticText StaticText3{this, Step(2), false, Qt::AlignLeft | Qt::AlignTop};
  TStaticText StaticText4{this, Step(3), false, Qt::AlignLeft | Qt::AlignTop};
  TStaticText StaticText5{this, Step(4), false, Qt::AlignLeft | Qt::AlignTop};
  TFlatButton SpeedButton1{this, QString::fromLatin1(Forms::Jumpers::Button.Text),
                           Look::Font(Forms::Jumpers::Button.Font)};

 protected:
  static QString Step(size_t index) { return QString::fromLatin1(Forms::Jumpers::Steps[index].Text); }
  void FormKeyPress(QChar key) override;
};

extern TfrmImgs* frmImgs;
