// The outcome table (upgrade/UpgradeOutcomes.h) against what people read: the terminal program's
// --help, the exit-code table of the technician's documentation and the record schema's outcomes.
// The documents' paths are given by the build (tests/CMakeLists.txt), in one place.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "upgrade/UpgradeOutcomes.h"

namespace {

// Holds OutcomeTable to the texts that repeat its exit codes. A document is read whole, cut into
// rows of trimmed cells and gathered in a map, which is compared with one built from the table, so
// the order of rows does not matter while a missing, extra or changed row does. A document that
// cannot be opened reads as empty text, gives no rows and so fails that comparison.
std::string FileText(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The rows of the Markdown table that follows the first line containing heading, as their cells.
std::vector<std::vector<std::string>> TableAfter(const std::string& text, const std::string& heading) {
  std::vector<std::vector<std::string>> rows;
  // Without the heading find gives npos, which substr would answer with an exception; cut to the
  // text's size it leaves an empty stream and no rows.
  std::istringstream in(text.substr(std::min(text.find(heading), text.size())));
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("|", 0) != 0) {
      if (inTable) break;
      continue;
    }
    inTable = true;
    if (line.rfind("| ---", 0) == 0) continue;
    std::vector<std::string> cells;
    // With the first bar gone, "| 2 | | bad |" splits into three cells, since getline yields
    // nothing after the closing bar.
    std::istringstream cellsIn(line.substr(1));
    for (std::string cell; std::getline(cellsIn, cell, '|');) {
      const auto first = cell.find_first_not_of(' ');
      const auto last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    rows.push_back(cells);
  }
  if (!rows.empty()) rows.erase(rows.begin());  // the header
  return rows;
}

std::string Quoted(const char* name) {
  return std::string("`") + name + "`";
}

}  // namespace

TEST(OutcomeTable, EveryOutcomeOnceWithItsOwnExitCode) {
  std::map<int, int> codes;
  for (const TOutcomeFacts& facts : OutcomeTable) {
    // The address is compared, so a second row for the same outcome fails: FactsOf can give only
    // one of the two.
    EXPECT_EQ(&FactsOf(facts.Outcome), &facts) << facts.Name;
    ++codes[facts.ExitCode];
  }
  ++codes[ExitUsage];
  ++codes[ExitMixedOutcomes];
  for (const auto& [code, count] : codes) EXPECT_EQ(count, 1) << "exit code " << code;
  EXPECT_EQ(codes.size(), std::size(OutcomeTable) + 2);
}

TEST(OutcomeTable, HelpListsEveryExitCodeWithItsWords) {
  const std::string help = CliUsage();
  for (const TOutcomeFacts& facts : OutcomeTable) {
    std::string code = std::to_string(facts.ExitCode);
    // Pads the code to the help's column: "2" becomes "2    ", as in the literal lines below.
    code.resize(5, ' ');
    const std::string firstLine = std::string(facts.Help).substr(0, std::string(facts.Help).find('\n'));
    EXPECT_NE(help.find("\n  " + code + firstLine + "\n"), std::string::npos) << facts.Name;
  }
  EXPECT_NE(help.find("\n  2    bad command line\n"), std::string::npos);
  EXPECT_NE(help.find("\n  8    several panels ended in different ways"), std::string::npos);
}

TEST(OutcomeTable, TechniciansExitCodeTableAgrees) {
  const auto rows = TableAfter(FileText(UZE_EXIT_CODES_DOC), "| Code | Outcome | Meaning |");
  std::map<int, std::pair<std::string, std::string>> documented;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    // A code listed twice is refused by emplace, where an assignment would hide the first row.
    EXPECT_TRUE(documented.emplace(std::stoi(row[0]), std::make_pair(row[1], row[2])).second) << row[0];
  }
  std::map<int, std::pair<std::string, std::string>> expected = {
      {ExitUsage, {"", "bad command line"}},
      {ExitMixedOutcomes, {"", "several panels ended in different ways"}}};
  for (const TOutcomeFacts& facts : OutcomeTable)
    expected[facts.ExitCode] = {Quoted(facts.Name), facts.Words};
  EXPECT_EQ(documented, expected) << UZE_EXIT_CODES_DOC;
}

TEST(OutcomeTable, RecordSchemaAgrees) {
  const auto rows = TableAfter(FileText(UZE_RECORD_SCHEMA_DOC), "### Outcomes");
  std::map<std::string, int> documented;
  for (const auto& row : rows) {
    // Checked first, as row[2] below must exist; the middle cell is not compared.
    ASSERT_EQ(row.size(), 3u);
    EXPECT_TRUE(documented.emplace(row[0], std::stoi(row[2])).second) << row[0];
  }
  std::map<std::string, int> expected;
  for (const TOutcomeFacts& facts : OutcomeTable) expected[Quoted(facts.Name)] = facts.ExitCode;
  EXPECT_EQ(documented, expected) << UZE_RECORD_SCHEMA_DOC;
}
