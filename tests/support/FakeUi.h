#pragma once
// A recording stand-in for the windows: implements the procedures' UI seam, answers every modal
// prompt at once and keeps, in order, what the technician would have seen.

#include <functional>
#include <string>
#include <vector>

#include "protocol/Gauge.h"
#include "upgrade/UpgradeEvents.h"
#include "upgrade/UpgradeUi.h"

// "navy", "red" or "maroon": a status colour in messages and event logs.
const char* ColorName(TStatusColor color);

struct TNotice {
  std::string Caption;
  std::string Text;
  int Height = 0;
  bool operator==(const TNotice&) const = default;
};

class TFakeGauge : public TGauge {
 public:
  int Max() const override { return m_max; }
  int Progress() const override { return m_progress; }
  void SetMax(int max) override;
  void SetProgress(int progress) override;
  void RepaintNow() override { ++Repaints; }

  std::vector<int> ProgressHistory;   // every value set, after clamping
  std::vector<int> RequestedHistory;  // every value set, as the caller passed it
  std::vector<int> MaxHistory;
  int Repaints = 0;

 private:
  int m_max = 100;
  int m_progress = 0;
};

// Tutorial pages as the windows keep them: four flags, the topmost page whose flag is on shows.
struct TFakeTutorial {
  bool Intro = true, Step1 = false, Step3 = false, Strip = true;
  bool Visible = false;
  bool TopAligned = false;  // the last placement was top aligned
  int Placements = 0;
  // "intro", "STEP 3" or "STEP 1": the page in view.
  std::string Page() const { return Intro ? "intro" : Step3 ? "STEP 3" : Step1 ? "STEP 1" : "none"; }
};

// Also the observer of the procedures' events while it lives.
class TFakeUi : public TUpgradeUi, private TUpgradeObserver {
 public:
  TFakeUi();
  ~TFakeUi() override;

  // UI seam.
  std::string PortText() override { return Port; }
  void SetStatusText(const std::string& text) override;
  void SetStatusColor(TStatusColor color) override;
  void RepaintStatus() override { Log("repaint status"); }
  TGauge& Gauge() override { return GaugeValue; }
  void RepaintMainWindow() override { Log("repaint main"); }
  void EnableTimer2() override;
  void ShowJumperInstructions() override;
  bool TutorialVisible() override { return Tutorial.Visible; }
  void ShowTutorial() override;
  void HideTutorial() override;
  void RepaintTutorial() override {}
  void PlaceTutorialBesideMain(bool topAligned) override;
  void TutorialStep1AtStart() override;
  void TutorialStep3() override;
  void TutorialIntro() override;

  // Inputs.
  std::string Port = "1";
  std::function<void(const TNotice&)> OnNotice;  // runs while a notice is "open"
  std::function<void()> OnJumperInstructions;    // runs while the jumper window is "open"
  std::function<void()> OnProcessMessages;       // runs at each event-processing point
  std::function<void()> OnTimer2;                // runs when Timer2 is switched on

  // What was seen.
  std::vector<TNotice> Notices;
  std::vector<EUpgradeStage> Stages;     // as the procedures reported them (not in Events)
  std::vector<TUpgradeEnding> Endings;   // as the procedures reported them (not in Events)
  std::vector<std::string> StatusTexts;  // every text set, in order
  std::vector<std::pair<std::string, TStatusColor>> StatusHistory;  // text with its colour when set
  std::string StatusText = "Click on the arrow to start...";
  TStatusColor StatusColor = TStatusColor::Navy;
  TFakeGauge GaugeValue;
  TFakeTutorial Tutorial;
  std::vector<std::string> TutorialPages;  // page in view after each switch
  int Timer2Enables = 0;
  int JumperInstructionsShown = 0;
  int MessagesProcessed = 0;
  std::vector<std::string> Events;  // everything above, in order

  void Log(const std::string& event) { Events.push_back(event); }
  // The index in Events of the first event equal to text, or -1.
  int IndexOf(const std::string& event) const;

 private:
  void StageBegins(EUpgradeStage stage) override { Stages.push_back(stage); }
  void RunEnds(const TUpgradeEnding& ending) override { Endings.push_back(ending); }
};
