// uze-upgrade-cli --history end to end: real upgrades of simulated panels by the tests' build of
// the terminal program, one failing and one killed in the middle, then the history they left, as
// a table and as JSON, read from the state file and from a --record file; and the records of
// several laptops read together and exported.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "CliRun.h"
#include "cli/HistoryCommand.h"
#include "records/History.h"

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

namespace {

// Another laptop's lines, as its writer makes them.
std::string OtherLine(const std::string& kind, const std::string& id, const std::string& rest) {
  return R"({"schema":"uze-upgrade-record","schema_version":3,"kind":")" + kind + R"(","attempt":")" + id +
         R"(","program":"uze-upgrade","tool_version":"2.12","start":"2026-12-16T08:00:00.000Z")" + rest +
         "}\n";
}

std::vector<std::string> AttemptIds(const json& attempts) {
  std::vector<std::string> ids;
  for (const json& attempt : attempts)
    ids.push_back(attempt["attempt"].is_string() ? attempt["attempt"] : "");
  return ids;
}

}  // namespace

// The records of several laptops, given as two files and a folder of copies: each attempt once, its
// lines paired across files, a copy's torn line passed over and named; the export is what the
// reader gives, written as given.
TEST(CliHistory, MergesSeveralLaptopsFilesAndExportsThem) {
  TCliBench bench;
  bench.Environment = {"TZ=UTC"};
  bench.AddPanel("UZE32", 1);
  const fs::path mine = bench.Dir() / "mine.jsonl";
  ASSERT_EQ(bench.Run({"--port", "1", "--yes", "--record", mine.string()}).ExitCode, 0);
  const std::string mineText = FileText(mine);
  const std::string here = json::parse(mineText.substr(0, mineText.find('\n')))["host"];

  // Laptop 7's file since it was emptied, and an older copy of it in the office's folder: the
  // attempt started there ended here; a version 1 record is in both.
  const std::string seven(32, '7'), eight(32, '8');
  const std::string versionOne =
      R"({"schema":"uze-upgrade-record","schema_version":1,"program":"uze-upgrade","start":"2026-11-30T07:00:00.000Z",)"
      R"("end":"2026-11-30T07:04:00.000Z","seconds":240.0,"port":{"com":2},"outcome":"upgraded","model":"UZE72",)"
      R"("versions":{"before":"1.02","after":null,"announced":"1.10"}})"
      "\n";
  const fs::path laptop = bench.Dir() / "laptop-7.jsonl";
  std::ofstream(laptop, std::ios::binary)
      << versionOne
      << OtherLine(
             "ended", seven,
             R"(,"end":"2026-12-16T08:01:05.250Z","seconds":65.25,"port":{"com":4},"outcome":"transfer-failed",)"
             R"("failure":{"shown_on":"dialog","caption":"Error!","text":"Writing error, \"block\" 3\rRetry"},)"
             R"("model":"UZER2","versions":{"before":"2.05","after":null,"announced":null},"stages":[])")
      << OtherLine("started", eight, R"(,"pid":9,"host":"laptop-7","port":{"com":4})");
  const fs::path office = bench.Dir() / "office";
  fs::create_directories(office);
  std::ofstream(office / "laptop-7-monday.jsonl", std::ios::binary)
      << versionOne << OtherLine("started", seven, R"(,"pid":8,"host":"laptop-7","port":{"com":4})");
  // A copy of mine taken while a run appended: its last line cut in the middle.
  std::ofstream(office / "mine-copy.jsonl", std::ios::binary) << mineText.substr(0, mineText.size() - 40);
  const auto mineCopyLines = std::count(mineText.begin(), mineText.end(), '\n');
  std::ofstream(office / "notes.txt", std::ios::binary) << OtherLine("started", std::string(32, '9'), "");

  const std::vector<std::string> sources = {"--record",      mine.string(), "--record",
                                            laptop.string(), "--record",    office.string()};
  const auto history = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "--history");
    args.insert(args.end(), sources.begin(), sources.end());
    return bench.Run(args);
  };
  const std::string tornNamed = "uze-upgrade-cli: " + (office / "mine-copy.jsonl").string() +
                                ": passed over line " + std::to_string(mineCopyLines) +
                                " (not a whole record)\n";

  const TCliOutcome scripts = history({"--json"});
  ASSERT_EQ(scripts.ExitCode, 0) << scripts.Err;
  EXPECT_EQ(scripts.Err, tornNamed);
  const json attempts = json::parse(scripts.Out);
  const std::string mineId = json::parse(mineText.substr(0, mineText.find('\n')))["attempt"];
  EXPECT_EQ(AttemptIds(attempts), (std::vector<std::string>{mineId, eight, seven, ""}));
  EXPECT_EQ(attempts[0]["host"], here);
  EXPECT_EQ(attempts[0]["outcome"], "upgraded");
  EXPECT_EQ(attempts[1]["host"], "laptop-7");
  EXPECT_EQ(attempts[1]["ended"], false);
  // Started in the older copy, ended in the newer file.
  EXPECT_EQ(attempts[2]["host"], "laptop-7");
  EXPECT_EQ(attempts[2]["pid"], 8);
  EXPECT_EQ(attempts[2]["started_line"], true);
  EXPECT_EQ(attempts[2]["outcome"], "transfer-failed");
  EXPECT_EQ(attempts[3]["schema_version"], 1);
  EXPECT_EQ(attempts[3]["host"], nullptr);

  // The table shows on which computer each was made.
  const TCliOutcome table = history({});
  EXPECT_EQ(table.ExitCode, 0);
  const auto rows = Lines(table.Out);
  ASSERT_EQ(rows.size(), 5u) << table.Out;
  const std::vector<std::string> hosts = {HostCell(here), "laptop-7", "laptop-7", "-"};
  for (std::size_t row = 0; row < hosts.size(); ++row)
    EXPECT_EQ(Words(rows[row + 1])[2], hosts[row]) << rows[row + 1];

  // The exports: what the reader gives for the same files, byte for byte.
  const THistoryFiles read = ReadHistoryFiles({mine.string(), laptop.string(), office.string()});
  const std::vector<TAttempt> newestFirst = NewestFirst(read.History);
  const TCliOutcome lines = history({"--export", "jsonl", "-"});
  EXPECT_EQ(lines.ExitCode, 0);
  EXPECT_EQ(lines.Err, tornNamed);
  EXPECT_EQ(lines.Out, HistoryJsonLines(newestFirst));
  std::istringstream in(lines.Out);
  std::size_t index = 0;
  for (std::string line; std::getline(in, line); ++index) EXPECT_EQ(json::parse(line), attempts.at(index));
  EXPECT_EQ(index, attempts.size());

  const fs::path sheet = bench.Dir() / "office.csv";
  const TCliOutcome csv = history({"--export=csv", sheet.string()});
  EXPECT_EQ(csv.ExitCode, 0) << csv.Err;
  EXPECT_EQ(csv.Out, "");
  const std::string csvText = FileText(sheet);
  EXPECT_EQ(csvText, HistoryCsv(newestFirst));
  EXPECT_EQ(std::count(csvText.begin(), csvText.end(), '\n'), 6) << csvText;  // a header, 4 rows, a break
  EXPECT_NE(csvText.find(",\"Writing error, \"\"block\"\" 3\nRetry\"\r\n"), std::string::npos) << csvText;
  EXPECT_LT(csvText.find(mineId), csvText.find(eight));
  EXPECT_LT(csvText.find(eight), csvText.find(seven));

  // The same file given twice, or a copy of it, adds nothing.
  const TCliOutcome twice =
      bench.Run({"--history", "--json", "--record", mine.string(), "--record", mine.string()});
  EXPECT_EQ(twice.ExitCode, 0);
  EXPECT_EQ(AttemptIds(json::parse(twice.Out)), std::vector<std::string>{mineId});

  // An export never replaces a record file, nor lands in a folder of them as one.
  const std::pair<fs::path, std::string> refused[] = {
      {mine, mine.string() + " is a record file read here: write the export elsewhere"},
      {office / "all.jsonl", (office / "all.jsonl").string() + " would be read as a record file of " +
                                 office.string() + ": write the export elsewhere"},
  };
  for (const auto& [target, why] : refused) {
    const TCliOutcome refusal = history({"--export", "jsonl", target.string()});
    EXPECT_EQ(refusal.ExitCode, 1);
    EXPECT_EQ(refusal.Err, "uze-upgrade-cli: " + why + "\n");
  }
  EXPECT_EQ(FileText(mine), mineText);
  EXPECT_FALSE(fs::exists(office / "all.jsonl"));
}
