/*
 * Records what the procedures do to the UI and answers at once, so an upgrade runs without
 * windows. Most calls update a state field and add a line to Events; some also keep a history, so
 * a test can check the last state or the order of things. The constructor installs the object as
 * observer, notice handler and message pump, and the destructor sets all three to null. The test's
 * callbacks run last, when the call is already recorded.
 */
#include "FakeUi.h"

#include <algorithm>

#include "hooks/AppHooks.h"

void TFakeGauge::SetMax(int max) {
  // A negative maximum becomes 0, and progress is pulled down with it: at 80 of 100, SetMax(50)
  // leaves 50, without an entry in ProgressHistory.
  m_max = std::max(0, max);
  m_progress = std::min(m_progress, m_max);
  MaxHistory.push_back(m_max);
}

void TFakeGauge::SetProgress(int progress) {
  RequestedHistory.push_back(progress);
  m_progress = std::clamp(progress, 0, m_max);
  ProgressHistory.push_back(m_progress);
}

const char* ColorName(TStatusColor color) {
  switch (color) {
    case TStatusColor::Navy:
      return "navy";
    case TStatusColor::Red:
      return "red";
    case TStatusColor::Maroon:
      return "maroon";
  }
  return "?";
}

TFakeUi::TFakeUi() {
  SetUpgradeObserver(this);
  SetNoticeHandler([this](const std::string& caption, const std::string& text, int32_t height) {
    // OnNotice gets this local copy, so a callback that raises another notice may grow Notices
    // without losing its argument.
    const TNotice notice{caption, text, height};
    Notices.push_back(notice);
    Log("notice " + caption + ": " + text);
    if (OnNotice) OnNotice(notice);
  });
  SetMessagePump([this] {
    ++MessagesProcessed;
    if (OnProcessMessages) OnProcessMessages();
  });
}

TFakeUi::~TFakeUi() {
  // The handlers capture this, so they must go before the object does.
  SetUpgradeObserver(nullptr);
  SetNoticeHandler(nullptr);
  SetMessagePump(nullptr);
}

void TFakeUi::SetStatusText(const std::string& text) {
  StatusText = text;
  StatusTexts.push_back(text);
  // Pairs the text with the colour in force now; a colour set afterwards does not change the
  // entry.
  StatusHistory.emplace_back(text, StatusColor);
  Log("status " + text);
}

void TFakeUi::SetStatusColor(TStatusColor color) {
  StatusColor = color;
  Log(std::string("colour ") + ColorName(color));
}

void TFakeUi::EnableTimer2() {
  ++Timer2Enables;
  Log("timer2");
  if (OnTimer2) OnTimer2();
}

void TFakeUi::ShowJumperInstructions() {
  ++JumperInstructionsShown;
  Log("jumper instructions");
  if (OnJumperInstructions) OnJumperInstructions();
}

void TFakeUi::ShowTutorial() {
  Tutorial.Visible = true;
  Log("tutorial shown");
}

void TFakeUi::HideTutorial() {
  Tutorial.Visible = false;
  Log("tutorial hidden");
}

void TFakeUi::PlaceTutorialBesideMain(bool topAligned) {
  Tutorial.TopAligned = topAligned;
  ++Tutorial.Placements;
  Log(topAligned ? "tutorial placed top aligned" : "tutorial placed");
}

void TFakeUi::TutorialStep1AtStart() {
  Tutorial.Intro = false;
  Tutorial.Step1 = true;
  Tutorial.Step3 = false;
  Tutorial.Strip = false;
  TutorialPages.push_back(Tutorial.Page());
  Log("tutorial STEP 1");
}

void TFakeUi::TutorialStep3() {
  // Intro stays as it is, and Page() tests it first, so STEP 3 comes into view only with Intro
  // off.
  Tutorial.Step3 = true;
  TutorialPages.push_back(Tutorial.Page());
  Log("tutorial STEP 3");
}

void TFakeUi::TutorialIntro() {
  Tutorial.Intro = true;
  Tutorial.Step1 = false;
  Tutorial.Step3 = false;
  Tutorial.Strip = true;
  TutorialPages.push_back(Tutorial.Page());
  Log("tutorial intro");
}

int TFakeUi::IndexOf(const std::string& event) const {
  const auto it = std::find(Events.begin(), Events.end(), event);
  return it == Events.end() ? -1 : static_cast<int>(it - Events.begin());
}
