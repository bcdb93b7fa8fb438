// uze-upgrade-cli --history in process: the table's cells and widths, and its command line.

#include <gtest/gtest.h>

#include <sstream>

#include "cli/CliOptions.h"
#include "cli/HistoryCommand.h"

namespace {

THistoryTime At(const char* text) {
  const auto time = ParseHistoryTime(text);
  EXPECT_TRUE(time.has_value()) << text;
  return time.value_or(THistoryTime{});
}

TAttempt Ended(const char* start, int com, const char* model, const char* before, const char* after,
               const char* outcome, double seconds) {
  TAttempt attempt;
  attempt.Started = attempt.Ended = true;
  attempt.Start = At(start);
  attempt.Com = com;
  attempt.Model = model;
  attempt.VersionBefore = before;
  attempt.VersionAfter = after;
  attempt.Outcome = outcome;
  attempt.Seconds = seconds;
  return attempt;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(CliHistoryText, OneLinePerAttemptUnderItsHeading) {
  TAttempt verified = Ended("2026-12-15T11:51:37.766Z", 1, "UZE32", "2.05", "2.11", "upgraded", 5.017);
  verified.Verified = true;
  verified.VerifiedBytes = 3210;
  TAttempt never;
  never.Started = true;
  never.Start = At("2026-12-15T12:30:00.000Z");
  never.Com = 12;
  TAttempt byPath = Ended("2026-12-15T12:00:59.500Z", 0, "UZER2", "2.05", "", "transfer-failed", 62.4);
  byPath.Com.reset();
  byPath.Device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0";
  byPath.RealPath = "/dev/ttyUSB1";
  TAttempt recovered = Ended("2026-12-15T12:40:00.000Z", 12, "UZE32", "", "2.11", "upgraded", 30.2);
  recovered.RecoveryModel = "UZE32";
  const std::string table = HistoryTable({recovered, never, byPath, verified}, true);
  EXPECT_EQ(table,
            "When              Port     Model  Version       Outcome          Took  Verified\n"
            "2026-12-15 12:40  COM12    UZE32  ? -> 2.11     recovered        0:30  no\n"
            "2026-12-15 12:30  COM12    -      -             never ended      -     no\n"
            "2026-12-15 12:00  ttyUSB1  UZER2  2.05 -> ?     transfer-failed  1:02  no\n"
            "2026-12-15 11:51  COM1     UZE32  2.05 -> 2.11  upgraded         0:05  yes\n");
  // Hours and minutes from an hour on.
  const struct {
    double Seconds;
    const char* Took;
  } times[] = {
      {0.4, "0:00"},       {59.5, "1:00"}, {3599.4, "59:59"}, {3600, "1h00"}, {36000 + 59 * 60, "10h59"},
      {100 * 3600, ">99h"}};
  for (const auto& time : times) {
    verified.Seconds = time.Seconds;
    EXPECT_NE(HistoryTable({verified}, true).find(std::string("  ") + time.Took + "  yes\n"),
              std::string::npos)
        << HistoryTable({verified}, true);
  }
}

TEST(CliHistoryText, FitsAnEightyColumnTerminalWhateverTheCells) {
  // The widest cells there are: the longest outcome, a device named by a long path that led
  // nowhere, a run of hours, and a later version's outcome longer still.
  TAttempt longest =
      Ended("2026-12-15T11:00:00.000Z", 0, "UZET4", "2.10", "2.13", "panel-did-not-come-back", 36000);
  longest.Com.reset();
  longest.Device = "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0";
  const TAttempt unknown = Ended("2026-12-15T12:00:00.000Z", 64, "UZE72", "1.02", "1.10",
                                 "an-outcome-of-a-later-version-with-a-long-name", 1);
  const TAttempt small = Ended("2026-12-15T13:00:00.000Z", 1, "UZE32", "2.05", "2.11", "upgraded", 5);
  const struct {
    const char* Name;
    std::vector<TAttempt> Attempts;
    const char* Port;  // the long device's cell
  } cases[] = {
      {"narrow", {small}, nullptr},
      {"longest outcome", {longest, small}, "~rt0"},
      {"unknown outcome", {unknown, longest}, "~rt0"},
  };
  for (const auto& tableCase : cases) {
    const auto lines = Lines(HistoryTable(tableCase.Attempts, true));
    ASSERT_EQ(lines.size(), tableCase.Attempts.size() + 1) << tableCase.Name;
    for (const auto& line : lines) {
      EXPECT_LE(line.size(), static_cast<std::size_t>(HistoryTableWidth)) << tableCase.Name << ": " << line;
      EXPECT_NE(line.back(), ' ') << tableCase.Name;
    }
    if (tableCase.Port != nullptr) {
      const std::string table = HistoryTable(tableCase.Attempts, true);
      EXPECT_NE(table.find(std::string(" ") + tableCase.Port + " "), std::string::npos) << table;
      EXPECT_NE(table.find(" 10h00 "), std::string::npos) << table;
    }
  }
  EXPECT_NE(HistoryTable({unknown}, true).find(" an-outcome-of-a-later-~ "), std::string::npos);
  // Only as wide as needed: two spaces between columns while they fit.
  EXPECT_EQ(Lines(HistoryTable({small}, true))[1],
            "2026-12-15 13:00  COM1  UZE32  2.05 -> 2.11  upgraded  0:05  no");
}

TEST(CliHistoryText, CommandLine) {
  const TCliOptions history = ParseCliOptions({"--history"});
  EXPECT_EQ(history.Error, "");
  EXPECT_TRUE(history.History);
  EXPECT_FALSE(history.HistoryJson);
  const TCliOptions json = ParseCliOptions({"--json", "--history", "--record", "a.jsonl"});
  EXPECT_EQ(json.Error, "");
  EXPECT_TRUE(json.HistoryJson);
  EXPECT_EQ(json.RecordFiles, std::vector<std::string>{"a.jsonl"});
  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{"--json"}, "option --json goes with --history"},
      {{"--json", "--port", "1"}, "option --json goes with --history"},
      {{"--history", "--port", "1"}, "--history reaches no panel: give no --port or --device"},
      {{"--history", "--device", "/dev/ttyUSB0"}, "--history reaches no panel: give no --port or --device"},
      {{"--history", "--record", "a", "--record", "b"}, "--history reads one record file"},
  };
  for (const auto& [arguments, error] : refused) EXPECT_EQ(ParseCliOptions(arguments).Error, error) << error;
  EXPECT_NE(CliUsage().find("\n      --history         list the attempts recorded, newest first"),
            std::string::npos);
}
