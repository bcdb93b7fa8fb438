// The tutorial's page flags without any window: each switch, and the sequences of the upgrade flows.

#include <gtest/gtest.h>

#include "forms/TutorialPages.h"

namespace {
TTutorialPages Flags(bool help1, bool help2, bool help4, bool bottom) {
  TTutorialPages pages;
  pages.Help1 = help1;
  pages.Help2 = help2;
  pages.Help4 = help4;
  pages.Bottom = bottom;
  return pages;
}

}  // namespace

// GoogleTest finds it next to the type.
void PrintTo(const TTutorialPages& pages, std::ostream* os) {
  *os << "{Help1Pnl " << pages.Help1 << ", Help2Pnl " << pages.Help2 << ", Help4Pnl " << pages.Help4
      << ", PnlBottom " << pages.Bottom << "}";
}

namespace {
const TTutorialPages Intro = Flags(true, false, false, true);
const TTutorialPages Step1 = Flags(false, true, false, false);
const TTutorialPages Step3 = Flags(false, true, true, false);
const TTutorialPages IntroOverStep3 = Flags(true, false, true, true);  // STEP 3 after Timer2's intro
const TTutorialPages Nothing = Flags(false, false, false, false);
const TTutorialPages Everything = Flags(true, true, true, true);
}  // namespace

TEST(TutorialPages, StartsOnTheIntroWithTheStartStrip) {
  const TTutorialPages pages;
  EXPECT_EQ(pages, Intro);
  EXPECT_EQ(pages.Shown(), TTutorialPage::Intro);
}

TEST(TutorialPages, EachSwitchSetsItsFlagsAndLeavesTheOthers) {
  using TSwitch = void (TTutorialPages::*)();
  const struct {
    const char* Name;
    TSwitch Switch;
    TTutorialPages Before, After;
  } rows[] = {
      {"STEP 1 at start, from intro", &TTutorialPages::Step1AtStart, Intro, Step1},
      {"STEP 1 at start, from STEP 3", &TTutorialPages::Step1AtStart, Step3, Step1},
      {"STEP 1 at start, from all on", &TTutorialPages::Step1AtStart, Everything, Step1},
      {"STEP 1 by Start, from intro", &TTutorialPages::Step1ByStart, Intro, Step1},
      {"STEP 1 by Start keeps STEP 3", &TTutorialPages::Step1ByStart, IntroOverStep3, Step3},
      {"STEP 1 by Start, from all on", &TTutorialPages::Step1ByStart, Everything,
       Flags(false, true, true, false)},
      {"STEP 3, from STEP 1", &TTutorialPages::Step3, Step1, Step3},
      {"STEP 3, from intro", &TTutorialPages::Step3, Intro, IntroOverStep3},
      {"STEP 3, from nothing", &TTutorialPages::Step3, Nothing, Flags(false, false, true, false)},
      {"intro, from STEP 3", &TTutorialPages::Intro, Step3, Intro},
      {"intro, from all on", &TTutorialPages::Intro, Everything, Intro},
      {"intro, from nothing", &TTutorialPages::Intro, Nothing, Intro},
  };
  for (const auto& row : rows) {
    TTutorialPages pages = row.Before;
    (pages.*row.Switch)();
    EXPECT_EQ(pages, row.After) << row.Name;
  }
}

TEST(TutorialPages, TheTopmostPageWhoseFlagIsOnShows) {
  const struct {
    TTutorialPages Pages;
    TTutorialPage Shown;
  } rows[] = {
      {Intro, TTutorialPage::Intro},      {Step1, TTutorialPage::Step1},
      {Step3, TTutorialPage::Step3},      {IntroOverStep3, TTutorialPage::Intro},
      {Everything, TTutorialPage::Intro}, {Flags(false, false, true, false), TTutorialPage::Step3},
      {Nothing, TTutorialPage::None},
  };
  for (const auto& row : rows) EXPECT_EQ(row.Pages.Shown(), row.Shown) << ::testing::PrintToString(row.Pages);
}

TEST(TutorialPages, FollowTheUpgradeFlows) {
  // A boot-loader upgrade from start to completion.
  TTutorialPages pages;
  pages.Step1AtStart();
  EXPECT_EQ(pages.Shown(), TTutorialPage::Step1);
  pages.Step3();  // after the jumper instructions
  EXPECT_EQ(pages.Shown(), TTutorialPage::Step3);
  pages.Step3();  // after "Remove program jumper (PRG)..."
  EXPECT_EQ(pages, Step3);
  pages.Intro();  // completed
  EXPECT_EQ(pages, Intro);

  // "Start..." on the intro page, then an upgrade.
  pages.Step1ByStart();
  EXPECT_EQ(pages, Step1);
  pages.Step1AtStart();
  EXPECT_EQ(pages, Step1);
}

TEST(TutorialPages, Timer2OfAnEarlierRunFiringDuringANewOne) {
  TTutorialPages pages;
  pages.Step1AtStart();  // the new run starts
  pages.Intro();         // Timer2 of the earlier run fires
  pages.Step3();         // the run reaches STEP 3: turned on under the intro page
  EXPECT_EQ(pages, IntroOverStep3);
  EXPECT_EQ(pages.Shown(), TTutorialPage::Intro) << "the intro page and its strip stay in view";
  pages.Step1ByStart();  // "Start..." is still there to click
  EXPECT_EQ(pages, Step3);
  EXPECT_EQ(pages.Shown(), TTutorialPage::Step3) << "STEP 3 lies above STEP 1";
}
