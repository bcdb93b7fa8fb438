// The record file under many writers on slow storage: the terminal program runs 32 panels at once
// (a child process each) with every fsync and fdatasync slowed by a preloaded library
// (support/SlowSync.cpp), and every attempt's started and progress lines must still be in the file
// and pair up with its closing line. A sync that fails is told as a line that was not written.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CliRun.h"
#include "records/History.h"

using nlohmann::json;

namespace {

// The program with the sync shim preloaded and set. In a sanitizer build the sanitizer's runtime
// wants to be the first library loaded; the shim wraps fsync and fdatasync only, so it is told
// that the shim may come before it.
std::vector<std::string> SlowSyncEnvironment(const std::string& setting) {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  return {std::string("LD_PRELOAD=") + UZE_SLOW_SYNC_LIBRARY, setting,
          std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? std::string(sanitizer) + ":" : "") +
              "verify_asan_link_order=0"};
}

int Count(const std::string& text, const std::string& piece) {
  int count = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// The stages after which a progress line is written.
bool Marked(const std::string& stage) {
  static const std::set<std::string> marked{"jumpers", "serv-jumper", "link", "firmware", "restart"};
  return marked.count(stage) != 0;
}

struct TLinesOfAttempt {
  int Started = 0;
  int Ended = 0;
  std::vector<std::string> Progress;  // the stages the progress lines name, in file order
  json Closing;
};

TEST(CliRecordFile, ThirtyTwoPanelsOnSlowStorageLoseNoLineOfAnyAttempt) {
  constexpr int Panels = 32;
  TCliBench bench;
  std::string ports;
  for (int com = 1; com <= Panels; ++com) {
    // Half of them end at the flash, half upgrade whole: the lines come at different moments.
    auto& panel = bench.AddPanel("UZE32", com);
    if (com % 2 == 0) {
      panel.AddFault({.Match = {.Kind = panelsim::EExchange::FlashBlock, .Index = 3},
                      .Kind = panelsim::EFault::NoAnswer});
    }
    ports += (com == 1 ? "" : ",") + std::to_string(com);
  }
  // Each sync takes 300 ms: 32 of them one after another take far longer than any lock wait
  // that a run can afford at a stage.
  bench.Environment = SlowSyncEnvironment("UZE_SLOW_SYNC_MS=300");
  const TCliOutcome run = bench.Run({"--port", ports, "--yes"});
  EXPECT_EQ(Count(run.Err, "could not be written"), 0) << run.Err;

  std::map<std::string, TLinesOfAttempt> attempts;
  for (const json& line : bench.StateLines()) {
    TLinesOfAttempt& attempt = attempts[line["attempt"].get<std::string>()];
    if (line["kind"] == "started") {
      ++attempt.Started;
    } else if (line["kind"] == "progress") {
      attempt.Progress.push_back(line["stage"].get<std::string>());
    } else {
      ++attempt.Ended;
      attempt.Closing = line;
    }
  }
  ASSERT_EQ(attempts.size(), static_cast<std::size_t>(Panels));
  std::set<int> coms;
  int linked = 0;
  for (const auto& [id, attempt] : attempts) {
    SCOPED_TRACE(id);
    EXPECT_EQ(attempt.Started, 1);
    ASSERT_EQ(attempt.Ended, 1);
    coms.insert(attempt.Closing["port"]["com"].get<int>());
    // A progress line for every marked stage the attempt began, in order.
    std::vector<std::string> expected;
    for (const json& stage : attempt.Closing["stages"]) {
      if (Marked(stage["name"].get<std::string>())) expected.push_back(stage["name"].get<std::string>());
    }
    EXPECT_EQ(attempt.Progress, expected);
    if (expected.size() >= 2) ++linked;
  }
  EXPECT_EQ(coms.size(), static_cast<std::size_t>(Panels));
  // The runs went far enough to write progress lines: a panel's identity read that a stalled
  // machine lets time out ends its attempt early, lines and all, but not most of them.
  EXPECT_GE(linked, Panels / 2);

  // The history reads them back paired: every attempt started, ended and reached its last stage.
  const THistory history = ReadHistory((bench.StateDir() / "uze-upgrade" / "upgrades.jsonl").string());
  ASSERT_EQ(history.Attempts.size(), static_cast<std::size_t>(Panels));
  EXPECT_TRUE(history.UnreadLines.empty());
  for (const TAttempt& attempt : history.Attempts) {
    EXPECT_TRUE(attempt.Started && attempt.Ended) << attempt.Attempt;
    EXPECT_EQ(attempt.Reached, attempts[attempt.Attempt].Progress.back()) << attempt.Attempt;
  }
}

TEST(CliRecordFile, AFailedSyncIsToldOnceAsALineNotWritten) {
  TCliBench bench;  // no panel: the port does not open, the attempt writes its two lines at once
  bench.Environment = SlowSyncEnvironment("UZE_FAILED_SYNC_ERRNO=5");
  const TCliOutcome run = bench.Run({"--port", "1", "--yes"});
  EXPECT_EQ(run.ExitCode, 3) << run.Out << run.Err;
  EXPECT_EQ(Count(run.Err, "could not be written"), 1) << run.Err;
  EXPECT_EQ(Count(run.Err, "cannot sync: Input/output error"), 1) << run.Err;
}

}  // namespace
