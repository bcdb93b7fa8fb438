// The link between the parent of several panels and its children: every event comes back whole,
// field for field, whatever its texts hold, and its framing is one line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/PanelLink.h"

namespace {

// Texts that the framing must carry: the panel's carriage returns, tabs and line feeds, escapes
// that are not escapes, a backslash at the very end, nothing at all.
const std::string AwkwardTexts[] = {
    "Downloading file...",
    "Remove program jumper (PRG)...",
    "Follow next steps:\r- Turn off the panel\r- Power on the panel",
    "a\ttab and\na line feed",
    "a backslash \\ and a written \\t and \\n",
    "ends with a backslash\\",
    "",
};

std::vector<std::string> FieldsOf(const std::string& event) {
  EXPECT_FALSE(event.empty());
  EXPECT_EQ(event.back(), '\n') << event;
  EXPECT_EQ(event.find('\n'), event.size() - 1) << "one line per event: " << event;
  return EventFields(event.substr(0, event.size() - 1));
}

}  // namespace

TEST(PanelLink, EveryEventComesBackFieldForField) {
  for (const std::string& text : AwkwardTexts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FieldsOf(StatusEvent(text)), (std::vector<std::string>{"S", text}));
    EXPECT_EQ(FieldsOf(WarningEvent(text)), (std::vector<std::string>{"W", text}));
    EXPECT_EQ(FieldsOf(PromptEvent("Warning!", text, true)),
              (std::vector<std::string>{"N", "Warning!", text, "1"}));
    EXPECT_EQ(FieldsOf(PromptEvent(text, "Upgrade complete", false)),
              (std::vector<std::string>{"N", text, "Upgrade complete", "0"}));
    EXPECT_EQ(FieldsOf(DoneEvent(EUpgradeOutcome::TransferFailed, text)),
              (std::vector<std::string>{"D", "transfer-failed", text}));
  }
  EXPECT_EQ(FieldsOf(PercentEvent(45)), (std::vector<std::string>{"G", "45"}));
}

TEST(PanelLink, EscapesAreWrittenAsTheParentReadsThem) {
  EXPECT_EQ(StatusEvent("a\tb\\c\rd\ne"), "S\ta\\tb\\\\c\\rd\\ne\n");
  EXPECT_EQ(PromptEvent("", "Press\r", true), "N\t\tPress\\r\t1\n");
  EXPECT_EQ(AnswerLine(false), "\n");
  EXPECT_EQ(AnswerLine(true), "H\n");
  EXPECT_TRUE(AnswerSaysTerminalLost("H"));
  EXPECT_FALSE(AnswerSaysTerminalLost(""));
}

TEST(PanelLink, EveryOutcomeIsNamedAndReadBack) {
  for (const EUpgradeOutcome outcome :
       {EUpgradeOutcome::Upgraded, EUpgradeOutcome::PortNotOpened, EUpgradeOutcome::PanelNotIdentified,
        EUpgradeOutcome::TransferFailed, EUpgradeOutcome::ConfigurationFailed,
        EUpgradeOutcome::PanelDidNotComeBack, EUpgradeOutcome::Interrupted, EUpgradeOutcome::Error}) {
    const std::vector<std::string> fields = FieldsOf(DoneEvent(outcome, "why"));
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(OutcomeFromName(fields[1]), outcome) << fields[1];
  }
  // A child that dies mid-line, or a name no outcome has: no report.
  EXPECT_EQ(OutcomeFromName("upgr"), EUpgradeOutcome::NoReport);
  EXPECT_EQ(OutcomeFromName(""), EUpgradeOutcome::NoReport);
}
