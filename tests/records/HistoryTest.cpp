// The history reader on small record files: pairing by attempt id, attempts that never ended,
// torn lines, two programs' lines interleaved, older and later schema versions, the query a
// recovery asks, the JSON it gives scripts; several files merged, and the page that documents it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "RecordFiles.h"
#include "RecordTime.h"
#include "cli/CliOptions.h"
#include "records/History.h"
#include "records/HistoryLoader.h"
#include "records/UpgradeRecord.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

THistory Fixture(const char* name) {
  const THistory history = ReadHistory((fs::path(UZE_HISTORY_FIXTURES) / name).string());
  EXPECT_TRUE(history.FileRead) << name;
  return history;
}

std::string Id(char digit) {
  return std::string(31, digit) + static_cast<char>(digit - 'a' + '1');  // "aaa...a1", "bbb...b2"
}

const TAttempt& ById(const THistory& history, const std::string& id) {
  for (const TAttempt& attempt : history.Attempts) {
    if (attempt.Attempt == id) return attempt;
  }
  static const TAttempt none;
  ADD_FAILURE() << "no attempt " << id;
  return none;
}

std::vector<std::string> Ids(const std::vector<TAttempt>& attempts) {
  std::vector<std::string> ids;
  for (const TAttempt& attempt : attempts) ids.push_back(attempt.Attempt);
  return ids;
}

}  // namespace

TEST(History, PairsStartedAndClosingLinesByAttempt) {
  const THistory history = Fixture("paired.jsonl");
  ASSERT_EQ(history.Attempts.size(), 2u);
  EXPECT_TRUE(history.UnreadLines.empty());

  const TAttempt& upgraded = ById(history, Id('a'));
  EXPECT_TRUE(upgraded.Started);
  EXPECT_TRUE(upgraded.Ended);
  EXPECT_EQ(upgraded.SchemaVersion, 2);
  EXPECT_EQ(upgraded.Program, "uze-upgrade-cli");
  EXPECT_EQ(upgraded.ToolVersion, "2.12");
  EXPECT_EQ(upgraded.Start, ParseRecordTime("2026-12-15T11:51:37.766Z"));
  EXPECT_EQ(upgraded.End, ParseRecordTime("2026-12-15T11:51:42.783Z"));
  EXPECT_DOUBLE_EQ(upgraded.Seconds.value_or(-1), 5.017);
  EXPECT_EQ(upgraded.Pid, 4242);
  EXPECT_EQ(upgraded.Host, "bench-pc");
  EXPECT_EQ(upgraded.Com, 1);
  EXPECT_EQ(upgraded.Device, "/tmp/ports/com1");
  EXPECT_EQ(upgraded.RealPath, "/dev/ttyUSB0");  // the closing line's port, the more complete one
  EXPECT_EQ(upgraded.Model, "UZE32");
  EXPECT_EQ(upgraded.VersionBefore, "2.05");
  EXPECT_EQ(upgraded.VersionAfter, "2.11");
  EXPECT_EQ(upgraded.Outcome, "upgraded");
  EXPECT_EQ(upgraded.LastStage, "completion");
  EXPECT_TRUE(upgraded.Verified);
  EXPECT_EQ(upgraded.VerifiedBytes, 3210u);

  const TAttempt& failed = ById(history, Id('b'));
  EXPECT_TRUE(failed.Started && failed.Ended);
  EXPECT_EQ(failed.Model, "UZER2");
  EXPECT_EQ(failed.VersionAfter, "");
  EXPECT_EQ(failed.Outcome, "transfer-failed");
  EXPECT_EQ(failed.FailureText, "Writing error");
  EXPECT_EQ(failed.LastStage, "flash");
  EXPECT_EQ(failed.StageOutcome, "failed");
  EXPECT_DOUBLE_EQ(failed.Seconds.value_or(-1), 65.25);
  EXPECT_FALSE(failed.Verified);  // no `verified` field: not verified

  EXPECT_EQ(Ids(NewestFirst(history)), (std::vector<std::string>{Id('b'), Id('a')}));
}

TEST(History, TwoProgramsInterleavedPairByIdNotByOrder) {
  const THistory history = Fixture("interleaved.jsonl");
  ASSERT_EQ(history.Attempts.size(), 3u);
  const TAttempt& windows = ById(history, Id('a'));
  const TAttempt& terminal = ById(history, Id('b'));
  EXPECT_EQ(windows.Program, "uze-upgrade");
  EXPECT_EQ(windows.Pid, 100);
  EXPECT_EQ(windows.Outcome, "upgraded");
  EXPECT_EQ(windows.Model, "UZE72");
  EXPECT_DOUBLE_EQ(windows.Seconds.value_or(-1), 250.0);
  EXPECT_EQ(terminal.Program, "uze-upgrade-cli");
  EXPECT_EQ(terminal.Pid, 200);
  EXPECT_EQ(terminal.Outcome, "panel-not-identified");
  EXPECT_EQ(terminal.Com, 2);
  EXPECT_EQ(terminal.Model, "");
  // A closing line whose started line could not be written is an attempt that ended.
  const TAttempt& alone = ById(history, Id('c'));
  EXPECT_FALSE(alone.Started);
  EXPECT_TRUE(alone.Ended);
  EXPECT_FALSE(alone.Com.has_value());
  EXPECT_EQ(alone.Device, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0");
  EXPECT_EQ(alone.Outcome, "port-not-opened");

  EXPECT_EQ(Ids(NewestFirst(history)), (std::vector<std::string>{Id('c'), Id('b'), Id('a')}));
}

TEST(History, NeverEndedAttemptsAndTornLines) {
  const THistory history = Fixture("never-ended.jsonl");
  // Line 4 was torn and ended by the next record's line feed; line 6, the last, is torn.
  EXPECT_EQ(history.UnreadLines, (std::vector<std::size_t>{4, 6}));
  ASSERT_EQ(history.Attempts.size(), 3u);
  EXPECT_TRUE(ById(history, Id('a')).Ended);
  for (const char id : {'b', 'c'}) {
    const TAttempt& attempt = ById(history, Id(id));
    EXPECT_TRUE(attempt.Started) << id;
    EXPECT_FALSE(attempt.Ended) << id;
    EXPECT_EQ(attempt.Outcome, "") << id;
    EXPECT_FALSE(attempt.Seconds.has_value()) << id;
    EXPECT_FALSE(attempt.End.has_value()) << id;
    EXPECT_EQ(attempt.Com, 3) << id;
  }
  EXPECT_EQ(ById(history, Id('b')).Pid, 5150);
  EXPECT_EQ(ById(history, Id('b')).Start, ParseRecordTime("2026-12-15T10:20:00.000Z"));
  EXPECT_EQ(Ids(NewestFirst(history)), (std::vector<std::string>{Id('c'), Id('b'), Id('a')}));
}

TEST(History, OlderAndLaterSchemaVersions) {
  const THistory history = Fixture("versions.jsonl");
  // The line of another format is passed over; a later version's unknown kind of line is not an error.
  EXPECT_EQ(history.UnreadLines, (std::vector<std::size_t>{4}));
  ASSERT_EQ(history.Attempts.size(), 3u);

  const TAttempt& first = history.Attempts[0];  // version 1: a closing line with no id
  EXPECT_EQ(first.SchemaVersion, 1);
  EXPECT_EQ(first.Attempt, "");
  EXPECT_FALSE(first.Started);
  EXPECT_TRUE(first.Ended);
  EXPECT_EQ(first.Outcome, "upgraded");
  EXPECT_EQ(first.Model, "UZE32");
  EXPECT_EQ(first.Com, 1);
  EXPECT_EQ(first.Note, "");

  const TAttempt& second = ById(history, Id('d'));
  EXPECT_EQ(second.Outcome, "configuration-failed");
  EXPECT_EQ(second.LastStage, "constants");

  const TAttempt& later = ById(history, Id('e'));  // version 3: read by the fields known here
  EXPECT_EQ(later.SchemaVersion, 3);
  EXPECT_TRUE(later.Started && later.Ended);
  EXPECT_EQ(later.Outcome, "upgraded");
  EXPECT_EQ(later.Model, "UZET4");
  EXPECT_EQ(later.VersionAfter, "2.13");
  EXPECT_TRUE(later.Verified);
  EXPECT_EQ(later.VerifiedBytes, 9000u);
}

TEST(History, ReadsTheLinesTheWriterWrites) {
  TUpgradeRecord record;
  record.Attempt = NewAttemptId();
  record.Program = "uze-upgrade";
  record.ToolVersion = ToolVersion();
  record.Start = ParseRecordTime("2026-12-15T11:51:37.766Z");
  record.End = record.Start + std::chrono::milliseconds(12'345);
  record.PortNumber = 7;
  record.Device.Path = "/tmp/ports/com7";
  record.Model = "UZE72";
  record.Path = "service-mode";
  record.VersionBefore = "1.02";
  record.Outcome = EUpgradeOutcome::Interrupted;
  record.Note = "interrupted by SIGTERM";
  record.Stages = {{"identification", record.Start, 0.4, "ok"},
                   {"firmware", record.Start, 9.0, "interrupted"}};
  const THistory started = ReadHistoryText(StartedJsonLine(record) + "\n");
  ASSERT_EQ(started.Attempts.size(), 1u);
  EXPECT_FALSE(started.Attempts[0].Ended);
  EXPECT_EQ(started.Attempts[0].Com, 7);

  const THistory history = ReadHistoryText(StartedJsonLine(record) + "\n" + RecordJsonLine(record) + "\n");
  EXPECT_TRUE(history.UnreadLines.empty());
  ASSERT_EQ(history.Attempts.size(), 1u);
  const TAttempt& attempt = history.Attempts[0];
  EXPECT_EQ(attempt.Attempt, record.Attempt);
  EXPECT_EQ(attempt.SchemaVersion, RecordSchemaVersion);
  EXPECT_TRUE(attempt.Started && attempt.Ended);
  EXPECT_EQ(attempt.Start, record.Start);
  EXPECT_EQ(attempt.End, record.End);
  EXPECT_DOUBLE_EQ(attempt.Seconds.value_or(-1), 12.345);
  EXPECT_EQ(attempt.Device, "/tmp/ports/com7");
  EXPECT_EQ(attempt.Model, "UZE72");
  EXPECT_EQ(attempt.Path, "service-mode");
  EXPECT_EQ(attempt.VersionBefore, "1.02");
  EXPECT_EQ(attempt.Outcome, "interrupted");
  EXPECT_EQ(attempt.Note, "interrupted by SIGTERM");
  EXPECT_EQ(attempt.LastStage, "firmware");
  EXPECT_EQ(attempt.StageOutcome, "interrupted");
  EXPECT_FALSE(attempt.Verified);
}

TEST(History, LastUnfinishedAttemptOfAPlace) {
  const THistory history = Fixture("recovery.jsonl");
  const struct {
    const char* Name;
    TAttemptPlace Place;
    const char* Attempt;  // nullptr: none
    const char* Model;
    const char* Stage;
  } cases[] = {
      // Cut in the flash download; the later run that could not identify the panel tells nothing.
      {"COM1", {1, ""}, "11111111111111111111111111111111", "UZER2", "flash"},
      // Upgraded since its failure.
      {"COM2", {2, ""}, nullptr, nullptr, nullptr},
      {"device of COM2", {std::nullopt, "/dev/ttyUSB1"}, nullptr, nullptr, nullptr},
      // Never ended, with no progress line (a version 2 record has none): it tells no model, so
      // it is passed over as one that never identified its panel.
      {"COM3", {3, ""}, nullptr, nullptr, nullptr},
      {"COM4", {4, ""}, nullptr, nullptr, nullptr},
      // A device given by its path, found by the path, its real path or its stable name.
      {"by-id path",
       {std::nullopt, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B67890-if00-port0"},
       "66666666666666666666666666666666",
       "UZET4",
       "kernel"},
      {"real path", {std::nullopt, "/dev/ttyUSB2"}, "66666666666666666666666666666666", "UZET4", "kernel"},
      {"other device", {std::nullopt, "/dev/ttyUSB3"}, nullptr, nullptr, nullptr},
  };
  for (const auto& query : cases) {
    const auto found = LastUnfinishedAttempt(history, query.Place);
    if (query.Attempt == nullptr) {
      EXPECT_FALSE(found.has_value()) << query.Name << ": " << (found ? found->Attempt : "");
      continue;
    }
    ASSERT_TRUE(found.has_value()) << query.Name;
    EXPECT_EQ(found->Attempt, query.Attempt) << query.Name;
    EXPECT_EQ(found->Model, query.Model) << query.Name;
    EXPECT_EQ(found->LastStage, query.Stage) << query.Name;
  }
  const auto cut = LastUnfinishedAttempt(history, {1, ""});
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->Outcome, "transfer-failed");
  EXPECT_EQ(cut->StageOutcome, "failed");
  EXPECT_EQ(cut->FailureText, "Writing error");
}

// Lines of the attempts as the writer makes them, for the cases below.
std::string Line(const std::string& kind, char id, const std::string& start, const std::string& rest) {
  return R"({"schema":"uze-upgrade-record","schema_version":3,"kind":")" + kind + R"(","attempt":")" +
         Id(id) + R"(","start":")" + start + "\"" + rest + "}\n";
}
std::string Started(char id, const std::string& start, int com) {
  return Line("started", id, start,
              R"(,"program":"uze-upgrade","host":"bench","port":{"com":)" + std::to_string(com) + "}");
}
std::string Progress(char id, const std::string& start, const std::string& stage, const std::string& model) {
  return Line("progress", id, start,
              R"(,"stage":")" + stage + R"(","model":")" + model +
                  R"(","path":"boot-loader-large","versions":{"before":"2.05"})");
}

TEST(History, ProgressLinesTellWhatAnAttemptThatNeverEndedReached) {
  const std::string t1 = "2026-12-17T09:00:00.000Z", t2 = "2026-12-17T09:10:00.000Z";
  const THistory history = ReadHistoryText(Started('a', t1, 1) + Progress('a', t1, "jumpers", "UZER2") +
                                           Progress('a', t1, "link", "UZER2") + Started('b', t2, 2) +
                                           Progress('b', t2, "jumpers", "UZET4"));
  ASSERT_EQ(history.Attempts.size(), 2u);
  EXPECT_TRUE(history.UnreadLines.empty());
  const TAttempt& a = history.Attempts[0];
  EXPECT_FALSE(a.Ended);
  EXPECT_EQ(a.Model, "UZER2");
  EXPECT_EQ(a.Path, "boot-loader-large");
  EXPECT_EQ(a.VersionBefore, "2.05");
  EXPECT_EQ(a.Reached, "link");
  EXPECT_TRUE(FlashMayBeIncomplete(a));
  EXPECT_EQ(RecoverableAttempt(history, {.Com = 1, .Device = "", .Host = "bench"})->Attempt, Id('a'));
  // Identified, but stopped before the link: nothing was erased.
  EXPECT_EQ(history.Attempts[1].Reached, "jumpers");
  EXPECT_FALSE(FlashMayBeIncomplete(history.Attempts[1]));
  EXPECT_EQ(LastUnfinishedAttempt(history, {.Com = 2, .Device = ""})->Model, "UZET4");
  EXPECT_FALSE(RecoverableAttempt(history, {.Com = 2, .Device = "", .Host = "bench"}).has_value());
}

TEST(History, FlashMayBeIncompleteAfterTheEraseAndBeforeTheDownloadEnded) {
  const struct {
    const char* Name;
    bool Ended;
    const char* Path;
    const char* Reached;
    const char* LastStage;
    const char* Outcome;
    const char* Failure;
    bool Incomplete;
  } cases[] = {
      {"link error", true, "boot-loader-large", "link", "link", "transfer-failed", "Link error", false},
      {"link port not opened", true, "boot-loader-small", "link", "link", "port-not-opened",
       "Cannot open serial port", false},
      {"erase not answered", true, "boot-loader-large", "link", "link", "transfer-failed",
       "Error deleting flash", true},
      {"interrupted at the link", true, "boot-loader-t4", "link", "link", "interrupted", "", true},
      {"kernel", true, "boot-loader-small", "link", "kernel", "transfer-failed", "Error downloading Kernel!",
       true},
      {"flash", true, "boot-loader-large", "link", "flash", "transfer-failed", "Writing error", true},
      {"did not come back", true, "boot-loader-large", "restart", "restart", "panel-did-not-come-back",
       "Cannot communicate with panel!", false},
      {"jumpers", true, "boot-loader-large", "jumpers", "jumpers", "interrupted", "", false},
      {"UZE7 flash frames", true, "service-mode", "firmware", "firmware", "transfer-failed", "Writing error!",
       false},
      {"never ended after the link", false, "boot-loader-large", "link", "", "", "", true},
      {"never ended after the restart", false, "boot-loader-large", "restart", "", "", "", false},
      {"never ended, UZE7", false, "service-mode", "firmware", "", "", "", false},
      {"never ended, no progress line", false, "", "", "", "", "", false},
  };
  for (const auto& c : cases) {
    TAttempt attempt;
    attempt.Ended = c.Ended;
    attempt.Path = c.Path;
    attempt.Reached = c.Reached;
    attempt.LastStage = c.LastStage;
    attempt.Outcome = c.Outcome;
    attempt.FailureText = c.Failure;
    EXPECT_EQ(FlashMayBeIncomplete(attempt), c.Incomplete) << c.Name;
  }
}

// The records vouch for a recovery only where they describe the place: this computer, the same
// adapter (by its identity when both are known, then its stable name, then its real path), and an
// attempt that stopped after the erase.
TEST(History, TheRecordsVouchForARecoveryOnlyOnThisComputerThroughTheSameAdapter) {
  const std::string t = "2026-12-17T09:00:00.000Z";
  const auto started = [&t](const std::string& host, const std::string& identity) {
    return Line("started", 'a', t,
                (host.empty() ? std::string() : R"(,"host":")" + host + "\"") +
                    R"(,"port":{"com":1,"device":"/p/com1","real_path":"/dev/ttyUSB0",)"
                    R"("by_id":"usb-1a86_USB_Serial-if00-port0")" +
                    (identity.empty() ? std::string() : R"(,"identity":")" + identity + "\"") + "}");
  };
  const std::string erased = Progress('a', t, "jumpers", "UZER2") + Progress('a', t, "link", "UZER2");
  const std::string usbA = "usb-path:1-1.2:1.0", usbB = "usb-path:1-1.3:1.0";
  const struct {
    const char* Name;
    std::string Records;
    TAttemptPlace Place;
    bool Vouched;
    const char* Refusal;  // a part of why not
  } cases[] = {
      {"same computer, same adapter",
       started("bench", usbA) + erased,
       {.Com = 1,
        .RealPath = "/dev/ttyUSB0",
        .ById = "usb-1a86_USB_Serial-if00-port0",
        .Identity = usbA,
        .Host = "bench"},
       true,
       ""},
      // Two serial-less adapters of one model share their by-id name: their place on the bus tells them
      // apart.
      {"another adapter of the same model",
       started("bench", usbA) + erased,
       {.Com = 1,
        .RealPath = "/dev/ttyUSB0",
        .ById = "usb-1a86_USB_Serial-if00-port0",
        .Identity = usbB,
        .Host = "bench"},
       false,
       "another adapter"},
      {"a record copied from another laptop",
       started("laptop-7", usbA) + erased,
       {.Com = 1, .Identity = usbA, .Host = "bench"},
       false,
       "another computer (laptop-7)"},
      {"a record that names no computer",
       started("", usbA) + erased,
       {.Com = 1, .Identity = usbA, .Host = "bench"},
       false,
       "does not name the computer"},
      {"identity unknown then: the stable name decides",
       started("bench", "") + erased,
       {.Com = 1, .ById = "usb-FTDI_B2-if00-port0", .Identity = usbA, .Host = "bench"},
       false,
       "another adapter"},
      {"identity unknown then, same stable name",
       started("bench", "") + erased,
       {.Com = 1, .ById = "usb-1a86_USB_Serial-if00-port0", .Identity = usbA, .Host = "bench"},
       true,
       ""},
      {"another device, no stable names",
       started("bench", "") + erased,
       {.Com = 1, .RealPath = "/dev/ttyS0", .Host = "bench"},
       false,
       "another device"},
      {"stopped before the erase",
       started("bench", usbA) + Progress('a', t, "jumpers", "UZER2"),
       {.Com = 1, .Identity = usbA, .Host = "bench"},
       false,
       "do not show its flash left incomplete"},
      {"another port",
       started("bench", usbA) + erased,
       {.Com = 2, .Identity = usbA, .Host = "bench"},
       false,
       "no unfinished attempt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRecoveryVouch vouch = VouchForRecovery(ReadHistoryText(c.Records), c.Place);
    EXPECT_EQ(vouch.Attempt.has_value(), c.Vouched) << vouch.Refusal;
    EXPECT_NE(vouch.Refusal.find(c.Refusal), std::string::npos) << vouch.Refusal;
    if (!c.Vouched && c.Place.Com == 1) {
      // The refusal names the attempt: when and which model.
      EXPECT_NE(vouch.Refusal.find("a UZER2"), std::string::npos) << vouch.Refusal;
    }
  }
}

TEST(History, JsonForScripts) {
  const THistory history = Fixture("never-ended.jsonl");
  const json all = json::parse(HistoryJson(NewestFirst(history)));
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.size(), 3u);
  const json& never = all[1];
  EXPECT_EQ(never["attempt"], Id('b'));
  EXPECT_EQ(never["ended"], false);
  EXPECT_EQ(never["started_line"], true);
  EXPECT_EQ(never["outcome"], nullptr);
  EXPECT_EQ(never["end"], nullptr);
  EXPECT_EQ(never["seconds"], nullptr);
  EXPECT_EQ(never["last_stage"], nullptr);
  EXPECT_EQ(never["pid"], 5150);
  EXPECT_EQ(never["start"], "2026-12-15T10:20:00.000Z");
  EXPECT_EQ(never["port"]["com"], 3);
  const json& ended = all[2];
  EXPECT_EQ(ended["ended"], true);
  EXPECT_EQ(ended["outcome"], "upgraded");
  EXPECT_EQ(ended["end"], "2026-12-15T10:00:06.000Z");
  EXPECT_EQ(ended["seconds"], 6.0);
  EXPECT_EQ(ended["versions"], (json{{"before", "2.05"}, {"after", "2.11"}, {"announced", "2.11"}}));
  EXPECT_EQ(ended["last_stage"], (json{{"name", "completion"}, {"outcome", "ok"}}));
  EXPECT_EQ(ended["verified"], nullptr);

  const THistory paired = Fixture("paired.jsonl");
  const json verified = json::parse(HistoryJson({paired.Attempts.begin(), paired.Attempts.end()}));
  EXPECT_EQ(verified[0]["verified"], (json{{"bytes", 3210}}));
  EXPECT_EQ(verified[1]["failure"], "Writing error");
}

TEST(History, TimesReadAndWritten) {
  for (const char* text : {"2026-12-15T11:51:37.766Z", "1970-01-01T00:00:00.000Z", "2000-02-29T23:59:59.999Z",
                           "2100-03-01T00:00:00.001Z"}) {
    const auto time = ParseHistoryTime(text);
    ASSERT_TRUE(time.has_value()) << text;
    EXPECT_EQ(*time, ParseRecordTime(text)) << text;
    EXPECT_EQ(HistoryTimeText(*time), text);
  }
  for (const char* text :
       {"", "2026-12-15 11:51:37.766Z", "2026-12-15T11:51:37Z", "2026-13-01T00:00:00.000Z",
        "2026-12-15T11:51:37.766Z ", "2026-12-15T24:00:00.000Z", "x026-12-15T11:51:37.766Z"}) {
    EXPECT_FALSE(ParseHistoryTime(text).has_value()) << text;
  }
  const THistory missing = ReadHistory((fs::path(UZE_HISTORY_FIXTURES) / "no-such-file.jsonl").string());
  EXPECT_FALSE(missing.FileRead);
  EXPECT_TRUE(missing.Attempts.empty());
}

namespace {

// Lines of another laptop's attempts, as a later writer makes them.
std::string StartedOn(char id, const std::string& start, const std::string& host) {
  return Line("started", id, start,
              R"(,"program":"uze-upgrade-cli","tool_version":"2.12","pid":77,"host":")" + host +
                  R"(","port":{"com":1,"device":"/p/com1"})");
}
std::string Closing(char id, const std::string& start, const std::string& outcome) {
  return Line("ended", id, start,
              R"(,"program":"uze-upgrade-cli","tool_version":"2.12","end":"2026-12-17T09:01:00.000Z",)"
              R"("seconds":60.0,"port":{"com":1,"device":"/p/com1"},"outcome":")" +
                  outcome +
                  R"(","failure":{"text":"Writing error"},"model":"UZER2",)"
                  R"("versions":{"before":"2.05","after":null,"announced":null},)"
                  R"("stages":[{"name":"flash","outcome":"failed"}])");
}
std::string ProgressAt(char id, const std::string& start, const std::string& stage, const std::string& time) {
  return Line("progress", id, start,
              R"(,"time":")" + time + R"(","stage":")" + stage +
                  R"(","model":"UZER2","path":"boot-loader-large","versions":{"before":"2.05"})");
}
// A version 1 record: a closing line with no kind and no id.
std::string VersionOne(const std::string& start, const std::string& outcome) {
  return R"({"schema":"uze-upgrade-record","schema_version":1,"program":"uze-upgrade","start":")" + start +
         R"(","end":"2026-12-01T08:00:05.000Z","seconds":5.0,"port":{"com":2},"outcome":")" + outcome +
         R"(","model":"UZE32"})" + "\n";
}
// A line cut at byte `keep`, as a copy taken while a run appended leaves its last line.
std::string Cut(const std::string& line, std::size_t keep) {
  return line.substr(0, keep);
}

// What the merge table compares of an attempt, in a line that says it all.
std::string Summary(const TAttempt& a) {
  return (a.Attempt.empty() ? "v1@" + HistoryTimeText(a.Start) : a.Attempt.substr(30)) + " host=" + a.Host +
         (a.Started ? " started" : "") + (a.Ended ? " ended=" + a.Outcome : "") +
         (a.Reached.empty() ? "" : " reached=" + a.Reached) + " v" + std::to_string(a.SchemaVersion);
}
std::vector<std::string> Summaries(const THistory& history) {
  std::vector<std::string> all;
  for (const TAttempt& attempt : history.Attempts) all.push_back(Summary(attempt));
  std::sort(all.begin(), all.end());
  return all;
}

}  // namespace

// Each laptop keeps its own record file; an office reads them together, copies and all. Whatever
// the order the files are read in, an attempt is counted once, its lines paired across files.
TEST(HistoryMerge, AttemptsOfSeveralFilesCountedOnce) {
  const std::string t1 = "2026-12-17T09:00:00.000Z", t2 = "2026-12-17T10:00:00.000Z";
  const std::string v1 = "2026-12-01T08:00:00.000Z";
  const std::string bench = StartedOn('a', t1, "bench") + Closing('a', t1, "upgraded");
  const std::string laptop = StartedOn('b', t2, "laptop-7") + Closing('b', t2, "transfer-failed");
  // The same closing line with a Greek host's started line, cut in the middle of its two-byte "λ".
  const std::string greek = StartedOn('c', t2, "λάπτοπ");
  const std::size_t inLambda = greek.find("λ") + 1;
  const std::string future =
      R"({"schema":"uze-upgrade-record","schema_version":9,"kind":"ended","attempt":")" + Id('a') +
      R"(","start":")" + t1 +
      R"(","outcome":"upgraded","program":"uze-upgrade-cli","seconds":60.0,)"
      R"("end":"2026-12-17T09:01:00.000Z","model":"UZER2","fleet":{"office":"north"},"signature":"ab12"})"
      "\n" +
      R"({"schema":"uze-upgrade-record","schema_version":9,"kind":"calibration","attempt":")" + Id('a') +
      R"(","start":")" + t1 +
      R"(","offset":3})"
      "\n";
  const struct {
    const char* Name;
    std::vector<std::string> Files;
    std::vector<std::string> Attempts;             // Summary of each, sorted
    std::vector<std::vector<std::size_t>> Unread;  // each file's lines passed over, in the order given
  } cases[] = {
      {"the same file twice", {bench, bench}, {"a1 host=bench started ended=upgraded v3"}, {{}, {}}},
      {"two computers",
       {bench, laptop},
       {"a1 host=bench started ended=upgraded v3", "b2 host=laptop-7 started ended=transfer-failed v3"},
       {{}, {}}},
      {"started line in one file, closing line in the other",
       {StartedOn('b', t2, "laptop-7"), Closing('b', t2, "transfer-failed")},
       {"b2 host=laptop-7 started ended=transfer-failed v3"},
       {{}, {}}},
      {"a copy cut in the middle of a line, the whole file later",
       {bench + StartedOn('b', t2, "laptop-7") + Cut(Closing('b', t2, "transfer-failed"), 150),
        bench + laptop},
       {"a1 host=bench started ended=upgraded v3", "b2 host=laptop-7 started ended=transfer-failed v3"},
       {{4}, {}}},
      {"a copy cut in the middle of a character",
       {Cut(greek, inLambda), greek + Closing('c', t2, "upgraded")},
       {"c3 host=λάπτοπ started ended=upgraded v3"},
       {{1}, {}}},
      {"a later version's closing line, with fields and a kind unknown here",
       {StartedOn('a', t1, "bench"), future},
       {"a1 host=bench started ended=upgraded v9"},
       {{}, {}}},
      {"version 1 records: the same one twice, another once",
       {VersionOne(v1, "upgraded") + VersionOne(t1, "transfer-failed"), VersionOne(v1, "upgraded")},
       {"v1@" + v1 + " host= ended=upgraded v1", "v1@" + t1 + " host= ended=transfer-failed v1"},
       {{}, {}}},
      {"a version 1 record copied through Windows (CRLF) and given twice",
       {VersionOne(v1, "upgraded"),
        Cut(VersionOne(v1, "upgraded"), VersionOne(v1, "upgraded").size() - 1) + "\r\n",
        VersionOne(v1, "upgraded")},
       {"v1@" + v1 + " host= ended=upgraded v1"},
       {{}, {}, {}}},
      {"progress lines in two copies: the later point wins",
       {StartedOn('d', t1, "bench") + ProgressAt('d', t1, "jumpers", "2026-12-17T09:00:10.000Z"),
        StartedOn('d', t1, "bench") + ProgressAt('d', t1, "jumpers", "2026-12-17T09:00:10.000Z") +
            ProgressAt('d', t1, "link", "2026-12-17T09:00:20.000Z")},
       {"d4 host=bench started reached=link v3"},
       {{}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // In the order given, and in the reverse order: the same attempts.
    for (const bool reversed : {false, true}) {
      THistoryReader reader;
      std::vector<std::vector<std::size_t>> unread(c.Files.size());
      for (std::size_t i = 0; i < c.Files.size(); ++i) {
        const std::size_t file = reversed ? c.Files.size() - 1 - i : i;
        unread[file] = reader.Add(c.Files[file]);
      }
      EXPECT_EQ(Summaries(reader.History()), c.Attempts) << (reversed ? "reversed" : "in order");
      EXPECT_EQ(unread, c.Unread) << (reversed ? "reversed" : "in order");
    }
    // And each file read backwards, a few bytes or a whole block at a time, as the History window
    // reads them: the same attempts, the same lines passed over.
    const TRecordDir dir;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.Files.size(); ++i) {
      paths.push_back((dir.Path() / ("laptop-" + std::to_string(i) + ".jsonl")).string());
      std::ofstream(paths.back(), std::ios::binary) << c.Files[i];
    }
    for (const std::size_t block : {std::size_t{1}, std::size_t{7}, THistoryLoader::DefaultBlockBytes}) {
      THistoryLoader loader(paths, block);
      while (loader.ReadOn(block * 3)) {
      }
      EXPECT_EQ(Summaries(loader.History()), c.Attempts) << "backwards, blocks of " << block;
      std::vector<std::vector<std::size_t>> unread;
      for (const THistorySource& source : loader.Sources()) unread.push_back(source.UnreadLines);
      EXPECT_EQ(unread, c.Unread) << "backwards, blocks of " << block;
    }
  }
}

TEST(HistoryMerge, AttemptsPairedAcrossFilesKeepWhatEachLineTells) {
  const std::string t = "2026-12-17T09:00:00.000Z";
  THistoryReader reader;
  reader.Add(Closing('b', t, "transfer-failed"));
  reader.Add(StartedOn('b', t, "laptop-7") + ProgressAt('b', t, "link", "2026-12-17T09:00:20.000Z"));
  ASSERT_EQ(reader.History().Attempts.size(), 1u);
  const TAttempt& attempt = reader.History().Attempts[0];
  // The started line names the computer and the process; the closing line the rest.
  EXPECT_EQ(attempt.Host, "laptop-7");
  EXPECT_EQ(attempt.Pid, 77);
  EXPECT_EQ(attempt.Outcome, "transfer-failed");
  EXPECT_EQ(attempt.FailureText, "Writing error");
  EXPECT_EQ(attempt.LastStage, "flash");
  EXPECT_EQ(attempt.Reached, "link");
  EXPECT_DOUBLE_EQ(attempt.Seconds.value_or(-1), 60.0);
  EXPECT_EQ(attempt.Start, ParseRecordTime(t));
}

// Files and folders as the command line gives them: a folder is every *.jsonl file in it, by name,
// not its subfolders.
TEST(HistoryMerge, FilesAndFoldersRead) {
  const fs::path dir = fs::temp_directory_path() / ("uze-history-merge-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "office" / "old");
  const auto write = [](const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  };
  const std::string t = "2026-12-17T09:00:00.000Z";
  write(dir / "mine.jsonl", StartedOn('a', t, "bench") + Closing('a', t, "upgraded"));
  write(dir / "office" / "laptop-7.jsonl", StartedOn('b', t, "laptop-7") + "{\"schema\":\"uze-up");
  write(dir / "office" / "LAPTOP-9.JSONL", StartedOn('c', t, "laptop-9"));
  write(dir / "office" / "mine-copy.jsonl", StartedOn('a', t, "bench"));
  write(dir / "office" / "notes.txt", StartedOn('d', t, "not-a-record-file"));
  write(dir / "office" / "old" / "2025.jsonl", StartedOn('e', t, "in-a-subfolder"));

  std::string error;
  EXPECT_EQ(RecordFilesAt((dir / "office").string(), error),
            (std::vector<std::string>{(dir / "office" / "LAPTOP-9.JSONL").string(),
                                      (dir / "office" / "laptop-7.jsonl").string(),
                                      (dir / "office" / "mine-copy.jsonl").string()}));
  EXPECT_EQ(error, "");
  EXPECT_EQ(RecordFilesAt((dir / "mine.jsonl").string(), error),
            std::vector<std::string>{(dir / "mine.jsonl").string()});

  const THistoryFiles files = ReadHistoryFiles(
      {(dir / "mine.jsonl").string(), (dir / "office").string(), (dir / "gone.jsonl").string()});
  EXPECT_TRUE(files.Problems.empty());
  EXPECT_EQ(Summaries(files.History),
            (std::vector<std::string>{"a1 host=bench started ended=upgraded v3",
                                      "b2 host=laptop-7 started v3", "c3 host=laptop-9 started v3"}));
  ASSERT_EQ(files.Sources.size(), 5u);
  EXPECT_EQ(files.Sources[2].Path, (dir / "office" / "laptop-7.jsonl").string());
  EXPECT_EQ(files.Sources[2].UnreadLines, std::vector<std::size_t>{2});
  EXPECT_TRUE(files.Sources[0].Read && files.Sources[3].Read);
  // A file that does not exist holds nothing, and says so.
  EXPECT_FALSE(files.Sources[4].Found);
  EXPECT_FALSE(files.Sources[4].Read);
  // Newest first, then by the order the lines were read in: the files' own order.
  EXPECT_EQ(Ids(NewestFirst(files.History)), (std::vector<std::string>{Id('b'), Id('c'), Id('a')}));
  fs::remove_all(dir);
}

TEST(History, JsonLinesHoldTheJsonArraysAttempts) {
  const std::vector<TAttempt> attempts = NewestFirst(Fixture("recovery.jsonl"));
  const json all = json::parse(HistoryJson(attempts));
  const std::string lines = HistoryJsonLines(attempts);
  std::istringstream in(lines);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    ASSERT_LT(count, all.size());
    EXPECT_EQ(json::parse(line), all[count]) << line;
  }
  EXPECT_EQ(count, attempts.size());
  EXPECT_GT(count, 3u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), static_cast<std::ptrdiff_t>(attempts.size()));
}

namespace {

// The lines of --help that describe option, its continuation lines with them.
std::string HelpOf(const std::string& help, const std::string& option) {
  const std::size_t start = help.find("\n      " + option + " ");
  if (start == std::string::npos) return "(" + option + " is not in --help)";
  std::size_t end = help.find('\n', start + 1);
  while (end != std::string::npos && help.compare(end + 1, 24, std::string(24, ' ')) == 0)
    end = help.find('\n', end + 1);
  return help.substr(start + 1, end - start);
}

}  // namespace

// The technician's page on the history quotes --help's lines for its options as they are.
TEST(History, ThePageQuotesTheHelpOfItsOptions) {
  const fs::path page = fs::path(UZE_RECORD_SCHEMA_DOC).parent_path() / "user" / "history.md";
  std::ifstream in(page);
  std::stringstream text;
  text << in.rdbuf();
  const std::string help = CliUsage();
  const std::string quoted = HelpOf(help, "--record") + HelpOf(help, "--history") + HelpOf(help, "--export");
  EXPECT_NE(quoted.find("several times"), std::string::npos) << quoted;
  EXPECT_NE(text.str().find("```\n" + quoted + "```\n"), std::string::npos) << page << " should quote:\n"
                                                                            << quoted;
}

namespace {

// A history as everything the export and the scripts' JSON say of it, in the order the table
// shows it.
std::string Everything(const THistory& history) {
  return HistoryJsonLines(NewestFirst(history));
}

}  // namespace

// The History window's reader: every file read from its end to its start, in blocks, whatever
// their size (a line cut by a block's edge, in the middle of a character, longer than a block), is
// the history that the terminal program reads of the same files, with the same lines passed over.
TEST(HistoryLoader, ReadsBackwardsTheHistoryTheFilesHoldForwards) {
  const fs::path fixtures(UZE_HISTORY_FIXTURES);
  const TRecordDir dir;
  const std::string t1 = "2026-12-17T09:00:00.000Z", t2 = "2026-12-17T10:00:00.000Z";
  const std::string laptop = (dir.Path() / "laptop-7.jsonl").string();
  // Another laptop's file, CRLF lines, with a copy of one fixture's attempt and a torn last line.
  const auto crlf = [](std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line + "\r\n";
  };
  std::ofstream(laptop, std::ios::binary)
      << crlf(StartedOn('b', t2, "laptop-7")) << crlf(FileLines(fixtures / "paired.jsonl").at(0))
      << crlf(Closing('b', t2, "transfer-failed")) << Cut(StartedOn('c', t1, "laptop-7"), 40);
  const std::vector<std::string> paths = {(fixtures / "never-ended.jsonl").string(),
                                          (fixtures / "paired.jsonl").string(),
                                          laptop,
                                          (fixtures / "versions.jsonl").string(),
                                          (fixtures / "recovery.jsonl").string(),
                                          (fixtures / "interleaved.jsonl").string(),
                                          (fixtures / "paired.jsonl").string()};
  const THistoryFiles forwards = ReadHistoryFiles(paths);
  ASSERT_GE(forwards.History.Attempts.size(), 10u);
  std::size_t unread = 0;
  for (const THistorySource& source : forwards.Sources) unread += source.UnreadLines.size();
  EXPECT_GE(unread, 4u);
  for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{37}, std::size_t{300},
                                  std::size_t{4096}, THistoryLoader::DefaultBlockBytes}) {
    SCOPED_TRACE("blocks of " + std::to_string(block));
    THistoryLoader loader(paths, block);
    EXPECT_EQ(loader.Sources().size(), paths.size());
    while (loader.ReadOn(1000)) {
    }
    EXPECT_TRUE(loader.Done());
    EXPECT_EQ(loader.BytesRead(), loader.BytesTotal());
    EXPECT_EQ(Everything(loader.History()), Everything(forwards.History));
    ASSERT_EQ(loader.Sources().size(), forwards.Sources.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(loader.Sources()[i].UnreadLines, forwards.Sources[i].UnreadLines) << paths[i];
      EXPECT_TRUE(loader.Sources()[i].Read);
    }
    EXPECT_EQ(loader.UnreadCount(), unread);
    EXPECT_TRUE(loader.Problems().empty());
  }
}

// Read a slice at a time, the newest attempts come first, and each slice tells which attempts it
// made or changed; each attempt's lines are read back from its files, a copy once.
TEST(HistoryLoader, SlicesBringTheNewestAttemptsFirstAndKeepWhereEachLineIs) {
  const TRecordDir dir;
  const std::string bench = (dir.Path() / "bench.jsonl").string();
  const std::string copy = (dir.Path() / "copy.jsonl").string();
  std::string text;
  std::vector<std::string> starts;
  for (int hour = 10; hour < 20; ++hour) {
    const std::string start = "2026-12-17T" + std::to_string(hour) + ":00:00.000Z";
    const char id = static_cast<char>('a' + hour - 10);
    text +=
        StartedOn(id, start, "bench") + ProgressAt(id, start, "link", start) + Closing(id, start, "upgraded");
  }
  std::ofstream(bench, std::ios::binary) << text;
  std::ofstream(copy, std::ios::binary) << StartedOn('j', "2026-12-17T19:00:00.000Z", "bench");

  THistoryLoader loader({bench, copy}, 512);
  ASSERT_TRUE(loader.ReadOn(512));
  // The first block holds the end of the file: the newest attempt, whose closing line is last.
  std::vector<std::size_t> touched = loader.TakeTouched();
  ASSERT_FALSE(touched.empty());
  EXPECT_EQ(loader.History().Attempts[touched.front()].Attempt, Id('j'));
  EXPECT_TRUE(loader.TakeTouched().empty()) << "taken once";
  EXPECT_GT(loader.BytesRead(), 0u);
  EXPECT_LT(loader.BytesRead(), loader.BytesTotal());
  // A block at a time, to the end.
  std::size_t slices = 1;
  while (loader.ReadOn(1)) {
    ++slices;
    touched = loader.TakeTouched();
  }
  EXPECT_GT(slices, 5u);
  // The copy's started line, read last, named the newest attempt again.
  touched = loader.TakeTouched();
  ASSERT_EQ(touched.size(), 1u);
  const TAttempt& newest = loader.History().Attempts[touched[0]];
  EXPECT_EQ(newest.Attempt, Id('j'));

  const std::vector<THistoryLoader::TRecordLine> lines = loader.RecordLines(touched[0]);
  ASSERT_EQ(lines.size(), 3u) << "the copy's started line is the one in bench.jsonl";
  const std::vector<std::string> file = FileLines(bench);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].File, bench);
    EXPECT_EQ(lines[i].Text, file[file.size() - 3 + i]);
  }
}

// A record line laid out for reading: one field a line, an array of objects one object a line.
TEST(HistoryLoader, ReadableRecordLine) {
  EXPECT_EQ(
      ReadableRecordLine(
          R"({"kind":"ended","port":{"com":1},"stages":[{"name":"link"},{"name":"flash"}],"payloads":[]})"),
      "{\n"
      "  \"kind\": \"ended\",\n"
      "  \"port\": {\"com\":1},\n"
      "  \"stages\": [\n"
      "    {\"name\":\"link\"},\n"
      "    {\"name\":\"flash\"}\n"
      "  ],\n"
      "  \"payloads\": []\n"
      "}");
  EXPECT_EQ(ReadableRecordLine("{\"schema\":\"uze-up"), "{\"schema\":\"uze-up") << "a torn line as it is";
}
