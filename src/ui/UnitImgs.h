#pragma once
// UnitImgs: the jumper instructions, shown modally when the technician must fit the PRG and SERV
// jumpers. Closed by "Continue...", by Enter or by the close box, all alike.

#include "ui/Controls.h"
#include "upgrade/UpgradeTexts.h"

class TfrmImgs : public TToolDialog {
 public:
  TfrmImgs();

  // Shows the window modally; returns when it has been closed, however that happened.
  void ShowModal();
  void SpeedButton1Click();

  TPictureView Image1{this, QStringLiteral(":/pictures/board-large.bmp"), true};
  TPictureView Image2{this, QStringLiteral(":/pictures/board-small.bmp"), true};
  TStaticText StaticText2{this, QString::fromUtf8(JumperInstructionLines[0]), false,
                          Qt::AlignLeft | Qt::AlignTop};
  TStaticText StaticText1{this, QString::fromUtf8(JumperInstructionLines[1]), false,
                          Qt::AlignLeft | Qt::AlignTop};
  TStaticText StaticText3{this, QString::fromUtf8(JumperInstructionLines[2]), false,
                          Qt::AlignLeft | Qt::AlignTop};
  TStaticText StaticText4{this, QString::fromUtf8(JumperInstructionLines[3]), false,
                          Qt::AlignLeft | Qt::AlignTop};
  TStaticText StaticText5{this, QString::fromUtf8(JumperInstructionLines[4]), false,
                          Qt::AlignLeft | Qt::AlignTop};
  TFlatButton SpeedButton1{this, QStringLiteral("Continue..."), Look::Arial(19, true)};

 protected:
  void FormKeyPress(QChar key) override;
};

extern TfrmImgs* frmImgs;
