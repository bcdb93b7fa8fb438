// The terminal program's texts and command line, in process.

#include <gtest/gtest.h>

#include "cli/CliOptions.h"
#include "cli/PanelRuns.h"
#include "cli/TerminalUi.h"

// The bar has 30 cells and fills by whole cells: 45 percent is 13.5 cells and shows 13, 3 percent
// shows none. Above 100 the bar stays full while the number is printed as given. Bar, number and
// spacing take 39 columns, so at width 40 no character of the status fits.
TEST(CliText, ProgressLineShowsBarPercentAndStatusWithinTheWidth) {
  const struct {
    std::string Label;
    int Percent;
    std::string Status;
    int Width;
    std::string Line;
  } cases[] = {
      {"", 0, "", 80, "[------------------------------]   0%  "},
      {"", 45, "Downloading file...", 80, "[#############-----------------]  45%  Downloading file..."},
      {"", 100, "Factory defaults...", 80, "[##############################] 100%  Factory defaults..."},
      {"COM12", 3, "Downloading Kernel...", 80,
       "COM12  [------------------------------]   3%  Downloading Kernel..."},
      // Never as wide as the terminal: a line that wrapped would break the redrawing.
      {"", 50, "Downloading EEprom code...", 40, "[###############---------------]  50%  "},
      {"", 150, "", 80, "[##############################] 150%  "},
  };
  for (const auto& line : cases) {
    EXPECT_EQ(ProgressLine(line.Label, line.Percent, line.Status, line.Width), line.Line);
    EXPECT_LT(static_cast<int>(ProgressLine(line.Label, line.Percent, line.Status, line.Width).size()),
              line.Width);
  }
}

TEST(CliText, WindowsLineBreaksBecomeLineFeeds) {
  // Each carriage return becomes a line feed of its own, so a doubled one keeps its empty line.
  EXPECT_EQ(TerminalText("a\r\rb"), "a\n\nb");
  // A target without a device path is named by its COM number, one with a path by the path. The
  // detail follows a colon, and an empty detail leaves no colon behind.
  EXPECT_EQ(ResultLine({2, {}}, {EUpgradeOutcome::TransferFailed, "Writing error"}),
            "COM2: link, kernel or flash failure: Writing error");
  EXPECT_EQ(ResultLine({0, "/dev/ttyUSB0"}, {EUpgradeOutcome::Upgraded, ""}), "/dev/ttyUSB0: upgraded");
}

// 130 follows the shell's convention for a program ended by SIGINT: 128 plus signal number 2.
TEST(CliText, EveryOutcomeHasItsOwnExitCode) {
  const std::pair<EUpgradeOutcome, int> codes[] = {
      {EUpgradeOutcome::Upgraded, 0},
      {EUpgradeOutcome::NoReport, 1},
      {EUpgradeOutcome::PortNotOpened, 3},
      {EUpgradeOutcome::PanelNotIdentified, 4},
      {EUpgradeOutcome::TransferFailed, 5},
      {EUpgradeOutcome::ConfigurationFailed, 6},
      {EUpgradeOutcome::PanelDidNotComeBack, 7},
      {EUpgradeOutcome::Interrupted, 130},
  };
  for (const auto& [outcome, code] : codes) EXPECT_EQ(ExitCodeOf(outcome), code) << OutcomeName(outcome);
}

TEST(CliOptionsParse, PortsDevicesAndFlagsInEveryForm) {
  const TCliOptions options = ParseCliOptions({"-p", "3", "--port=1,2", "--port", "64", "-d", "/dev/ttyUSB0",
                                               "--device=/dev/ttyACM0", "-y", "--record", "a"});
  ASSERT_EQ(options.Error, "");
  // Targets keep the order of the command line, across both options and inside a list. A COM port
  // has an empty path, a device has number 0.
  EXPECT_EQ(options.Targets,
            (std::vector<TCliTarget>{
                {3, {}}, {1, {}}, {2, {}}, {64, {}}, {0, "/dev/ttyUSB0"}, {0, "/dev/ttyACM0"}}));
  EXPECT_TRUE(options.Yes);
  EXPECT_EQ(options.RecordFiles, std::vector<std::string>{"a"});
  // Asking for help does not excuse a wrong argument that follows it.
  EXPECT_TRUE(ParseCliOptions({"--help", "--bogus-after-help-is-still-checked"}).Error != "");
  EXPECT_TRUE(ParseCliOptions({"-h"}).Help);
  EXPECT_EQ(ParseCliOptions({"-h"}).Error, "");  // no port needed for the help
  // Refused from here on: the empty number after a comma, a signed number, an empty file name, and
  // the same device given twice.
  EXPECT_NE(ParseCliOptions({"--port", "1,"}).Error, "");
  EXPECT_NE(ParseCliOptions({"--port", "+1"}).Error, "");
  EXPECT_NE(ParseCliOptions({"--record="}).Error, "");
  EXPECT_NE(ParseCliOptions({"--device", "/dev/x", "--device", "/dev/x"}).Error, "");
}

// The caption does not decide: "Warning!" stands over a jumper prompt, which needs the technician,
// and over a port that cannot be opened, which does not.
TEST(CliText, OnlyTheJumperInstructionsNeedTheTechnicianWhenTheTerminalIsGone) {
  const struct {
    const char* Caption;
    const char* Text;
    bool Needs;
  } prompts[] = {
      {"", JumperInstructionsText, true},
      {"Warning!", "Put on SERV jumper before proceeding...", true},
      {"", "Remove program jumper (PRG)...", true},
      {"Error!", "Writing error", false},
      {"Warning!", "Cannot open serial port!", false},
      {"Firmware upgrade completed", "Panel upgraded from version 2.05 to version 2.11.\r\r", false},
  };
  for (const auto& prompt : prompts)
    EXPECT_EQ(NeedsTheTechnician(prompt.Caption, prompt.Text), prompt.Needs) << prompt.Text;
  EXPECT_EQ(TerminalLostNote(JumperInstructionsText),
            "the terminal was lost; the run ended at a prompt that needs the technician: Follow next steps:");
}
