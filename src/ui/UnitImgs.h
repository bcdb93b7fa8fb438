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

  TPictureView Image1{this, QStringLiteral(":/pictures/board-large.bmp"), true};
  TPictureView Image2{this, QStringLiteral(":/pictures/board-small.bmp"), true};
  TStaticText StaticText2{this, QStringLiteral("Follow next steps:"), false, Qt::AlignLeft | Qt::AlignTop};
  TStaticText StaticText1{this, QStringLiteral("- Turn off the panel"), false, Qt::AlignLeft | Qt::AlignTop};
  TStaticText StaticText3{this, QStringLiteral("- Put on jumpers PRG and SERV"), false,
                          Qt::AlignLeft | Qt::AlignTop};
  TStaticText StaticText4{this, QStringLiteral("- Power on the panel"), false, Qt::AlignLeft | Qt::AlignTop};
  TStaticText StaticText5{this, QStringLiteral("- Click on \"Continue...\" button (press Enter)"), false,
                          Qt::AlignLeft | Qt::AlignTop};
  TFlatButton SpeedButton1{this, QStringLiteral("Continue..."), Look::Arial(19, true)};

 protected:
  void FormKeyPress(QChar key) override;
};

extern TfrmImgs* frmImgs;
