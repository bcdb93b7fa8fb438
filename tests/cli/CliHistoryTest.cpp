// uze-upgrade-cli --history end to end: real upgrades of simulated panels by the tests' build of
// the terminal program, one failing and one killed in the middle, then the history they left, as
// a table and as JSON, read from the state file and from a --record file.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "CliRun.h"
#include "cli/HistoryCommand.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using panelsim::EExchange;
using panelsim::EFault;

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The table's words for a record's start: its date and its minute (the program runs with TZ=UTC).
std::vector<std::string> WhenWords(const json& line) {
  const std::string start = line["start"];
  return {start.substr(0, 10), start.substr(11, 5)};
}

// What the table shows of a time taken.
std::string TookWords(double seconds) {
  const auto total = std::llround(seconds);
  const std::string secondsText = std::to_string(total % 60);
  return std::to_string(total / 60) + ":" + (secondsText.size() < 2 ? "0" : "") + secondsText;
}

// The table's cell for a computer's name: a long one keeps its first seven characters.
std::string HostCell(const json& host) {
  const std::string name = host.is_string() ? host.get<std::string>() : "-";
  return name.size() <= 8 ? name : name.substr(0, 7) + "~";
}

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

}  // namespace

TEST(CliHistory, ShowsTheAttemptsOfRealRunsNewestFirstAndTouchesNoPanel) {
  TCliBench bench;
  bench.Environment = {"TZ=UTC"};
  const fs::path mine = bench.Dir() / "mine.jsonl";
  auto& upgraded = bench.AddPanel("UZE72", 1, "1.02");
  auto& failing = bench.AddPanel("UZER2", 2);
  failing.AddFault({.Match = {.Kind = EExchange::FlashBlock, .Index = 3}, .Kind = EFault::NoAnswer});
  auto& killed = bench.AddPanel("UZE32", 3);

  ASSERT_EQ(bench.Run({"--port", "1", "--yes", "--record", mine.string()}).ExitCode, 0);
  ASSERT_EQ(bench.Run({"--port", "2", "--yes", "--record", mine.string()}).ExitCode, 5);
  pid_t killedPid = -1;
  const TCliOutcome cut =
      bench.Run({"--port", "3", "--yes", "--record", mine.string()}, {}, [&](pid_t pid, int) {
        ASSERT_TRUE(killed.WaitForExchange(EExchange::FlashBlock, 40, 20s));
        killedPid = pid;
        kill(pid, SIGKILL);
      });
  ASSERT_EQ(cut.ExitCode, 1000 + SIGKILL) << cut.Out << cut.Err;

  // What the writer wrote: a started and a closing line for each run that ended, with progress lines
  // between them; the started and progress lines alone for the other.
  const auto lines = bench.StateLines();
  std::vector<json> closing, started;
  for (const json& line : lines) (line["kind"] == "ended" ? closing : started).push_back(line);
  ASSERT_EQ(closing.size(), 2u);
  const json& first = closing[0];
  const json& second = closing[1];
  const json& third = started.back();
  ASSERT_EQ(first["outcome"], "upgraded");
  ASSERT_EQ(second["outcome"], "transfer-failed");
  ASSERT_EQ(third["kind"], "progress");
  ASSERT_EQ(third["stage"], "link");

  const auto logged = [&] {
    return std::vector<std::size_t>{upgraded.Log().size(), failing.Log().size(), killed.Log().size()};
  };
  const auto loggedBefore = logged();

  const TCliOutcome table = bench.Run({"--history"});
  EXPECT_EQ(table.ExitCode, 0) << table.Err;
  EXPECT_EQ(table.Err, "");
  const auto rows = Lines(table.Out);
  ASSERT_EQ(rows.size(), 4u) << table.Out;
  EXPECT_EQ(Words(rows[0]),
            (std::vector<std::string>{"When", "Host", "Port", "Model", "Version", "Outcome", "Took", "Vfy"}));
  // Each made on this computer, as its started line says.
  const std::string host = HostCell(started.front()["host"]);
  // Killed in the flash download: its progress lines tell the model and the version before.
  EXPECT_EQ(Words(rows[1]),
            Joined(WhenWords(third), {host, "COM3", "UZE32", third["versions"]["before"].get<std::string>(),
                                      "->", "?", "never", "ended", "-", "no"}));
  EXPECT_EQ(Words(rows[2]),
            Joined(WhenWords(second), {host, "COM2", "UZER2", "2.05", "->", "?", "transfer-failed",
                                       TookWords(second["seconds"]), "no"}));
  // The service-mode path reads back part of the identity only: the version after is the one announced.
  EXPECT_EQ(Words(rows[3]), Joined(WhenWords(first), {host, "COM1", "UZE72", "1.02", "->", "1.10", "upgraded",
                                                      TookWords(first["seconds"]), "no"}));
  for (const auto& row : rows) EXPECT_LE(row.size(), static_cast<std::size_t>(HistoryTableWidth)) << row;

  const TCliOutcome scripts = bench.Run({"--history", "--json"});
  EXPECT_EQ(scripts.ExitCode, 0) << scripts.Err;
  EXPECT_EQ(scripts.Err, "");
  const json attempts = json::parse(scripts.Out);
  ASSERT_EQ(attempts.size(), 3u);
  const json& never = attempts[0];
  EXPECT_EQ(never["attempt"], third["attempt"]);
  EXPECT_EQ(never["ended"], false);
  EXPECT_EQ(never["outcome"], nullptr);
  EXPECT_EQ(never["seconds"], nullptr);
  EXPECT_EQ(never["pid"], killedPid);
  EXPECT_EQ(never["start"], third["start"]);
  EXPECT_EQ(never["port"]["com"], 3);
  EXPECT_EQ(never["port"]["device"], (bench.PortDir() / "com3").string());
  EXPECT_EQ(never["model"], "UZE32");
  EXPECT_EQ(never["reached"], "link");
  const std::pair<const json*, const json*> ended[] = {{&attempts[1], &second}, {&attempts[2], &first}};
  for (const auto& [attempt, record] : ended) {
    EXPECT_EQ((*attempt)["attempt"], (*record)["attempt"]);
    EXPECT_EQ((*attempt)["ended"], true);
    EXPECT_EQ((*attempt)["started_line"], true);
    EXPECT_EQ((*attempt)["program"], "uze-upgrade-cli");
    EXPECT_EQ((*attempt)["outcome"], (*record)["outcome"]);
    EXPECT_EQ((*attempt)["start"], (*record)["start"]);
    EXPECT_EQ((*attempt)["end"], (*record)["end"]);
    EXPECT_EQ((*attempt)["seconds"], (*record)["seconds"]);
    EXPECT_EQ((*attempt)["model"], (*record)["model"]);
    EXPECT_EQ((*attempt)["path"], (*record)["path"]);
    EXPECT_EQ((*attempt)["versions"], (*record)["versions"]);
    EXPECT_EQ((*attempt)["port"]["real_path"], (*record)["port"]["real_path"]);
    EXPECT_EQ((*attempt)["last_stage"]["name"], (*record)["stages"].back()["name"]);
    EXPECT_EQ((*attempt)["verified"], nullptr);
  }
  EXPECT_EQ(attempts[1]["last_stage"], (json{{"name", "flash"}, {"outcome", "failed"}}));
  EXPECT_EQ(attempts[1]["failure"], "Writing error");
  EXPECT_EQ(attempts[2]["last_stage"], (json{{"name", "completion"}, {"outcome", "ok"}}));

  // The --record file holds the same attempts; a line torn by a crash at its end is passed over
  // and named.
  std::ofstream(mine, std::ios::app) << R"({"schema":"uze-upgrade-record","schema_version":2,"kind":"en)";
  const TCliOutcome named = bench.Run({"--history", "--json", "--record", mine.string()});
  EXPECT_EQ(named.ExitCode, 0);
  EXPECT_EQ(json::parse(named.Out), attempts);
  EXPECT_EQ(named.Err, "uze-upgrade-cli: " + mine.string() + ": passed over line " +
                           std::to_string(lines.size() + 1) + " (not a whole record)\n");

  // Reading the history touched no panel and recorded nothing.
  EXPECT_EQ(logged(), loggedBefore);
  EXPECT_EQ(bench.StateLines(), lines);
}

TEST(CliHistory, NoRecordFileYet) {
  TCliBench bench;
  const TCliOutcome table = bench.Run({"--history"});
  EXPECT_EQ(table.ExitCode, 0);
  EXPECT_EQ(table.Out, "No attempt recorded in " +
                           (bench.StateDir() / "uze-upgrade" / "upgrades.jsonl").string() + "\n");
  const TCliOutcome scripts = bench.Run({"--history", "--json"});
  EXPECT_EQ(scripts.ExitCode, 0);
  EXPECT_EQ(json::parse(scripts.Out), json::array());
}
