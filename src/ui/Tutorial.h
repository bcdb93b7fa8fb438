#pragma once
// Tutorial: the optional side window with a short page for each phase of an upgrade. The upgrade
// procedures switch its pages and place it beside the main window; it has no position of its own.

#include <QLabel>
#include <QWidget>
#include "forms/FormHandlers.h"
#include "ui/Controls.h"

// The page switches, "Start..." (Label2Click) and OnFocusMain are the handlers' (Forms::TTutorialHandlers).
class TfrmTutorial : public QWidget, public Forms::TTutorialHandlers {
 public:
  TfrmTutorial();

  // Draws the frame, the pages and the strip at once, before returning.
  void RepaintNow();

  TBevelPanel Panel1{this, Look::Navy, true, 6, true};  // 8-pixel navy frame
  // The pages, stacked from the bottom, and the strip.
  TBevelPanel Help2Pnl{&Panel1, Look::White};  // STEP 1
  TBevelPanel Help4Pnl{&Panel1, Look::White};  // STEP 3
  TBevelPanel Help1Pnl{&Panel1, Look::White};  // intro
  TBevelPanel PnlBottom{&Panel1, Look::White};
  TClickLabel Label2{&PnlBottom, QString::fromLatin1(Forms::Tutorial::StartLabel.Text)};

 protected:
  void ApplyPages() override;
};

extern TfrmTutorial* frmTutorial;
