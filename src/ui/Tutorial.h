#pragma once
// Tutorial: the optional side window with a short page for each phase of an upgrade. The upgrade
// procedures switch its pages and place it beside the main window; it has no position of its own.

#include <QLabel>
#include <QWidget>
#include <functional>

#include "forms/TutorialPages.h"
#include "ui/Controls.h"

class TfrmTutorial : public QWidget {
 public:
  TfrmTutorial();

  // The page switches: each sets the flags and repaints the window at once; none shows or hides it.
  void ShowStep1AtStart();
  void ShowStep1ByStart();
  void ShowStep3();
  void ShowIntro();
  const TTutorialPages& Pages() const { return m_pages; }
  // Draws the frame, the pages and the strip at once, before returning.
  void RepaintNow();

  // "Start...": STEP 1, then the focus to the main window.
  void Label2Click();
  // Gives the focus to the main window (program start sets it).
  std::function<void()> OnFocusMain;

  TBevelPanel Panel1{this, Look::Navy, true, 6, true};  // 8-pixel navy frame
  // The pages, stacked from the bottom, and the strip.
  TBevelPanel Help2Pnl{&Panel1, Look::White};  // STEP 1
  TBevelPanel Help4Pnl{&Panel1, Look::White};  // STEP 3
  TBevelPanel Help1Pnl{&Panel1, Look::White};  // intro
  TBevelPanel PnlBottom{&Panel1, Look::White};
  TClickLabel Label2{&PnlBottom, QString::fromLatin1(Forms::Tutorial::StartLabel.Text)};

 private:
  void ApplyPages();
  TTutorialPages m_pages;
};

extern TfrmTutorial* frmTutorial;
