// The terminal program end to end: run as a child process against simulated panels over
// pseudo-terminals, its output, exit code and record compared with what the panels logged.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "CliRun.h"
#include "PanelModels.h"
#include "cli/TerminalUi.h"
#include "firmware/Payloads.h"
#include "upgrade/InfoNotice.h"
#include "upgrade/UpgradeTexts.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using panelsim::EExchange;
using panelsim::EFault;

namespace {

std::vector<std::string> StageNames(const json& record) {
  std::vector<std::string> names;
  for (const auto& stage : record["stages"]) names.push_back(stage["name"]);
  return names;
}

// The log entries of one kind of exchange that the panel took.
std::vector<panelsim::TLogEntry> Taken(const panelsim::TPanelSim& panel, EExchange kind) {
  std::vector<panelsim::TLogEntry> entries;
  for (const auto& entry : panel.Log()) {
    if (entry.Kind == kind && entry.Direction == panelsim::EDirection::ToPanel) entries.push_back(entry);
  }
  return entries;
}

const json& Stage(const json& record, const std::string& name) {
  for (const auto& stage : record["stages"]) {
    if (stage["name"] == name) return stage;
  }
  static const json none;
  ADD_FAILURE() << "no stage " << name;
  return none;
}

// Every exchange of kind that the panel logged lies inside the record's stage (20 ms of margin
// for the two clocks and the logging).
void ExpectExchangesInStage(const panelsim::TPanelSim& panel, EExchange kind, const json& record,
                            const std::string& stageName) {
  const auto taken = Taken(panel, kind);
  ASSERT_FALSE(taken.empty()) << panelsim::ExchangeName(kind);
  const json& stage = Stage(record, stageName);
  const auto begin = ParseRecordTime(stage["start"]);
  const auto end =
      begin + std::chrono::milliseconds(static_cast<int64_t>(stage["seconds"].get<double>() * 1000));
  EXPECT_GE(WallTimeOf(taken.front().Time), begin - 20ms) << stageName;
  EXPECT_LE(WallTimeOf(taken.back().Time), end + 20ms) << stageName;
}

std::string Hex(const std::string& text) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex.push_back(Digits[c >> 4]);
    hex.push_back(Digits[c & 15]);
  }
  return hex;
}

// The payload list of a record, checked against sha256sum of the files the payloads are built
// from, and the set digest against sha256sum of their manifest.
void ExpectPayloads(const json& record, const std::vector<std::string>& names, const fs::path& scratch) {
  ASSERT_EQ(record["payloads"].size(), names.size());
  std::string manifest;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const json& payload = record["payloads"][i];
    const fs::path file = fs::path(UZE_FIRMWARE_DATA_DIR) / names[i];
    EXPECT_EQ(payload["name"], names[i]);
    EXPECT_EQ(payload["bytes"].get<std::uintmax_t>(), fs::file_size(file));
    const std::string digest = Sha256SumOf(file);
    EXPECT_EQ(payload["sha256"], digest) << names[i];
    manifest += digest + "  " + names[i] + "\n";
  }
  const fs::path manifestFile = scratch / "manifest";
  std::ofstream(manifestFile) << manifest;
  EXPECT_EQ(record["payload_set_sha256"], Sha256SumOf(manifestFile));
}

int Count(const std::string& text, const std::string& piece) {
  int count = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(CliUpgrade, BootLoaderPathUpgradesThePanelAndRecordsEveryField) {
  TCliBench bench;
  auto& panel = bench.AddPanel("UZE32", 1);
  const auto before = std::chrono::system_clock::now();
  const TCliOutcome run = bench.Run({"--port", "1", "--yes"});
  const auto after = std::chrono::system_clock::now();

  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_EQ(panel.Version(), "2.11");
  EXPECT_NE(run.Out.find("Follow next steps:\n- Turn off the panel\n- Put on jumpers PRG and SERV\n"
                         "- Power on the panel\n- Click on \"Continue...\" button (press Enter)\n"),
            std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("Remove program jumper (PRG)...\n"), std::string::npos);
  EXPECT_NE(run.Out.find("Firmware upgrade completed\nPanel upgraded from version 2.05 to version 2.11.\n\n"
                         "Download LCD strings and previously saved configuration\n\n"
                         "using UZE Unit software to complete panel's upgrade.\n"),
            std::string::npos);
  EXPECT_NE(run.Out.find("Downloading file...\n"), std::string::npos);  // plain lines: not a terminal
  EXPECT_EQ(run.Out.substr(run.Out.size() - 15), "COM1: upgraded\n");

  const auto records = bench.StateRecords();
  ASSERT_EQ(records.size(), 1u);
  const json& record = records[0];
  EXPECT_EQ(record["schema"], "uze-upgrade-record");
  EXPECT_EQ(record["schema_version"], 3);
  EXPECT_EQ(record["program"], "uze-upgrade-cli");
  EXPECT_EQ(record["tool_version"], "2.12");
  EXPECT_GE(ParseRecordTime(record["start"]),
            std::chrono::time_point_cast<std::chrono::milliseconds>(before));
  EXPECT_LE(ParseRecordTime(record["end"]), after);
  EXPECT_EQ(record["port"]["com"], 1);
  EXPECT_EQ(record["port"]["device"], (bench.PortDir() / "com1").string());
  EXPECT_EQ(record["port"]["real_path"], panel.SlavePath());
  EXPECT_TRUE(record["port"]["usb"].is_null());
  EXPECT_EQ(record["outcome"], "upgraded");
  EXPECT_TRUE(record["failure"].is_null());
  EXPECT_EQ(record["identity_before"]["address"], 0);
  EXPECT_EQ(record["identity_before"]["text"], "UZE32   2.05");
  EXPECT_EQ(record["identity_before"]["hex"], Hex("UZE32   2.05"));
  EXPECT_EQ(record["identity_after"]["address"], 0);
  EXPECT_EQ(record["identity_after"]["hex"], Hex(panel.Identity()));
  EXPECT_EQ(record["model"], "UZE32");
  EXPECT_EQ(record["path"], "boot-loader-small");
  EXPECT_EQ(record["versions"], (json{{"before", "2.05"}, {"after", "2.11"}, {"announced", "2.11"}}));
  ExpectPayloads(record, {"ConstantsSmall.bin", "FlashImageSmall.bin", "KernelCode.bin"}, bench.Dir());
  EXPECT_EQ(StageNames(record), (std::vector<std::string>{"identification", "jumpers", "link", "kernel",
                                                          "flash", "release", "prg-removal", "restart",
                                                          "constants", "factory-defaults", "completion"}));
  for (const auto& stage : record["stages"]) EXPECT_EQ(stage["outcome"], "ok") << stage["name"];
  ExpectExchangesInStage(panel, EExchange::LinkProbe, record, "link");
  ExpectExchangesInStage(panel, EExchange::KernelByte, record, "kernel");
  ExpectExchangesInStage(panel, EExchange::FlashBlock, record, "flash");
  EXPECT_EQ(Taken(panel, EExchange::FlashBlock).size(), 448u);
  ASSERT_EQ(record["notices"].size(), 2u);
  EXPECT_EQ(record["notices"][0]["text"], "Remove program jumper (PRG)...");
  EXPECT_EQ(record["notices"][1]["caption"], "Firmware upgrade completed");
}

TEST(CliUpgrade, ServiceModePathUpgradesThePanelAndRecordsWhatItRead) {
  TCliBench bench;
  auto& panel = bench.AddPanel("UZE72", 4, "1.02");
  const TCliOutcome run = bench.Run({"--port=4", "-y", "--record", (bench.Dir() / "mine.jsonl").string()});

  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_EQ(panel.Version(), "1.10");
  EXPECT_NE(run.Out.find("Warning!\nPut on SERV jumper before proceeding...\n"), std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("Panel upgraded from version 1.02 to version 1.10."), std::string::npos);

  const auto records = bench.StateRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(TCliBench::ReadRecords(bench.Dir() / "mine.jsonl"),
            records);  // the named file gets the same record
  const json& record = records[0];
  EXPECT_EQ(record["port"]["com"], 4);
  EXPECT_EQ(record["path"], "service-mode");
  EXPECT_EQ(record["identity_before"]["text"], "UZE72   1.02");
  // This path reads 10 bytes at address 1 after the restart: what the record holds of the new identity.
  EXPECT_EQ(record["identity_after"]["address"], 1);
  EXPECT_EQ(record["identity_after"]["hex"], Hex(panel.Identity().substr(1, 10)));
  EXPECT_EQ(record["versions"], (json{{"before", "1.02"}, {"after", nullptr}, {"announced", "1.10"}}));
  ExpectPayloads(
      record, {"ServiceConstants.bin", "ServiceCoreBlock.bin", "ServiceFlashImage.bin", "ServiceLoader.bin"},
      bench.Dir());
  EXPECT_EQ(StageNames(record),
            (std::vector<std::string>{"identification", "serv-jumper", "programming-mode", "core", "firmware",
                                      "release", "restart", "constants", "eeprom-code", "vector-table",
                                      "options", "factory-defaults", "completion"}));
  ExpectExchangesInStage(panel, EExchange::LoaderFrame, record, "core");
  ExpectExchangesInStage(panel, EExchange::FlashFrame, record, "firmware");
  ExpectExchangesInStage(panel, EExchange::EndFrame, record, "release");
}

// --verify on a panel that stores other bytes than it acknowledges: the read-back before the factory
// defaults finds the first of them, and the run ends with its own exit code, report and record.
TEST(CliUpgrade, VerifyOnACorruptedPanelEndsWithItsExitCodeAndRecord) {
  TCliBench bench;
  auto& panel = bench.AddPanel("UZE32", 1);
  constexpr uint16_t Corrupted = 0x0E96 + 10;  // inside the small models' constants
  panel.CorruptRegion({.First = Corrupted, .Last = Corrupted + 5, .Mask = 0x10});
  const TCliOutcome run = bench.Run({"--port", "1", "--yes", "--verify"});

  EXPECT_EQ(run.ExitCode, 10) << run.Out << run.Err;
  const uint8_t written = ConstantsSmall().Bytes()[10];
  const std::string report = ReportVerifyMismatch("constants", Corrupted, written, written ^ 0x10u);
  EXPECT_NE(report.find("constants differs at 0x0EA0"), std::string::npos) << report;
  std::string shown = report;
  std::replace(shown.begin(), shown.end(), '\r', '\n');
  EXPECT_NE(run.Out.find("Error!\n" + shown + "\n"), std::string::npos) << run.Out;
  EXPECT_EQ(run.Out.find("Factory defaults..."), std::string::npos) << run.Out;
  std::string closing = "COM1: read-back verification failed: " + report + "\n";
  std::replace(closing.begin(), closing.end(), '\r', ' ');
  EXPECT_TRUE(run.Out.ends_with(closing)) << run.Out;

  const auto records = bench.StateRecords();
  ASSERT_EQ(records.size(), 1u);
  const json& record = records[0];
  EXPECT_EQ(record["outcome"], "verify-failed");
  EXPECT_EQ(record["failure"]["caption"], "Error!");
  EXPECT_EQ(record["failure"]["text"], report);
  EXPECT_EQ(record["stages"].back()["name"], "verification");
  EXPECT_EQ(record["stages"].back()["outcome"], "failed");
  EXPECT_EQ(record["verified"], nullptr);
  EXPECT_FALSE(panel.WrittenMask()[0x8000]) << "no factory defaults after a difference";
}

TEST(CliUpgrade, LargeModelPathRecordsItsStagesAndPayloads) {
  TCliBench bench;
  auto& panel = bench.AddPanel("UZET4", 2, "2.10");
  const TCliOutcome run = bench.Run({"--port", "2", "--yes"});
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_EQ(panel.Version(), "2.13");
  const auto records = bench.StateRecords();
  ASSERT_EQ(records.size(), 1u);
  const json& record = records[0];
  EXPECT_EQ(record["path"], "boot-loader-t4");
  EXPECT_EQ(record["versions"], (json{{"before", "2.10"}, {"after", "2.13"}, {"announced", "2.13"}}));
  ExpectPayloads(record, {"ConstantsLarge.bin", "FlashImageLarge.bin", "KernelCode.bin"}, bench.Dir());
  EXPECT_EQ(StageNames(record),
            (std::vector<std::string>{"identification", "jumpers", "link", "kernel", "flash", "release",
                                      "prg-removal", "restart", "constants", "eeprom-code", "vector-table",
                                      "options", "factory-defaults", "completion"}));
  // The configuration writes the panel took, each inside the stage the status line named. The
  // overlay code reaches past 0x7E70, where the vector table then goes: the vector table is the
  // last write there.
  const auto writes = Taken(panel, EExchange::ServiceWrite);
  const auto within = [&](uint16_t address, bool last, const std::string& stageName) {
    const panelsim::TLogEntry* found = nullptr;
    for (const auto& write : writes) {
      if (static_cast<uint16_t>(write.Bytes[1] | (write.Bytes[2] << 8)) != address) continue;
      if (found == nullptr || last) found = &write;
    }
    ASSERT_NE(found, nullptr) << stageName;
    const json& stage = Stage(record, stageName);
    const auto begin = ParseRecordTime(stage["start"]);
    const auto end =
        begin + std::chrono::milliseconds(static_cast<int64_t>(stage["seconds"].get<double>() * 1000));
    EXPECT_GE(WallTimeOf(found->Time), begin - 20ms) << stageName;
    EXPECT_LE(WallTimeOf(found->Time), end + 20ms) << stageName;
  };
  within(0x6140, false, "constants");
  within(0x6830, false, "eeprom-code");
  within(0x7E70, true, "vector-table");
  within(0x7FFF, false, "options");
  within(0x7FFB, false, "options");
}

TEST(CliUpgrade, DeviceGivenByItsPathIsOpenedAndRecordedWithoutANumber) {
  TCliBench bench;
  auto& panel = bench.AddPanel("UZE32", 9);
  const TCliOutcome run = bench.Run({"--device", panel.SlavePath(), "--yes"});
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_EQ(panel.Version(), "2.11");
  EXPECT_NE(run.Out.find(panel.SlavePath() + ": upgraded"), std::string::npos);
  const auto records = bench.StateRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0]["port"]["com"].is_null());
  EXPECT_EQ(records[0]["port"]["device"], panel.SlavePath());
}

// One failure of each kind: the exit code, the closing line and the record.
struct TFailureCase {
  const char* Name;
  const char* Model;  // nullptr: no panel at all
  std::optional<panelsim::TFault> Fault;
  int ExitCode;
  const char* Outcome;
  const char* ShownOn;
  const char* Caption;  // nullptr on the status line
  const char* Text;
  const char* Stage;
  const char* Words;
};

void PrintTo(const TFailureCase& failure, std::ostream* out) {
  *out << failure.Name;
}

class CliFailure : public testing::TestWithParam<TFailureCase> {};

TEST_P(CliFailure, EndsWithItsExitCodeAndRecord) {
  const TFailureCase& failure = GetParam();
  TCliBench bench;
  if (failure.Model != nullptr) {
    auto& panel = bench.AddPanel(failure.Model, 1);
    if (failure.Fault) panel.AddFault(*failure.Fault);
  }
  const TCliOutcome run = bench.Run({"--port", "1", "--yes"});
  EXPECT_EQ(run.ExitCode, failure.ExitCode) << run.Out << run.Err;
  const std::string closing = std::string("COM1: ") + failure.Words + ": " + failure.Text + "\n";
  EXPECT_EQ(run.Out.substr(run.Out.size() - std::min(run.Out.size(), closing.size())), closing) << run.Out;
  if (failure.Caption != nullptr) {
    EXPECT_NE(run.Out.find(std::string(failure.Caption) + "\n" + failure.Text + "\n"), std::string::npos)
        << run.Out;
  }

  const auto records = bench.StateRecords();
  ASSERT_EQ(records.size(), 1u);
  const json& record = records[0];
  EXPECT_EQ(record["outcome"], failure.Outcome);
  EXPECT_EQ(record["failure"]["shown_on"], failure.ShownOn);
  EXPECT_EQ(record["failure"]["caption"], failure.Caption != nullptr ? json(failure.Caption) : json(nullptr));
  EXPECT_EQ(record["failure"]["text"], failure.Text);
  EXPECT_EQ(record["stages"].back()["name"], failure.Stage);
  EXPECT_EQ(record["stages"].back()["outcome"], "failed");
  // The identity block is in the record whenever it was read.
  const bool identityRead = failure.Model != nullptr && std::string(failure.Text) != "Reading Error";
  EXPECT_EQ(record["model"], identityRead ? json(failure.Model) : json(nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, CliFailure,
    testing::Values(
        TFailureCase{"PortMissing", nullptr, std::nullopt, 3, "port-not-opened", "status-line", nullptr,
                     "Reading Error", "identification", "the port could not be opened"},
        TFailureCase{"IdentityUnanswered", "UZE32",
                     panelsim::TFault{{.Kind = EExchange::ServiceRead, .Address = 0}, EFault::NoAnswer}, 4,
                     "panel-not-identified", "status-line", nullptr, "Reading Error", "identification",
                     "panel not identified"},
        TFailureCase{
            "CloseCommandRefused", "UZER2",
            panelsim::TFault{{.Kind = EExchange::Command, .Code = 60, .Argument = 3}, EFault::WrongValue}, 4,
            "panel-not-identified", "dialog", "Error!", "Error closing program session", "identification",
            "panel not identified"},
        TFailureCase{"LinkUnanswered", "UZE32",
                     panelsim::TFault{{.Kind = EExchange::LinkProbe, .Count = 0}, EFault::NoAnswer}, 5,
                     "transfer-failed", "dialog", "Error!", "Link error", "link",
                     "link, kernel or flash failure"},
        TFailureCase{"FlashBlockUnanswered", "UZE32",
                     panelsim::TFault{{.Kind = EExchange::FlashBlock, .Index = 3}, EFault::NoAnswer}, 5,
                     "transfer-failed", "dialog", "Error!", "Writing error", "flash",
                     "link, kernel or flash failure"},
        TFailureCase{"LoaderFrameWrong", "UZE72",
                     panelsim::TFault{{.Kind = EExchange::LoaderFrame}, EFault::WrongValue}, 5,
                     "transfer-failed", "dialog", "Error!", "Error writing core file!", "core",
                     "link, kernel or flash failure"},
        TFailureCase{"ConstantsUnanswered", "UZE32",
                     panelsim::TFault{{.Kind = EExchange::ServiceWrite, .Address = 0x0E96}, EFault::NoAnswer},
                     6, "configuration-failed", "dialog", "Error!", "Cannot write EEPROM consts", "constants",
                     "configuration failure"},
        TFailureCase{"NeverBackAfterRestart", "UZE32",
                     panelsim::TFault{{.Kind = EExchange::Restart}, EFault::NeverComeBack}, 7,
                     "panel-did-not-come-back", "dialog", "Error!", "Cannot communicate with panel!",
                     "restart", "the panel did not come back after its restart"}),
    [](const testing::TestParamInfo<TFailureCase>& info) { return std::string(info.param.Name); });

TEST(CliUpgrade, CtrlCClosesThePortWithoutHalfAFrameAndRecordsTheInterruption) {
  TCliBench bench;
  auto& panel = bench.AddPanel("UZE32", 1);
  std::chrono::steady_clock::time_point signalled;
  const TCliOutcome run = bench.Run({"--port", "1", "--yes"}, {}, [&](pid_t pid, int) {
    ASSERT_TRUE(panel.WaitForExchange(EExchange::FlashBlock, 40, 20s));
    signalled = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
  });
  const double reaction = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();

  EXPECT_EQ(run.ExitCode, 130) << run.Out << run.Err;
  EXPECT_LT(reaction, 1.5);  // at most the exchange in flight (a flash block waits 0.5 s)
  EXPECT_NE(run.Out.find("COM1: interrupted"), std::string::npos) << run.Out;
  // The port is closed: the line is back at the speed the simulator keeps while nobody holds it.
  EXPECT_TRUE(panel.WaitForState(panelsim::EState::Kernel, 1s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(panel.LineBaud(), panelsim::IdleBaud);
  // Nothing half-sent: every block that reached the panel was whole, and no stray bytes followed.
  const auto blocks = Taken(panel, EExchange::FlashBlock);
  EXPECT_GE(blocks.size(), 40u);
  EXPECT_LT(blocks.size(), 448u);
  for (const auto& block : blocks) EXPECT_EQ(block.Bytes.size(), 128u);
  for (const auto& entry : panel.Log()) {
    if (entry.Direction == panelsim::EDirection::ToPanel && entry.Baud == 38400) {
      EXPECT_EQ(entry.Kind, EExchange::FlashBlock) << entry.Text;
    }
  }
  const auto records = bench.StateRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["outcome"], "interrupted");
  EXPECT_TRUE(records[0]["failure"].is_null());
  EXPECT_EQ(records[0]["stages"].back()["name"], "flash");
  EXPECT_EQ(records[0]["stages"].back()["outcome"], "interrupted");
}

// Ctrl-C at the worst moment of either path: just after the UZE7 loader frame (2000 bytes, 0.57 s
// on the wire at 38,400 8E1) was handed to an adapter that then all but stops sending: its queue
// moves a byte a tenth of a second, so a drain left to itself would wait for it for minutes. The
// frame reaches the panel whole; the drain still gives it its wire time, then ends, and the run is
// over within the bound of the README (1.5 s). The margin beyond it is for a busy machine; a drain
// that Ctrl-C does not end fails the check by minutes (the program is killed after 20 s).
TEST(CliUpgrade, CtrlCRightAfterTheLoaderFrameEndsTheRunInTimeThroughAStallingAdapter) {
  constexpr double Bound = 1.5;
  constexpr double BusyMachineMargin = 1.5;
  constexpr double LoaderWireSeconds = 2000 * 11 / 38400.0;
  TCliBench bench;
  bench.Program = UZE_CLI_CRAWLING_PATH;
  const fs::path adapterLog = bench.Dir() / "adapter.log";
  bench.Environment = {"UZE_CRAWL_FROM_BYTES=2000", "UZE_CRAWL_LOG=" + adapterLog.string()};
  auto& panel = bench.AddPanel("UZE72", 1, "1.05");

  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread watchdog;
  std::chrono::steady_clock::time_point signalled;
  const TCliOutcome run = bench.Run({"--port", "1", "--yes"}, {}, [&](pid_t pid, int) {
    ASSERT_TRUE(panel.WaitForExchange(EExchange::LoaderFrame, 1, 60s));
    signalled = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    watchdog = std::thread([&, pid] {
      std::unique_lock lock(mutex);
      if (!ended.wait_for(lock, 20s, [&] { return done; })) kill(pid, SIGKILL);
    });
  });
  const double reaction = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  ended.notify_all();
  if (watchdog.joinable()) watchdog.join();

  EXPECT_EQ(run.ExitCode, 130) << run.Out << run.Err;
  EXPECT_LT(reaction, Bound + BusyMachineMargin) << "the drain outlasted the frame's wire time";
  EXPECT_NE(run.Out.find("COM1: interrupted"), std::string::npos) << run.Out;
  // The panel has the whole frame (the loader, then zeros), and nothing came after it.
  const auto loader = ServiceLoader().Used();
  panelsim::TBytes frame(2000, 0x00);
  std::copy(loader.begin(), loader.end(), frame.begin());
  EXPECT_EQ(panel.LoaderFrame(), frame);
  EXPECT_EQ(panel.ExchangeCount(EExchange::FlashFrame), 0u);
  // The adapter's queue was discarded only after the frame's own time on the wire.
  std::ifstream log(adapterLog);
  std::string word;
  double writtenAt = 0;
  double discardedAt = 0;
  std::size_t count = 0;
  ASSERT_TRUE(log >> word >> count >> writtenAt) << "no large write reached the adapter";
  EXPECT_EQ(word, "write");
  EXPECT_EQ(count, 2000u);
  ASSERT_TRUE(log >> word >> discardedAt) << "the stalled queue was not discarded";
  EXPECT_EQ(word, "discard");
  EXPECT_GE(discardedAt - writtenAt, LoaderWireSeconds);
  // The port is closed, and the record says where the run stopped.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(panel.LineBaud(), panelsim::IdleBaud);
  const auto records = bench.StateRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["outcome"], "interrupted");
  EXPECT_EQ(records[0]["stages"].back()["name"], "core");
}

TEST(CliUpgrade, KilledMidFlashLeavesItsStartedLineAndNoClosingOne) {
  TCliBench bench;
  auto& panel = bench.AddPanel("UZE32", 1);
  const fs::path mine = bench.Dir() / "mine.jsonl";
  const auto before = std::chrono::system_clock::now();
  pid_t killed = -1;
  const TCliOutcome run =
      bench.Run({"--port", "1", "--yes", "--record", mine.string()}, {}, [&](pid_t pid, int) {
        ASSERT_TRUE(panel.WaitForExchange(EExchange::FlashBlock, 40, 20s));
        killed = pid;
        kill(pid, SIGKILL);
      });
  EXPECT_EQ(run.ExitCode, 1000 + SIGKILL) << run.Out << run.Err;
  EXPECT_LT(Taken(panel, EExchange::FlashBlock).size(), 448u);  // it died in the middle of the download

  // In both files: the started line, which says who started what, where and when, and the progress
  // lines of the stages it passed: the panel identified, the flash erase ahead.
  for (const fs::path& file : {bench.StateDir() / "uze-upgrade" / "upgrades.jsonl", mine}) {
    const auto lines = TCliBench::ReadLines(file);
    ASSERT_EQ(lines.size(), 3u) << file;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i]["kind"], "progress");
      EXPECT_EQ(lines[i]["attempt"], lines[0]["attempt"]);
      EXPECT_EQ(lines[i]["stage"], i == 1 ? "jumpers" : "link");
      EXPECT_EQ(lines[i]["model"], "UZE32");
      EXPECT_EQ(lines[i]["path"], "boot-loader-small");
    }
    const json& started = lines[0];
    EXPECT_EQ(started["kind"], "started");
    EXPECT_EQ(started["schema_version"], 3);
    EXPECT_EQ(started["attempt"].get<std::string>().size(), 32u);
    EXPECT_EQ(started["program"], "uze-upgrade-cli");
    EXPECT_EQ(started["tool_version"], "2.12");
    EXPECT_GE(ParseRecordTime(started["start"]),
              std::chrono::time_point_cast<std::chrono::milliseconds>(before));
    EXPECT_EQ(started["pid"], killed);
    EXPECT_EQ(started["port"]["com"], 1);
    EXPECT_EQ(started["port"]["device"], (bench.PortDir() / "com1").string());
    EXPECT_EQ(started["port"]["real_path"], panel.SlavePath());
    EXPECT_TRUE(TCliBench::ReadRecords(file).empty()) << "no closing record";
  }
  EXPECT_EQ(TCliBench::ReadLines(mine), bench.StateLines());
}

TEST(CliUpgrade, PromptsWaitForEnterWithTheWindowsWords) {
  TCliBench bench;
  auto& panel = bench.AddPanel("UZE32", 1);
  const TCliOutcome run = bench.Run({"--port", "1"}, {}, [&](pid_t, int input) {
    // At the jumper instructions nothing goes to the boot loader until Enter.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(panel.ExchangeCount(EExchange::LinkProbe), 0u);
    (void)!write(input, "\n", 1);
    // The flash download takes 17 s of the line's time; a busy machine may stretch it.
    ASSERT_TRUE(bench.WaitForOutput("Remove program jumper (PRG)...", 1, 120s));
    EXPECT_EQ(panel.ExchangeCount(EExchange::FlashBlock), 448u);
    // At "Remove program jumper (PRG)..." the tool does not reopen the service port until Enter.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(panel.ExchangeCount(EExchange::ServiceWrite), 1u);  // the 0x69 of the identification
    (void)!write(input, "\n\n", 2);                               // and the completion report
  });
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_EQ(Count(run.Out, "Press Enter to continue...\n"), 3) << run.Out;
  EXPECT_EQ(panel.Version(), "2.11");
}

TEST(CliUpgrade, UnwritableStateFolderNeitherFailsNorStopsTheUpgrade) {
  TCliBench bench;
  bench.AddPanel("UZE32", 1);
  std::ofstream(bench.Dir() / "a-file") << "not a folder";
  bench.StateHome = (bench.Dir() / "a-file" / "state").string();
  const TCliOutcome run =
      bench.Run({"--port", "1", "--yes", "--record", (bench.Dir() / "mine.jsonl").string()});
  EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_EQ(Count(run.Err, "could not be written"), 1) << run.Err;
  const auto records = TCliBench::ReadRecords(bench.Dir() / "mine.jsonl");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["outcome"], "upgraded");
}

TEST(CliUpgrade, TwoPanelsAtOnceEachWithItsOwnLineRecordAndOutcome) {
  TCliBench bench;
  auto& good = bench.AddPanel("UZE32", 1);
  auto& bad = bench.AddPanel("UZE72", 2);
  bad.AddFault({.Match = {.Kind = EExchange::FlashFrame, .Index = 5}, .Kind = EFault::NoAnswer});
  const TCliOutcome run = bench.Run({"--port", "1,2", "--yes"});

  EXPECT_EQ(run.ExitCode, 8) << run.Out << run.Err;  // different outcomes
  EXPECT_EQ(good.Version(), "2.11");
  EXPECT_NE(run.Out.find("COM1: upgraded\nCOM2: link, kernel or flash failure: Writing error!\n"),
            std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("COM2: Warning!\nCOM2: Put on SERV jumper before proceeding...\n"),
            std::string::npos);
  EXPECT_NE(run.Out.find("COM1: Downloading file...\n"), std::string::npos);
  const auto records = bench.StateRecords();
  ASSERT_EQ(records.size(), 2u);
  const json& failed = records[0]["port"]["com"] == 2 ? records[0] : records[1];
  const json& upgraded = records[0]["port"]["com"] == 1 ? records[0] : records[1];
  EXPECT_EQ(failed["outcome"], "transfer-failed");
  EXPECT_EQ(failed["failure"]["text"], "Writing error!");
  EXPECT_EQ(upgraded["outcome"], "upgraded");
  EXPECT_EQ(upgraded["identity_after"]["hex"], Hex(good.Identity()));
  // The failure did not stop the other run: it ended while the other went on.
  EXPECT_LT(ParseRecordTime(failed["end"]), ParseRecordTime(upgraded["end"]));
}

TEST(CliUpgrade, SeveralPanelsPromptInOrderAndCtrlCEndsEveryRun) {
  TCliBench bench;
  auto& first = bench.AddPanel("UZE32", 1);
  auto& second = bench.AddPanel("UZE32", 2);
  const TCliOutcome run = bench.Run({"--port", "1", "--port", "2"}, {}, [&](pid_t pid, int input) {
    // Both wait at their jumper instructions; one Enter answers the one that appeared first.
    std::this_thread::sleep_for(1500ms);
    (void)!write(input, "\n", 1);
    std::this_thread::sleep_for(1000ms);
    const bool firstGoes = first.ExchangeCount(EExchange::LinkProbe) > 0;
    EXPECT_NE(firstGoes, second.ExchangeCount(EExchange::LinkProbe) > 0);
    EXPECT_TRUE((firstGoes ? first : second).WaitForExchange(EExchange::FlashBlock, 10, 20s));
    kill(-pid, SIGINT);  // Ctrl-C on a terminal reaches the whole job
  });
  EXPECT_EQ(run.ExitCode, 130) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("COM1: interrupted\nCOM2: interrupted\n"), std::string::npos) << run.Out;
  const auto records = bench.StateRecords();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) EXPECT_EQ(record["outcome"], "interrupted");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(first.LineBaud(), panelsim::IdleBaud);
  EXPECT_EQ(second.LineBaud(), panelsim::IdleBaud);
}

// A dropped SSH session: the program's controlling terminal hangs up in the middle of the flash
// download. The run goes on while it needs nobody: with --yes to the end, the panel upgraded;
// without, to the next prompt that needs the technician's hands, where it ends, recorded.
struct TLostTerminalCase {
  const char* Name;
  bool Yes;
  int ExitCode;
  const char* Outcome;
  const char* Note;       // nullptr: none
  const char* LastStage;  // and its outcome: "ok" when upgraded, else "interrupted"
};

void PrintTo(const TLostTerminalCase& lost, std::ostream* out) {
  *out << lost.Name;
}

constexpr char PrgRemovalNote[] =
    "the terminal was lost; the run ended at a prompt that needs the technician: Remove program jumper "
    "(PRG)...";

// The panel holds what a whole upgrade of its model leaves: the flash and the memory.
void ExpectUpgraded(const panelsim::TPanelSim& panel, panelmodels::EModel model) {
  EXPECT_EQ(panel.Version(), panelmodels::ModelInfo(model).TargetVersion);
  EXPECT_TRUE(panel.Flash() == panelmodels::ExpectedFlash(model)) << "flash";
  EXPECT_TRUE(panel.Memory() == panelmodels::ExpectedMemory(model, panelmodels::SampleIdentity(model)))
      << "memory";
}

class CliLostTerminal : public testing::TestWithParam<TLostTerminalCase> {};

TEST_P(CliLostTerminal, OnePanelGoesOnWhileItNeedsNobody) {
  const TLostTerminalCase& lost = GetParam();
  using panelmodels::EModel;
  const auto& model = panelmodels::ModelInfo(EModel::Small);
  TCliBench bench;
  auto& panel = bench.AddPanel(model.Name, 1, model.SampleVersion);
  std::vector<std::string> args{"--port", "1"};
  if (lost.Yes) args.push_back("--yes");
  const TCliOutcome run = bench.RunOnTerminal(args, [&](pid_t, TTerminal& terminal) {
    if (!lost.Yes) {
      ASSERT_TRUE(terminal.WaitForOutput("Press Enter to continue... ", 20s)) << terminal.Output();
      terminal.Type("\n");  // the jumpers are on
    }
    ASSERT_TRUE(panel.WaitForExchange(EExchange::FlashBlock, 40, 20s));
    EXPECT_TRUE(terminal.WaitForOutput("Downloading file...", 5s)) << terminal.Output();
    terminal.HangUp();
  });
  EXPECT_EQ(run.ExitCode, lost.ExitCode) << run.Out;

  // The download was not abandoned halfway: every block went to the panel.
  EXPECT_EQ(Taken(panel, EExchange::FlashBlock).size(), 448u);
  if (lost.Yes) {
    ExpectUpgraded(panel, EModel::Small);
  } else {
    // Nothing went on without the technician: the panel was not written after the download.
    EXPECT_EQ(panel.ExchangeCount(EExchange::ServiceWrite), 1u);  // the 0x69 of the identification
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(panel.LineBaud(), panelsim::IdleBaud);  // the port closed
  }
  const auto records = bench.StateRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["outcome"], lost.Outcome);
  EXPECT_EQ(records[0]["note"], lost.Note != nullptr ? json(lost.Note) : json(nullptr));
  EXPECT_EQ(records[0]["stages"].back()["name"], lost.LastStage);
  EXPECT_EQ(records[0]["stages"].back()["outcome"], lost.Yes ? "ok" : "interrupted");
}

INSTANTIATE_TEST_SUITE_P(
    HangUpMidFlash, CliLostTerminal,
    testing::Values(TLostTerminalCase{"WithYes", true, 0, "upgraded", nullptr, "completion"},
                    TLostTerminalCase{"WithoutYes", false, 130, "interrupted", PrgRemovalNote,
                                      "prg-removal"}),
    [](const testing::TestParamInfo<TLostTerminalCase>& info) { return std::string(info.param.Name); });

// The same with two panels: the parent and both children go on. With --yes the shell passes the
// SIGHUP on to the whole job, as bash does when its terminal hangs up; without, only the parent
// hears of it and ends each child's run at its prompt that needs the technician.
TEST_P(CliLostTerminal, SeveralPanelsGoOnInEveryProcess) {
  const TLostTerminalCase& lost = GetParam();
  using panelmodels::EModel;
  const auto& model = panelmodels::ModelInfo(EModel::Small);
  TCliBench bench;
  auto& first = bench.AddPanel(model.Name, 1, model.SampleVersion);
  auto& second = bench.AddPanel(model.Name, 2, model.SampleVersion);
  std::vector<std::string> args{"--port", "1,2"};
  if (lost.Yes) args.push_back("--yes");
  const TCliOutcome run = bench.RunOnTerminal(args, [&](pid_t pid, TTerminal& terminal) {
    if (!lost.Yes) {
      ASSERT_TRUE(terminal.WaitForOutput("(2 waiting)", 20s)) << terminal.Output();
      terminal.Type("\n\n");  // both panels' jumpers are on
    }
    ASSERT_TRUE(first.WaitForExchange(EExchange::FlashBlock, 40, 20s));
    ASSERT_TRUE(second.WaitForExchange(EExchange::FlashBlock, 40, 20s));
    terminal.HangUp();
    if (lost.Yes) kill(-pid, SIGHUP);
  });
  EXPECT_EQ(run.ExitCode, lost.ExitCode) << run.Out;
  const auto records = bench.StateRecords();
  ASSERT_EQ(records.size(), 2u);
  for (const auto* panel : {&first, &second}) {
    EXPECT_EQ(Taken(*panel, EExchange::FlashBlock).size(), 448u);
    if (lost.Yes) {
      ExpectUpgraded(*panel, EModel::Small);
    } else {
      EXPECT_EQ(panel->ExchangeCount(EExchange::ServiceWrite), 1u);
    }
  }
  for (const auto& record : records) {
    EXPECT_EQ(record["outcome"], lost.Outcome) << record["port"]["com"];
    EXPECT_EQ(record["note"], lost.Note != nullptr ? json(lost.Note) : json(nullptr));
    EXPECT_EQ(record["stages"].back()["name"], lost.LastStage);
  }
}

// The information notice of the window's "Info...": printed with the window's words before the
// first byte reaches a panel (so before any status line too), once per program run, also with
// several panels. The program's output goes to a file, read when the first request reaches a panel.
TEST(CliInfoNotice, PrintedOnceBeforeTheFirstByteWithTheWindowsWords) {
  const std::string notice = std::string("Info\n") + TerminalText(InfoNotice);
  // The words of the window's dialog (its caption, then its text), line breaks as line feeds.
  EXPECT_EQ(notice,
            "Info\n"
            "General informations on UZE Unit Firmware Upgrade:\n\n"
            "-Save panel's configuration with UZE Unit software contained in Corvane Vivavuva Suite before "
            "proceding with the upgrade\n\n"
            "-Be sure to correctly supply power to the panel during the upgrade (connect the panel to a "
            "full-charged battery)\n\n");
  for (const char* ports : {"1", "1,2"}) {
    SCOPED_TRACE(ports);
    TCliBench bench;
    bench.OutputFile = bench.Dir() / "out.txt";
    std::mutex mutex;
    std::optional<std::string> atFirstByte;
    for (int com = 1; com <= (std::string(ports) == "1" ? 1 : 2); ++com) {
      bench.AddPanel("UZE32", com).SetObserver([&](const panelsim::TLogEntry& entry) {
        std::lock_guard lock(mutex);
        if (entry.Direction == panelsim::EDirection::ToPanel && !atFirstByte)
          atFirstByte = FileText(bench.OutputFile);
      });
    }
    const TCliOutcome run = bench.Run({"--port", ports, "--yes"});
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    ASSERT_TRUE(atFirstByte.has_value());
    EXPECT_EQ(*atFirstByte, notice) << "the output when the first request reached a panel";
    EXPECT_EQ(run.Out.rfind(notice, 0), 0u) << run.Out;
    EXPECT_EQ(Count(run.Out, "General informations"), 1) << run.Out;
  }
}

// The command line: bad options are refused with a message and exit code 2.
TEST(CliOptions, BadCommandLinesAreRefusedWithExitCodeTwo) {
  const struct {
    std::vector<std::string> Args;
    const char* Message;
  } cases[] = {
      {{}, "no panel given"},
      {{"--port", "0"}, "not a COM port number from 1 to 64: \"0\""},
      {{"--port", "65"}, "not a COM port number from 1 to 64: \"65\""},
      {{"--port", "1,x"}, "not a COM port number from 1 to 64: \"x\""},
      {{"--port"}, "option --port needs a value"},
      {{"--device"}, "option --device needs a value"},
      {{"--port", "1", "--port", "1"}, "COM1 is given twice"},
      {{"--port", "1", "--frobnicate"}, "unknown option --frobnicate"},
      {{"--port", "1", "extra"}, "unexpected argument \"extra\""},
  };
  TCliBench bench;
  for (const auto& command : cases) {
    const TCliOutcome run = bench.Run(command.Args);
    EXPECT_EQ(run.ExitCode, 2) << command.Message;
    EXPECT_NE(run.Err.find(command.Message), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("--help"), std::string::npos);
    EXPECT_TRUE(bench.StateRecords().empty());
  }
}

TEST(CliOptions, HelpAndVersion) {
  TCliBench bench;
  const TCliOutcome help = bench.Run({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Out.find("Usage: uze-upgrade-cli"), std::string::npos);
  for (const char* code :
       {"  3    the port could not be opened", "  7    the panel did not come back", "  130  interrupted"}) {
    EXPECT_NE(help.Out.find(code), std::string::npos) << code;
  }
  const TCliOutcome version = bench.Run({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Out, "uze-upgrade-cli 2.12\n");
}

// One run, one device, with several panels at once: while both runs wait at their jumper
// instructions the two links are swapped. Each run then refuses the other's panel: the link port is
// "not opened", the reason is in the trace, and neither panel receives a byte after the swap.
TEST(CliUpgrade, SeveralPanelsWhoseLinksAreSwappedAtAPromptReachNeitherOtherPanel) {
  TCliBench bench;
  auto& first = bench.AddPanel("UZE32", 1);
  auto& second = bench.AddPanel("UZE32", 2);
  const fs::path trace = bench.Dir() / "trace.txt";
  std::size_t firstLogged = 0;
  std::size_t secondLogged = 0;
  const TCliOutcome run = bench.Run({"--port", "1,2", "--trace", trace.string()}, {}, [&](pid_t, int input) {
    ASSERT_TRUE(bench.WaitForOutput("COM1: Follow next steps:", 1, 20s));
    ASSERT_TRUE(bench.WaitForOutput("COM2: Follow next steps:", 1, 20s));
    firstLogged = first.Log().size();
    secondLogged = second.Log().size();
    const fs::path swap = bench.PortDir() / "swap";
    fs::rename(bench.PortDir() / "com1", swap);
    fs::rename(bench.PortDir() / "com2", bench.PortDir() / "com1");
    fs::rename(swap, bench.PortDir() / "com2");
    (void)!write(input, "\n\n", 2);
  });

  EXPECT_EQ(run.ExitCode, 3) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("COM1: the port could not be opened: Cannot open serial port\n"), std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("COM2: the port could not be opened: Cannot open serial port\n"), std::string::npos);
  for (const auto* panel : {&first, &second}) {
    const auto log = panel->Log();
    for (std::size_t i = panel == &first ? firstLogged : secondLogged; i < log.size(); ++i) {
      EXPECT_NE(log[i].Direction, panelsim::EDirection::ToPanel) << log[i].Text;
    }
    EXPECT_EQ(panel->ExchangeCount(EExchange::LinkProbe), 0u);
  }
  const auto records = bench.StateRecords();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(record["outcome"], "port-not-opened");
    EXPECT_EQ(
        record["note"].get<std::string>().rfind(
            "COM" + std::to_string(record["port"]["com"].get<int>()) + " now names another device (", 0),
        0u)
        << record["note"];
  }
  for (const char* port : {"COM1", "COM2"}) {
    std::ifstream in(trace.string() + "." + port);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(std::string("open ") + port + ": failed: " + port + " now names another device"),
              std::string::npos)
        << text;
  }
}

// The pauses of the procedures are the installed program's own: the variable with which the tests'
// build shortens them means nothing to it. The UZE7 path waits 5 s after the loader frame; the
// first flash frame fails, which ends the run soon after.
TEST(CliUpgrade, InstalledProgramKeepsEveryPauseWhateverTheEnvironmentSays) {
  struct TCase {
    const char* Program;
    bool KeepsPauses;
  };
  for (const TCase& program : {TCase{UZE_INSTALLED_CLI_PATH, true}, TCase{UZE_CLI_PATH, false}}) {
    SCOPED_TRACE(program.Program);
    TCliBench bench;
    bench.Program = program.Program;
    bench.SleepScale = "0";
    auto& panel = bench.AddPanel("UZE72", 1, "1.05");
    panel.AddFault({.Match = {.Kind = EExchange::FlashFrame, .Index = 0}, .Kind = EFault::NoAnswer});
    const TCliOutcome run = bench.Run({"--port", "1", "--yes"});
    EXPECT_EQ(run.ExitCode, 5) << run.Out << run.Err;
    const auto loader = Taken(panel, EExchange::LoaderFrame);
    const auto frames = Taken(panel, EExchange::FlashFrame);
    ASSERT_EQ(loader.size(), 1u);
    ASSERT_FALSE(frames.empty());
    const double pause = std::chrono::duration<double>(frames.front().Time - loader.front().Time).count();
    if (program.KeepsPauses) {
      EXPECT_GE(pause, 5.0);
    } else {
      EXPECT_LT(pause, 2.0);
    }
  }
}
