// uze-upgrade-cli --history in process: the table's cells and widths, and its command line.

#include <gtest/gtest.h>

#include <sstream>

#include "cli/CliOptions.h"
#include "cli/HistoryCommand.h"

namespace {

// Builds upgrade attempts in memory, renders them through HistoryTable and HistoryCsv, and
// compares the text with what is expected; argument lists go through ParseCliOptions the same way.
// Timestamps are parsed by a helper that reports a bad one as a test failure and carries on with a
// default time. Another helper fills in a finished attempt, and each test then changes the fields
// its case is about. Tables are compared whole or split into lines, while CSV is read back by a
// small strict parser so that fields can be checked apart from their quoting. The tests share no
// state, so their order does not matter.
THistoryTime At(const char* text) {
  const auto time = ParseHistoryTime(text);
  EXPECT_TRUE(time.has_value()) << text;
  return time.value_or(THistoryTime{});
}

// Com is set here whatever number is passed, so a test that wants a port named by its device path
// passes 0 and then calls Com.reset(). Host, Verified and the recovery fields keep their defaults
// until the test sets them.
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

// getline drops each line feed, and a final one adds no empty element, so a table of two attempts
// gives three lines with its heading.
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
  // Only Started is set, so the row must say "never ended" and show dashes for what an unfinished
  // attempt cannot tell: model, versions and time taken.
  TAttempt never;
  never.Started = true;
  never.Start = At("2026-12-15T12:30:00.000Z");
  never.Com = 12;
  // An empty version after prints as "2.05 -> ?". The start of 12:00:59.5 must print as 12:00,
  // since the minute is cut and not rounded.
  TAttempt byPath = Ended("2026-12-15T12:00:59.500Z", 0, "UZER2", "2.05", "", "transfer-failed", 62.4);
  byPath.Com.reset();
  byPath.Device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0";
  // With no COM number the Port cell takes the last part of this path, ttyUSB1, rather than the
  // long name in Device.
  byPath.RealPath = "/dev/ttyUSB1";
  TAttempt recovered = Ended("2026-12-15T12:40:00.000Z", 12, "UZE32", "", "2.11", "upgraded", 30.2);
  // The outcome stays "upgraded" in the attempt; the recovery model is what makes the table say
  // "recovered".
  recovered.RecoveryModel = "UZE32";
  // The computer each was made on: a long name keeps its start; a closing line alone names none.
  verified.Host = "bench-pc";
  recovered.Host = "bench-pc";
  byPath.Host = "laptop-service-office-7";
  // Rows come out in the order given. The widest cells add up to 70 characters, so seven gaps of
  // two spaces would make 84; the columns are therefore one space apart, 77 in all.
  const std::string table = HistoryTable({recovered, never, byPath, verified}, true);
  EXPECT_EQ(table,
            "When             Host     Port    Model Version      Outcome         Took Vfy\n"
            "2026-12-15 12:40 bench-pc COM12   UZE32 ? -> 2.11    recovered       0:30 no\n"
            "2026-12-15 12:30 -        COM12   -     -            never ended     -    no\n"
            "2026-12-15 12:00 laptop-~ ttyUSB1 UZER2 2.05 -> ?    transfer-failed 1:02 no\n"
            "2026-12-15 11:51 bench-pc COM1    UZE32 2.05 -> 2.11 upgraded        0:05 yes\n");
  // Hours and minutes from an hour on.
  const struct {
    double Seconds;
    const char* Took;
  } times[] = {
      {0.4, "0:00"},       {59.5, "1:00"}, {3599.4, "59:59"}, {3600, "1h00"}, {36000 + 59 * 60, "10h59"},
      {100 * 3600, ">99h"}};
  for (const auto& time : times) {
    verified.Seconds = time.Seconds;
    // One short row fits with two spaces between columns. Each Took text is at least as wide as
    // its four-letter heading, so no padding comes between it and the spaces searched for.
    EXPECT_NE(HistoryTable({verified}, true).find(std::string("  ") + time.Took + "  yes\n"),
              std::string::npos)
        << HistoryTable({verified}, true);
  }
}

TEST(CliHistoryText, FitsAnEightyColumnTerminalWhateverTheCells) {
  // The widest cells there are: the longest outcome, a device named by a long path that led
  // nowhere, a long computer name, a run of hours, and a later version's outcome longer still.
  // A COM number is never cut.
  TAttempt longest =
      Ended("2026-12-15T11:00:00.000Z", 0, "UZET4", "2.10", "2.13", "panel-did-not-come-back", 36000);
  longest.Com.reset();
  // RealPath stays empty, so the cell comes from this name. It is cut at the front, because the
  // end is what tells ports apart: "~ort0".
  longest.Device = "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0";
  longest.Host = "service-laptop-0042.office.example";
  // An outcome not known by name must still be printed, only shortened. Alone it keeps 23
  // characters with its tilde; beside the longest attempt it gets 20, which makes 72 characters of
  // cells and seven single spaces, 79 in all.
  TAttempt unknown = Ended("2026-12-15T12:00:00.000Z", 64, "UZE72", "1.02", "1.10",
                           "an-outcome-of-a-later-version-with-a-long-name", 1);
  TAttempt small = Ended("2026-12-15T13:00:00.000Z", 1, "UZE32", "2.05", "2.11", "upgraded", 5);
  small.Host = "bench";
  const struct {
    const char* Name;
    std::vector<TAttempt> Attempts;
    std::vector<std::string> Cells;  // cells the table must show, between spaces
  } cases[] = {
      {"narrow", {small}, {"bench", "COM1", "upgraded"}},
      // Everything gives way: the host to its start, the device to its end, the outcome to a
      // start that still tells it.
      {"longest outcome", {longest, small}, {"servi~", "~ort0", "panel-did-not-come-~", "10h00", "bench"}},
      {"unknown outcome",
       {unknown, longest},
       {"COM64", "~ort0", "10h00", "an-outcome-of-a-lat~", "panel-did-not-come-~"}},
      {"unknown outcome alone", {unknown}, {"COM64", "an-outcome-of-a-later-~"}},
  };
  for (const auto& tableCase : cases) {
    const std::string table = HistoryTable(tableCase.Attempts, true);
    const auto lines = Lines(table);
    // One line per attempt and one for the heading: a cell that broke its row in two would show
    // here. The assertion ends the whole test, so later cases do not run after a failure.
    ASSERT_EQ(lines.size(), tableCase.Attempts.size() + 1) << tableCase.Name;
    for (const auto& line : lines) {
      EXPECT_LE(line.size(), static_cast<std::size_t>(HistoryTableWidth)) << tableCase.Name << ": " << line;
      EXPECT_NE(line.back(), ' ') << tableCase.Name;
    }
    // The spaces on both sides make the match exact, so COM1 is not found in COM12 and a cell cut
    // too late fails. Only cells between the first and last columns can be looked for this way.
    for (const std::string& cell : tableCase.Cells)
      EXPECT_NE(table.find(" " + cell + " "), std::string::npos) << tableCase.Name << ": " << cell << "\n"
                                                                 << table;
  }
  // Only as wide as needed: two spaces between columns while they fit.
  EXPECT_EQ(Lines(HistoryTable({small}, true))[1],
            "2026-12-15 13:00  bench  COM1  UZE32  2.05 -> 2.11  upgraded  0:05  no");
}

TEST(CliHistoryText, CommandLine) {
  const TCliOptions history = ParseCliOptions({"--history"});
  EXPECT_EQ(history.Error, "");
  EXPECT_TRUE(history.History);
  EXPECT_FALSE(history.HistoryJson);
  // --record may be repeated and takes its value after a space or an equals sign; the files are
  // kept in the order given.
  const TCliOptions json =
      ParseCliOptions({"--json", "--history", "--record", "a.jsonl", "--record=laptops"});
  EXPECT_EQ(json.Error, "");
  EXPECT_TRUE(json.HistoryJson);
  EXPECT_EQ(json.RecordFiles, (std::vector<std::string>{"a.jsonl", "laptops"}));
  // --export takes two values, the format and then the file. A lone "-" counts as a file, and a
  // file whose name starts with a dash is given as ./-x.csv.
  const struct {
    std::vector<std::string> Arguments;
    const char* Format;
    const char* Path;
  } exports[] = {
      {{"--history", "--export", "csv", "office.csv"}, "csv", "office.csv"},
      {{"--export=jsonl", "-", "--history", "--record", "r"}, "jsonl", "-"},
      {{"--history", "--export", "csv", "./-x.csv"}, "csv", "./-x.csv"},
  };
  for (const auto& given : exports) {
    const TCliOptions options = ParseCliOptions(given.Arguments);
    EXPECT_EQ(options.Error, "") << given.Path;
    EXPECT_EQ(options.ExportFormat, given.Format);
    EXPECT_EQ(options.ExportPath, given.Path);
  }
  // Each error is compared whole. In the row ending in --json, that word is taken as an option and
  // not as the file, so the missing file is what gets reported.
  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{"--json"}, "option --json goes with --history"},
      {{"--json", "--port", "1"}, "option --json goes with --history"},
      {{"--history", "--port", "1"}, "--history reaches no panel: give no --port or --device"},
      {{"--history", "--device", "/dev/ttyUSB0"}, "--history reaches no panel: give no --port or --device"},
      {{"--export", "csv", "a.csv"}, "option --export goes with --history"},
      {{"--history", "--export", "xlsx", "a.xlsx"}, "--export writes csv or jsonl, not \"xlsx\""},
      {{"--history", "--export", "csv"},
       "option --export needs a file after its format (- for standard output)"},
      {{"--history", "--export", "csv", "--json"},
       "option --export needs a file after its format (- for standard output)"},
      {{"--history", "--export"}, "option --export needs a value"},
      {{"--history", "--json", "--export", "csv", "-"},
       "--history prints --json or writes --export, not both"},
  };
  for (const auto& [arguments, error] : refused) EXPECT_EQ(ParseCliOptions(arguments).Error, error) << error;
  // The leading line feed and the spaces pin the option to the start of its own usage line and to
  // its column.
  EXPECT_NE(CliUsage().find("\n      --history         list the attempts recorded, newest first"),
            std::string::npos);
  EXPECT_NE(CliUsage().find("\n      --export FMT FILE with --history: write the attempts to FILE"),
            std::string::npos);
}

namespace {

// An RFC 4180 reader: the records of a CSV text, each as its fields. A record ends at a CRLF outside
// quotes; a bare line feed or carriage return outside quotes fails the test.
std::vector<std::vector<std::string>> CsvRecords(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        // A doubled quote stands for one, so the second is skipped; a single one closes the field.
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"' && field.empty()) {
      quoted = true;
    } else if (c == ',') {
      record.push_back(std::move(field));
      // A moved-from string has no promised content, so it is cleared before the next field is
      // gathered.
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
      ++i;
    } else {
      EXPECT_TRUE(c != '\r' && c != '\n' && c != '"') << "at " << i << " of " << text;
      field += c;
    }
  }
  EXPECT_FALSE(quoted) << text;
  // Fields are handed over only at a comma or CRLF, so anything left here belongs to a record that
  // was not closed.
  EXPECT_TRUE(field.empty() && record.empty()) << "the last record has no CRLF: " << text;
  return records;
}

}  // namespace

TEST(CliHistoryText, CsvForASpreadsheetFieldByField) {
  TAttempt failed = Ended("2026-12-15T12:00:59.500Z", 0, "UZER2", "2.05", "", "transfer-failed", 62.25);
  failed.Com.reset();
  failed.Device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0";
  failed.RealPath = "/dev/ttyUSB1";
  failed.Host = "laptop-7";
  failed.Attempt = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb2";
  failed.Program = "uze-upgrade";
  // A report as the windows show it: carriage returns between its lines, a comma and quotes.
  failed.FailureText = "Writing error, block 3\r\"FLASH\" at 0x4000\r\rRetry";
  TAttempt verified = Ended("2026-12-15T11:51:37.766Z", 1, "UZE72", "1.02", "", "upgraded", 5.017);
  // VersionAfter is empty, so the "Version after" column must take the announced version, 1.10.
  verified.VersionAnnounced = "1.10";
  verified.Verified = true;
  verified.Host = "bench";
  verified.Attempt = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1";
  verified.Program = "uze-upgrade-cli";
  TAttempt never;
  never.Started = true;
  never.Start = At("2026-12-15T12:30:00.000Z");
  never.Com = 3;
  // The comma forces quotes around this host; unquoted, it would shift the later columns by one.
  never.Host = "bench,west";
  never.Attempt = "ccccccccccccccccccccccccccccccc3";
  TAttempt recovered = Ended("2026-12-15T12:40:00.000Z", 3, "UZE32", "", "2.11", "upgraded", 30.2);
  recovered.RecoveryModel = "UZE32";

  const std::string csv = HistoryCsv({recovered, never, failed, verified});
  const auto records = CsvRecords(csv);
  // Fatal, because the loop below indexes records by the expected row; the column count is
  // asserted for the same reason.
  ASSERT_EQ(records.size(), 5u) << csv;
  // Unknown values are empty fields here, not the dashes and question marks of the table, and
  // seconds carry three decimals: 62.25 becomes 62.250.
  const std::vector<std::vector<std::string>> expected = {
      {"When (UTC)", "Host", "Port", "Model", "Version before", "Version after", "Outcome", "Seconds",
       "Verified", "Attempt", "Program", "Failure"},
      {"2026-12-15T12:40:00.000Z", "", "COM3", "UZE32", "", "2.11", "recovered", "30.200", "no", "", "", ""},
      {"2026-12-15T12:30:00.000Z", "bench,west", "COM3", "", "", "", "never ended", "", "no",
       "ccccccccccccccccccccccccccccccc3", "", ""},
      {"2026-12-15T12:00:59.500Z", "laptop-7", "ttyUSB1", "UZER2", "2.05", "", "transfer-failed", "62.250",
       "no", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb2", "uze-upgrade",
       "Writing error, block 3\n\"FLASH\" at 0x4000\n\nRetry"},
      {"2026-12-15T11:51:37.766Z", "bench", "COM1", "UZE72", "1.02", "1.10", "upgraded", "5.017", "yes",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1", "uze-upgrade-cli", ""},
  };
  for (std::size_t row = 0; row < expected.size(); ++row) {
    ASSERT_EQ(records[row].size(), expected[row].size()) << "row " << row;
    for (std::size_t column = 0; column < expected[row].size(); ++column)
      EXPECT_EQ(records[row][column], expected[row][column]) << "row " << row << ", " << expected[0][column];
  }
  // Quoted only where needed, the quotes doubled.
  EXPECT_NE(csv.find(",\"bench,west\",COM3,"), std::string::npos) << csv;
  // The parser hides the quoting, so the raw text is searched too: line breaks within the field
  // are bare line feeds, and the CRLF comes only after the closing quote.
  EXPECT_NE(csv.find(",\"Writing error, block 3\n\"\"FLASH\"\" at 0x4000\n\nRetry\"\r\n"), std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\r\n2026-12-15T11:51:37.766Z,bench,COM1,UZE72,1.02,1.10,upgraded,5.017,yes,"),
            std::string::npos)
      << csv;
  // Nothing but the header for no attempt.
  EXPECT_EQ(CsvRecords(HistoryCsv({})), std::vector<std::vector<std::string>>{expected[0]});
}
