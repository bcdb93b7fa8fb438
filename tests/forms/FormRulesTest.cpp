// The windows' toolkit-free rules and description: the port field, the gauge's text, Timer2's
// switch, the order of start, close and quit requests, the message dialog's layout, the recovery
// offer's layout and keys, and the tutorial's areas and place.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "forms/FormRules.h"

using namespace Forms;

TEST(PortField, ClampsAsTheFieldChanges) {
  // Text is what stands in the field, After what it becomes; where both are alike the text is left
  // as typed. A number in range may still be rewritten: "064" comes back as "64", while "+7" keeps
  // its sign.
  const struct {
    const char* Text;
    const char* After;
  } rows[] = {
      {"0", "1"},    {"1", "1"},
      {"64", "64"},  {"65", "64"},
      {"99", "64"},  {"100", "64"},
      {"064", "64"}, {"-3", "1"},
      {"+7", "+7"},  {"+65", "64"},
      {"", ""},      {"abc", "abc"},
      {"1a", "1a"},  {"99999999999", "99999999999"},  // out of int32 range: does not read as a number
  };
  for (const auto& row : rows) EXPECT_EQ(ClampPortText(row.Text), row.After) << row.Text;
}

TEST(PortField, TakesDigitsAndEditingCharactersOnly) {
  for (char32_t c = U'0'; c <= U'9'; ++c) EXPECT_TRUE(PortFieldTakes(c));
  for (char32_t c : {char32_t{8}, char32_t{1}, char32_t{22}, char32_t{26}})
    EXPECT_TRUE(PortFieldTakes(c)) << int(c);
  // The signs are refused as keys although ClampPortText can read them: a text may hold "-3" or
  // "+65" all the same, and the clamp has to cope with it.
  for (char32_t c : {U'a', U'Z', U'-', U'+', U' ', U'.', char32_t{0x7F}, U'\u00e9'})
    EXPECT_FALSE(PortFieldTakes(c)) << int(c);
}

TEST(Gauge, ShowsTheWholePercentageRoundedDown) {
  // Rounding down keeps 100% for the very end: 57343 of 57344 is 99.998 percent and shows 99. A
  // Max of 0 gives 0 instead of a division by zero. In the last row Progress times 100 does not
  // fit into 32 bits, so the calculation needs a wider type.
  const struct {
    int Progress, Max, Percent;
  } rows[] = {{0, 100, 0},
              {1, 3, 33},
              {2, 3, 66},
              {3, 3, 100},
              {5, 0, 0},
              {57343, 57344, 99},
              {2147483647, 2147483647, 100}};
  for (const auto& row : rows) {
    EXPECT_EQ(GaugePercent(row.Progress, row.Max), row.Percent) << row.Progress << "/" << row.Max;
    EXPECT_EQ(GaugeText(row.Progress, row.Max), std::to_string(row.Percent) + "%");
  }
}

TEST(Timer2, SwitchingOnWhileOnDoesNotRestart) {
  TTimer2Switch timer;
  EXPECT_FALSE(timer.On());
  // SwitchOn returns true only for the step from off to on. The second call returns false and
  // leaves the timer on, and after SwitchOff the next one counts as a step again.
  EXPECT_TRUE(timer.SwitchOn());
  EXPECT_FALSE(timer.SwitchOn());
  EXPECT_TRUE(timer.On());
  timer.SwitchOff();
  EXPECT_TRUE(timer.SwitchOn());
}

TEST(StartOrder, OneRunAtATimeCloseAndQuitWaitForIt) {
  TStartOrder order;
  std::vector<std::string> seen;
  order.Close = [&] { seen.push_back("close"); };
  order.Quit = [&] { seen.push_back("quit"); };
  int runs = 0;
  order.Run = [&] {
    ++runs;
    seen.push_back("run");
    EXPECT_TRUE(order.Running());
    // Dropped, not queued: runs is still 1 after the outer request has returned. Carried out at
    // once, it would nest without end.
    order.Request();  // a second start during the run is dropped
    // Asking is not without effect: a refusal during a run is remembered, and the order calls
    // Close itself when the run is over. Hence the "close" after "run" below.
    EXPECT_FALSE(order.MayClose());
  };
  order.Request();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"run", "close"}));  // the close asked for during the run
  EXPECT_FALSE(order.Running());
  EXPECT_TRUE(order.MayClose());

  // A quit during a run waits for it, and then nothing starts any more.
  seen.clear();
  // Replaces the first action, so this run asks for a quit and not for a close.
  order.Run = [&] {
    seen.push_back("run");
    order.QuitWhenIdle();
    // Checked within the run: the last entry is still "run", so neither Close nor Quit has been
    // called yet.
    EXPECT_TRUE(seen.back() == "run");
  };
  order.Request();
  // The quit brings its own close first, although no close was asked for during this run.
  EXPECT_EQ(seen, (std::vector<std::string>{"run", "close", "quit"}));
  order.Request();
  // Still the three entries from before: the request after the quit ran nothing.
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_TRUE(order.QuitPending());
}

TEST(MessageDialog, LayoutAtStartAndAfterANewHeight) {
  const TMessageLayout start = LayoutMessageDialog(Messages::ClientWidth, Messages::ClientHeight);
  // A frame of 8 on each side leaves 357 - 16 = 341 by 96 - 16 = 80. The strip takes the lower 26
  // of that, so the text gets 54. Each area is given relative to the one that holds it, which is
  // why MsgLbl starts at 0, 0.
  EXPECT_EQ(start.Panel1, (TRect{0, 0, 357, 96}));
  EXPECT_EQ(start.MainPnl, (TRect{8, 8, 341, 80}));
  EXPECT_EQ(start.MsgLbl, (TRect{0, 0, 341, 54}));
  EXPECT_EQ(start.Panel2, (TRect{0, 54, 341, 26}));
  EXPECT_EQ(start.Button, (TRect{140, 3, 61, 21}));
  // Taller: the text grows, the strip keeps its 26 pixels and the button its place in it.
  const TMessageLayout tall = LayoutMessageDialog(357, 253);
  // 253 - 16 - 26 = 211 for the text; the strip begins where the text ends.
  EXPECT_EQ(tall.MsgLbl, (TRect{0, 0, 341, 211}));
  EXPECT_EQ(tall.Panel2, (TRect{0, 211, 341, 26}));
  EXPECT_EQ(tall.Button, start.Button);
  // Smaller than its frame: nothing goes negative.
  const TMessageLayout tiny = LayoutMessageDialog(10, 10);
  // 10 - 16 would be -6; the width stops at 0.
  EXPECT_EQ(tiny.MainPnl.Width, 0);
  EXPECT_EQ(tiny.MsgLbl.Height, 0);
}

TEST(MessageDialog, CarriageReturnsBecomeTheToolkitsLineBreaks) {
  // Each carriage return is replaced on its own, so two in a row give an empty line between the
  // texts.
  EXPECT_EQ(MessageText("a\r\rb\r", "\n"), "a\n\nb\n");
  EXPECT_EQ(MessageText("a\rb", "\r\n"), "a\r\nb");
  EXPECT_EQ(MessageText("", "\n"), "");
}

TEST(RecoveryOffer, LaysTwoButtonsSideBySideCentredInTheMessageDialogsStrip) {
  const TRecoveryLayout layout = LayoutRecoveryDialog();
  // The same frame and strip as in the message dialog, in a taller window: 263 - 16 = 247, less 26
  // for the strip is 221.
  EXPECT_EQ(layout.Panel1, (TRect{0, 0, 357, 263}));
  EXPECT_EQ(layout.MainPnl, (TRect{8, 8, 341, 247}));
  EXPECT_EQ(layout.MsgLbl, (TRect{0, 0, 341, 221}));
  EXPECT_EQ(layout.Panel2, (TRect{0, 221, 341, 26}));
  EXPECT_EQ(layout.AcceptButton.Top, layout.DeclineButton.Top);
  EXPECT_EQ(layout.AcceptButton.Height, Messages::Button.Height);
  EXPECT_LT(layout.AcceptButton.Right(), layout.DeclineButton.Left) << "accept left, decline right, apart";
  // The gap left of accept equals the gap right of decline, so the pair is centred whatever the
  // widths of the buttons.
  EXPECT_EQ(layout.AcceptButton.Left, layout.Panel2.Width - layout.DeclineButton.Right()) << "centred";
  EXPECT_LE(layout.AcceptButton.Bottom(), layout.Panel2.Height);
}

TEST(RecoveryOffer, OnlyAPressOfAcceptRecoversEnterAndSpacePressTheFocusedButtonEscapeDeclines) {
  using enum ERecoveryButton;
  const struct {
    char32_t Key;
    ERecoveryButton Focused;
    // No value means that the key presses neither button. A line feed counts among these keys;
    // Enter arrives as a carriage return.
    std::optional<ERecoveryButton> Pressed;
  } rows[] = {
      {U'\r', Decline, Decline}, {U'\r', Accept, Accept},  {U' ', Decline, Decline}, {U' ', Accept, Accept},
      {0x1B, Accept, Decline},   {0x1B, Decline, Decline}, {U'r', Decline, {}},      {U'y', Accept, {}},
      {U'\n', Decline, {}},      {U'\t', Accept, {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RecoveryKeyPress(row.Key, row.Focused), row.Pressed)
        << int(row.Key) << " with " << (row.Focused == Accept ? "accept" : "decline") << " focused";
  }
}

TEST(Tutorial, PagesStripAndPlaceBesideTheMainWindow) {
  // The flag says whether the strip is there. With it the page is 245 high and ends at 8 + 245 =
  // 253, where the strip begins; without it the page takes over the strip's 30 and is 275 high.
  EXPECT_EQ(TutorialPageArea(true), (TRect{8, 8, 196, 245}));
  EXPECT_EQ(TutorialPageArea(false), (TRect{8, 8, 196, 275}));
  EXPECT_EQ(TutorialStripArea(), (TRect{8, 253, 196, 30}));
  // STEP 1's last line is whole only without the strip.
  const Tutorial::TPageText& last = Tutorial::Texts[6];
  // The index 6 holds only as long as the order of Texts does. This stops the test when another
  // text has moved there, before its numbers are compared.
  ASSERT_STREQ(last.Name, "Help2_4Lbl");
  // 269 lies between the two page heights: within 275, but beyond the 245 left above the strip.
  EXPECT_EQ(last.Top + last.Height, 269);
  EXPECT_LE(last.Top + last.Height, TutorialPageArea(false).Height);
  EXPECT_GT(last.Top + last.Height, TutorialPageArea(true).Height);

  const TRect main{100, 50, 248, 172};
  // The tutorial starts at the main window's right edge, 100 + 248 = 348. Its top is the main
  // window's 50 when aligned, else the 7 passed in.
  EXPECT_EQ(TutorialBesideMain(main, 7, true), (TPoint{348, 50}));
  EXPECT_EQ(TutorialBesideMain(main, 7, false), (TPoint{348, 7}));
}

TEST(Description, SizesAddUpAndNoPageIsCalledStep2) {
  EXPECT_EQ(Tutorial::InteriorWidth + 2 * Tutorial::FrameWidth, Tutorial::ClientWidth);
  EXPECT_EQ(Tutorial::InteriorHeight + 2 * Tutorial::FrameWidth, Tutorial::ClientHeight);
  for (const auto& text : Tutorial::Texts)
    EXPECT_EQ(std::string(text.Text).find("STEP 2"), std::string::npos);
  // The arrow overlaps the lower 13 rows of the gauge.
  EXPECT_EQ(Main::Gauge.Bottom() - Main::Image2.Top, 13);
  // Wrapped in std::string so that the characters are compared; two plain pointers would be
  // compared by address.
  EXPECT_EQ(Main::Label1.Text, std::string("Click on the arrow to start..."));
}
