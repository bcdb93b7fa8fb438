#pragma once
// What the upgrade procedures need of the windows: the one arrow up from the procedures to the UI.
// The Qt main window implements it; tests implement it with a recording fake that answers modal
// prompts at once. Messages (ShowNotice) and event processing (ProcessMessages) go through the
// application hooks of hooks/AppHooks.h; the run's stages and ending, as typed events, go to the
// observer of upgrade/UpgradeEvents.h.

#include <string>

#include "protocol/Gauge.h"

enum class TStatusColor { Navy, Red, Maroon };

class TUpgradeUi {
 public:
  virtual ~TUpgradeUi() = default;

  // Main window.
  virtual std::string PortText() = 0;                       // Edit1's text as typed
  virtual void SetStatusText(const std::string& text) = 0;  // Label1
  virtual void SetStatusColor(TStatusColor color) = 0;
  virtual void RepaintStatus() = 0;  // Label1 redrawn at once
  virtual TGauge& Gauge() = 0;
  virtual void RepaintMainWindow() = 0;  // every pending part redrawn at once
  virtual void EnableTimer2() = 0;       // does not restart a running Timer2

  // Jumper instructions: shown modally; returns when closed, however it was closed.
  virtual void ShowJumperInstructions() = 0;

  // Tutorial window.
  virtual bool TutorialVisible() = 0;
  virtual void ShowTutorial() = 0;
  virtual void HideTutorial() = 0;
  virtual void RepaintTutorial() = 0;
  // Left edge at the main window's left plus its outer width; top aligned with it when asked.
  virtual void PlaceTutorialBesideMain(bool topAligned) = 0;
  // Page switches; each repaints the tutorial at once and neither shows nor hides it.
  virtual void TutorialStep1AtStart() = 0;
  virtual void TutorialStep3() = 0;
  virtual void TutorialIntro() = 0;
};
