#pragma once
// The tutorial's page flags, without widgets. The pages are stacked, from the bottom: STEP 1
// (Help2Pnl), STEP 3 (Help4Pnl), intro (Help1Pnl); the window shows the topmost page whose flag is
// on. The bottom strip with "Start..." (PnlBottom) has a flag of its own.

enum class TTutorialPage { None, Step1, Step3, Intro };

class TTutorialPages {
 public:
  bool Help1 = true;   // intro
  bool Help2 = false;  // STEP 1
  bool Help4 = false;  // STEP 3
  bool Bottom = true;  // the "Start..." strip

  // The switches of an upgrade and of the "Start..." label.
  void Step1AtStart();  // intro off, STEP 1 on, STEP 3 off, strip off
  void Step1ByStart();  // intro off, STEP 1 on, strip off; STEP 3 unchanged
  void Step3();         // STEP 3 on; the rest unchanged
  void Intro();         // intro on, STEP 1 off, STEP 3 off, strip on

  // The page in view: the topmost one whose flag is on.
  TTutorialPage Shown() const;

  bool operator==(const TTutorialPages&) const = default;
};
