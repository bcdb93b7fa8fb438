// Whole upgrades by the Windows terminal program (uze-upgrade-cli.exe), run under Wine, against the
// simulated panel: each panel is published as <dir>/comN, Wine's COMN names that link, and
// afterwards the panel's flash and memory are compared byte for byte with what the upgrade must
// leave there, and the record the program appended in Wine's %LOCALAPPDATA% with what it carried.
//
// The runs, all started with the suite: a UZER2 (boot-loader path) on COM1, with a trace of the
// line, and a UZE72 (service path) on COM2, each by a run of its own; a UZE32 and a UZE72 on COM3
// and COM4 by one run that upgrades both at once (a child process per panel); a UZE32 on COM5
// whose run is interrupted (SIGINT, which Wine hands to the program as the console's Ctrl-C); two
// UZE32 on COM6 and COM7 whose run of both at once is interrupted the same way; a UZE32 on COM8
// whose run is interrupted while it waits for Enter on a pipe; and a run on COM33, which names
// nothing.
//
// Needs, from the environment (scripts/test-windows.sh sets them): UZE_WINE_PROGRAM, the path of
// uze-upgrade-cli.exe, and what WineBench.h names.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BootLoaderExpect.h"
#include "PanelSim.h"
#include "RecordTime.h"
#include "ServiceExpected.h"
#include "TimingEvidence.h"
#include "WineBench.h"

namespace {

using namespace winebench;
using nlohmann::json;

// What `sha256sum` says of a file.
std::string Sha256SumOf(const fs::path& file) {
  FILE* pipe = popen(("sha256sum " + Quoted(file.string())).c_str(), "r");
  if (pipe == nullptr) return {};
  char digest[65] = {};
  const std::size_t n = std::fread(digest, 1, 64, pipe);
  pclose(pipe);
  return std::string(digest, n);
}

// The bytes of a trace's lines of one direction ("> 01 02", "< 03"), in order.
std::vector<uint8_t> TracedBytes(const std::string& trace, char direction) {
  std::vector<uint8_t> bytes;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string time, mark;
    fields >> time >> mark;
    if (mark.size() != 1 || mark[0] != direction) continue;
    for (std::string pair; fields >> pair && pair != "(write";)
      bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return bytes;
}

std::vector<uint8_t> LoggedBytes(const panelsim::TPanelSim& panel, panelsim::EDirection direction) {
  std::vector<uint8_t> bytes;
  for (const auto& entry : panel.Log()) {
    if (entry.Direction == direction) bytes.insert(bytes.end(), entry.Bytes.begin(), entry.Bytes.end());
  }
  return bytes;
}

// The record of a successful upgrade: its port, path and stages, and the payloads it names checked
// against sha256sum of the files they are built from (the set digest against their manifest).
void ExpectUpgradeRecord(const json& record, int com, const std::string& path,
                         const std::vector<std::string>& payloads, const fs::path& scratch) {
  SCOPED_TRACE("COM" + std::to_string(com));
  EXPECT_EQ(record["program"], "uze-upgrade-cli");
  EXPECT_EQ(record["outcome"], "upgraded");
  EXPECT_TRUE(record["failure"].is_null());
  EXPECT_EQ(record["port"]["com"], com);
  EXPECT_EQ(record["port"]["device"], "\\\\.\\COM" + std::to_string(com));
  EXPECT_EQ(record["path"], path);
  EXPECT_FALSE(record["stages"].empty());
  for (const auto& stage : record["stages"]) EXPECT_EQ(stage["outcome"], "ok") << stage["name"];
  EXPECT_EQ(record["stages"].back()["name"], "completion");
  ASSERT_EQ(record["payloads"].size(), payloads.size());
  std::string manifest;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const json& payload = record["payloads"][i];
    const fs::path file = fs::path(UZE_FIRMWARE_DATA_DIR) / payloads[i];
    EXPECT_EQ(payload["name"], payloads[i]);
    EXPECT_EQ(payload["bytes"].get<std::uintmax_t>(), fs::file_size(file));
    const std::string digest = Sha256SumOf(file);
    EXPECT_EQ(payload["sha256"], digest) << payloads[i];
    manifest += digest + "  " + payloads[i] + "\n";
  }
  std::ofstream(scratch / "manifest") << manifest;
  EXPECT_EQ(record["payload_set_sha256"], Sha256SumOf(scratch / "manifest"));
}

const std::vector<std::string> LargePayloads = {"ConstantsLarge.bin", "FlashImageLarge.bin",
                                                "KernelCode.bin"};
const std::vector<std::string> SmallPayloads = {"ConstantsSmall.bin", "FlashImageSmall.bin",
                                                "KernelCode.bin"};
const std::vector<std::string> ServicePayloads = {"ServiceConstants.bin", "ServiceCoreBlock.bin",
                                                  "ServiceFlashImage.bin", "ServiceLoader.bin"};

class WineUpgrade : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_program = Env("UZE_WINE_PROGRAM");
    s_wine = Wine();
    if (s_program.empty() || Env("WINEPREFIX").empty()) return;
    // A folder whose name has a space: the several-panel run hands the record option, with its
    // path, on to the children's command lines.
    char dirTemplate[] = "/tmp/uze-wine XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return;
    s_portDir = dirTemplate;
    // Wine makes its dosdevices links from this key when its server starts: the server is stopped
    // so that the next start picks the mapping up, and started once before the runs.
    s_ready = MapComPorts(s_portDir, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    if (!s_ready) return;
    // Where the program keeps its records: Wine's %LOCALAPPDATA%. Each run of the suite starts with
    // no record file there.
    const fs::path localDir = LocalAppData(s_portDir);
    s_ready = !localDir.empty();
    if (!s_ready) return;
    s_recordFile = localDir / "uze-upgrade" / "upgrades.jsonl";
    std::error_code ignored;
    fs::remove(s_recordFile, ignored);

    s_panels.push_back(NewPanel(s_portDir, "UZER2", "2.05", 1));
    s_panels.push_back(NewPanel(s_portDir, "UZE72", "1.04", 2));
    s_panels.push_back(NewPanel(s_portDir, "UZE32", "2.05", 3));
    s_panels.push_back(NewPanel(s_portDir, "UZE72", "1.02", 4));
    s_panels.push_back(NewPanel(s_portDir, "UZE32", "2.05", 5));
    s_panels.push_back(NewPanel(s_portDir, "UZE32", "2.05", 6));
    s_panels.push_back(NewPanel(s_portDir, "UZE32", "2.05", 7));
    s_panels.push_back(NewPanel(s_portDir, "UZE32", "2.05", 8));
    // Left halfway: its upgrade is cut in the middle of the flash download.
    s_panels.push_back(NewPanel(s_portDir, "UZE32", "2.05", 9));
    s_panels[8]->AddFault({.Match = {.Kind = panelsim::EExchange::FlashBlock, .Index = 200},
                           .Kind = panelsim::EFault::NoAnswer});
    // A large panel left halfway, then recovered as a small model first.
    s_panels.push_back(NewPanel(s_portDir, "UZER2", "2.05", 10));
    s_panels[9]->AddFault({.Match = {.Kind = panelsim::EExchange::FlashBlock, .Index = 200},
                           .Kind = panelsim::EFault::NoAnswer});
    // The listing, before any run holds a port.
    s_listing = RunCommand(ProgramCommand("--list-ports"), s_portDir / "listing.txt");

    s_bootLoaderRun =
        Start("--port 1 --yes --trace " + Quoted(WindowsPath(s_portDir / "trace1.txt")), "run1.txt");
    timingevidence::AddProgramTrace(s_portDir / "trace1.txt", "uze-upgrade-cli.exe --port 1 --trace",
                                    timingevidence::ETraceClock::MonotonicRaw);
    s_serviceRun = Start("--port 2 --yes", "run2.txt");
    s_pairRun =
        Start("--port 3,4 --yes --record " + Quoted(WindowsPath(s_portDir / "pair.jsonl")), "pair.txt");
    s_missingRun =
        Start("--port 33 --yes --trace " + Quoted(WindowsPath(s_portDir / "trace33.txt")), "missing.txt");
    s_interruptedRun = Start("--port 5 --yes", "run5.txt");
    // The cut upgrade, the run that cannot identify the panel, and the recovery from the record.
    s_recoveryRun = StartCommand("{ " + ProgramCommand("--port 9 --yes") + "; echo \"exit $?\"; " +
                                     ProgramCommand("--port 9 --yes") + "; echo \"exit $?\"; " +
                                     ProgramCommand("--port 9 --yes --recover") + "; echo \"exit $?\"; }",
                                 "recover9.txt");
    // Cut, silent, recovered as a small model confirmed at the prompt (the panel names itself a
    // UZER2: stopped before the configuration), then recovered as the model it named.
    s_wrongModelRun =
        StartCommand("{ " + ProgramCommand("--port 10 --yes") + "; echo \"exit $?\"; " +
                         ProgramCommand("--port 10 --yes") + "; echo \"exit $?\"; echo yes | " +
                         ProgramCommand("--port 10 --yes --recover=uze32") + "; echo \"exit $?\"; " +
                         ProgramCommand("--port 10 --yes --recover=UZER2") + "; echo \"exit $?\"; }",
                     "recover10.txt");
    s_interruptedPairRun = Start("--port 6,7 --yes", "pair67.txt");
    // Ctrl-C in the middle of the flash download.
    s_signalled = InterruptAt(*s_panels[4], {"--port", "5", "--yes"});
    s_pairSignalled = InterruptAt(*s_panels[5], {"--port", "6,7", "--yes"});
    // No --yes: the run waits at its first prompt for an Enter on a pipe that stays open (one comes
    // after 30 s, too late); Ctrl-C must end that wait.
    s_promptRun = StartCommand("{ (sleep 30; echo) | " + ProgramCommand("--port 8") + "; }", "prompt8.txt");
    s_promptSignalled = std::async(std::launch::async, [] {
                          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
                          while (ReadText(s_portDir / "prompt8.txt").find("Press Enter to continue...") ==
                                 std::string::npos) {
                            if (std::chrono::steady_clock::now() > until)
                              return std::chrono::system_clock::time_point{};
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                          }
                          const pid_t pid = FindProcess(s_program, {"--port", "8"});
                          const auto now = std::chrono::system_clock::now();
                          if (pid == 0 || kill(pid, SIGINT) != 0)
                            return std::chrono::system_clock::time_point{};
                          return now;
                        }).share();
  }

  static void TearDownTestSuite() {
    for (const auto* run : AllRuns())
      if (run->valid()) run->wait();
    for (const auto* signalled : {&s_signalled, &s_pairSignalled})
      if (signalled->valid()) signalled->wait();
    if (s_promptSignalled.valid()) s_promptSignalled.wait();
    s_panels.clear();
    std::system("wineserver -k >/dev/null 2>&1");
    std::error_code ignored;
    if (!s_portDir.empty()) fs::remove_all(s_portDir, ignored);
  }

  void SetUp() override {
    if (s_program.empty()) GTEST_SKIP() << "UZE_WINE_PROGRAM is not set (scripts/test-windows.sh sets it)";
    ASSERT_TRUE(s_ready) << "Wine could not be set up (WINEPREFIX, wine reg add, wineserver, winepath)";
  }

  // SIGINT to the run of arguments once panel has taken 40 flash blocks; when it was sent, or no
  // time when the run was not found.
  static std::shared_future<std::chrono::steady_clock::time_point> InterruptAt(
      panelsim::TPanelSim& panel, std::vector<std::string> arguments) {
    return std::async(
               std::launch::async,
               [&panel, arguments] {
                 if (!panel.WaitForExchange(panelsim::EExchange::FlashBlock, 40, std::chrono::seconds(200)))
                   return std::chrono::steady_clock::time_point{};
                 const pid_t pid = FindProcess(s_program, arguments);
                 const auto now = std::chrono::steady_clock::now();
                 if (pid == 0 || kill(pid, SIGINT) != 0) return std::chrono::steady_clock::time_point{};
                 return now;
               })
        .share();
  }

  static std::string ProgramCommand(const std::string& arguments) {
    return TraceVariable("uze-upgrade-cli.exe " + arguments) + "timeout 300 " + s_wine + " " +
           Quoted(s_program) + " " + arguments;
  }

  // The program with arguments, run in the background; its output into outputName.
  static std::shared_future<TRunResult> Start(const std::string& arguments, const char* outputName) {
    return StartCommand(ProgramCommand(arguments), outputName);
  }

  static std::shared_future<TRunResult> StartCommand(const std::string& command, const char* outputName) {
    const fs::path output = s_portDir / outputName;
    return std::async(std::launch::async, [command, output] { return RunCommand(command, output); }).share();
  }

  // The run's result, once it has ended; checks that the program slept through its waits.
  static TRunResult Finished(const std::shared_future<TRunResult>& run) {
    const TRunResult result = run.get();
    std::printf("[ wine     ] %.1f s, %.2f s of CPU in the program\n", result.WallSeconds, result.CpuSeconds);
    // Waits block in the system: the program spends most of an upgrade asleep. A wait that spun
    // would use the processor through the pauses and time-outs, more than half of the run.
    EXPECT_LT(result.CpuSeconds, 0.2 * result.WallSeconds) << "the Windows program spun in its waits";
    return result;
  }

  // The closing records in Wine's %LOCALAPPDATA% of the given COM number, once every run has ended
  // (the runs append to the one file at once); each must come after its started line.
  static std::vector<json> RecordsOf(int com) {
    for (const auto* run : AllRuns()) run->wait();
    std::vector<json> records;
    std::set<std::string> started;
    std::ifstream in(s_recordFile, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      const json record = json::parse(line);       // every line whole
      if (record["kind"] == "progress") continue;  // the stages passed, between the two
      if (record["port"]["com"] != com) continue;
      if (record["kind"] == "started") {
        started.insert(record["attempt"].get<std::string>());
        continue;
      }
      EXPECT_EQ(started.erase(record["attempt"].get<std::string>()), 1u) << "no started line before " << line;
      records.push_back(record);
    }
    return records;
  }

  static inline std::string s_program;
  static inline std::string s_wine;
  static inline fs::path s_portDir;
  static inline fs::path s_recordFile;
  static inline bool s_ready = false;
  static inline std::vector<std::unique_ptr<panelsim::TPanelSim>> s_panels;
  static inline TRunResult s_listing;
  static inline std::shared_future<TRunResult> s_bootLoaderRun;
  static inline std::shared_future<TRunResult> s_serviceRun;
  static inline std::shared_future<TRunResult> s_pairRun;
  static inline std::shared_future<TRunResult> s_missingRun;
  static inline std::shared_future<TRunResult> s_interruptedRun;
  static inline std::shared_future<TRunResult> s_interruptedPairRun;
  static inline std::shared_future<std::chrono::steady_clock::time_point> s_signalled;
  static inline std::shared_future<std::chrono::steady_clock::time_point> s_pairSignalled;
  static inline std::shared_future<TRunResult> s_promptRun;
  static inline std::shared_future<TRunResult> s_recoveryRun;
  static inline std::shared_future<TRunResult> s_wrongModelRun;
  static inline std::shared_future<std::chrono::system_clock::time_point> s_promptSignalled;

  static std::vector<const std::shared_future<TRunResult>*> AllRuns() {
    return {&s_bootLoaderRun,      &s_serviceRun, &s_pairRun,     &s_missingRun,   &s_interruptedRun,
            &s_interruptedPairRun, &s_promptRun,  &s_recoveryRun, &s_wrongModelRun};
  }
};

TEST_F(WineUpgrade, BootLoaderPathOfAUzer2LeavesFlashAndMemoryAsTheyMustBeAndIsRecorded) {
  panelsim::TPanelSim& panel = *s_panels[0];
  const TRunResult run = Finished(s_bootLoaderRun);
  panel.Stop();

  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(
      run.Output.find("Firmware upgrade completed\nPanel upgraded from version 2.05 to version 2.11.\n"),
      std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("Remove program jumper (PRG)...\n"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("Downloading file...\n"), std::string::npos) << run.Output;  // plain lines
  EXPECT_EQ(run.Output.substr(run.Output.size() - std::min<std::size_t>(run.Output.size(), 15)),
            "COM1: upgraded\n");
  EXPECT_EQ(run.Output.find('\r'), std::string::npos) << "line ends translated";
  ExpectBootLoaderPanelUpgraded(panel, "UZER2", false);

  // The trace of the line: the port opened by its Windows name, bytes each way, the port closed.
  const std::string trace = ReadText(s_portDir / "trace1.txt");
  EXPECT_NE(trace.find(" open COM1: \\\\.\\COM1, handle "), std::string::npos) << trace.substr(0, 2000);
  EXPECT_NE(trace.find(" > "), std::string::npos);
  // Every byte each way, in order, as the panel logged it.
  EXPECT_TRUE(TracedBytes(trace, '>') == LoggedBytes(panel, panelsim::EDirection::ToPanel)) << "written";
  EXPECT_TRUE(TracedBytes(trace, '<') == LoggedBytes(panel, panelsim::EDirection::FromPanel)) << "read";
  EXPECT_GT(TracedBytes(trace, '>').size(), 1000u);
  EXPECT_NE(trace.find(" close handle "), std::string::npos);
  EXPECT_NE(trace.find("upgrade ended; status line"), std::string::npos);
  EXPECT_NE(trace.find("end of the trace"), std::string::npos);

  const std::vector<json> records = RecordsOf(1);
  ASSERT_EQ(records.size(), 1u);
  ExpectUpgradeRecord(records[0], 1, "boot-loader-large", LargePayloads, s_portDir);
  EXPECT_EQ(records[0]["identity_before"]["text"], "UZER2   2.05");
  EXPECT_EQ(records[0]["versions"], (json{{"before", "2.05"}, {"after", "2.11"}, {"announced", "2.11"}}));
}

TEST_F(WineUpgrade, APanelLeftHalfwayIsRecoveredFromTheModelItsRecordNames) {
  panelsim::TPanelSim& panel = *s_panels[8];
  const TRunResult run = Finished(s_recoveryRun);
  panel.Stop();

  // Cut in the flash download (5), then silent (4), then recovered (0).
  const auto cut = run.Output.find("COM9: link, kernel or flash failure: Writing error\nexit 5\n");
  const auto silent = run.Output.find("COM9: panel not identified: Reading Error\nexit 4\n");
  const auto recovered = run.Output.find("COM9: upgraded\nexit 0\n");
  ASSERT_NE(cut, std::string::npos) << run.Output;
  ASSERT_NE(silent, std::string::npos) << run.Output;
  ASSERT_NE(recovered, std::string::npos) << run.Output;
  EXPECT_TRUE(cut < silent && silent < recovered) << run.Output;
  EXPECT_NE(run.Output.find("COM9: recovering a UZE32 panel, the model of the unfinished attempt "),
            std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("Panel recovered\nThe panel (UZE32) now runs firmware version 2.11.\n"),
            std::string::npos)
      << run.Output;
  ExpectBootLoaderPanelUpgraded(panel, "UZE32", true);

  const std::vector<json> records = RecordsOf(9);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["outcome"], "transfer-failed");
  EXPECT_EQ(records[1]["outcome"], "panel-not-identified");
  EXPECT_EQ(records[2]["outcome"], "upgraded");
  EXPECT_EQ(records[2]["recovery"], (json{{"model", "UZE32"}, {"from_attempt", records[0]["attempt"]}}));
}

TEST_F(WineUpgrade, ARecoveryAsTheWrongModelStopsBeforeTheConfigurationAndTheNamedModelRecovers) {
  panelsim::TPanelSim& panel = *s_panels[9];
  const TRunResult run = Finished(s_wrongModelRun);
  panel.Stop();

  // Cut (5), silent (4), the panel names another model (11), recovered (0).
  std::size_t at = 0;
  for (const char* line : {"COM10: link, kernel or flash failure: Writing error\nexit 5\n",
                           "COM10: panel not identified: Reading Error\nexit 4\n",
                           "UZE32 is not a model this tool knows by name", "The panel now says it is a UZER2",
                           "COM10: the panel is not the model its firmware was written for", "exit 11\n",
                           "COM10: upgraded\nexit 0\n"}) {
    const auto found = run.Output.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << run.Output;
    at = found;
  }
  ExpectBootLoaderPanelUpgraded(panel, "UZER2", false);
  const std::vector<json> records = RecordsOf(10);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2]["outcome"], "wrong-panel");
  EXPECT_EQ(records[2]["recovery"], (json{{"model", "UZE32"}, {"from_attempt", nullptr}}));
  EXPECT_EQ(records[3]["outcome"], "upgraded");
}

TEST_F(WineUpgrade, ServicePathOfAUze72LeavesFlashAndMemoryAsTheyMustBeAndIsRecorded) {
  panelsim::TPanelSim& panel = *s_panels[1];
  const TRunResult run = Finished(s_serviceRun);
  panel.Stop();

  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find("Warning!\nPut on SERV jumper before proceeding...\n"), std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("Panel upgraded from version 1.04 to version 1.10."), std::string::npos)
      << run.Output;
  EXPECT_EQ(run.Output.substr(run.Output.size() - std::min<std::size_t>(run.Output.size(), 15)),
            "COM2: upgraded\n");
  ExpectServicePanelUpgraded(panel, "1.04");

  const std::vector<json> records = RecordsOf(2);
  ASSERT_EQ(records.size(), 1u);
  ExpectUpgradeRecord(records[0], 2, "service-mode", ServicePayloads, s_portDir);
  EXPECT_EQ(records[0]["identity_before"]["text"], "UZE72   1.04");
}

TEST_F(WineUpgrade, TwoPanelsAtOnceEachInAChildProcessAreUpgradedAndRecorded) {
  panelsim::TPanelSim& small = *s_panels[2];
  panelsim::TPanelSim& service = *s_panels[3];
  const TRunResult run = s_pairRun.get();
  small.Stop();
  service.Stop();

  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find("COM3: upgraded\nCOM4: upgraded\n"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("COM4: Warning!\nCOM4: Put on SERV jumper before proceeding...\n"),
            std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("COM3: Remove program jumper (PRG)...\n"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("COM3: Downloading file...\n"), std::string::npos) << run.Output;
  ExpectBootLoaderPanelUpgraded(small, "UZE32", true);
  ExpectServicePanelUpgraded(service, "1.02");

  // Each child appended its record to the common file and to the one the command line named.
  const std::vector<json> three = RecordsOf(3);
  const std::vector<json> four = RecordsOf(4);
  ASSERT_EQ(three.size(), 1u);
  ASSERT_EQ(four.size(), 1u);
  ExpectUpgradeRecord(three[0], 3, "boot-loader-small", SmallPayloads, s_portDir);
  ExpectUpgradeRecord(four[0], 4, "service-mode", ServicePayloads, s_portDir);
  // The named file holds each attempt's started line and its closing line.
  std::vector<json> named;
  std::vector<std::string> started;
  std::ifstream in(s_portDir / "pair.jsonl", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    json entry = json::parse(line);
    if (entry["kind"] == "started") {
      started.push_back(entry["attempt"]);
    } else if (entry["kind"] != "progress") {
      named.push_back(std::move(entry));
    }
  }
  ASSERT_EQ(named.size(), 2u);
  ASSERT_EQ(started.size(), 2u);
  for (const json& record : named) {
    EXPECT_NE(std::find(started.begin(), started.end(), record["attempt"]), started.end())
        << record["attempt"];
  }
  EXPECT_TRUE((named[0] == three[0] && named[1] == four[0]) || (named[0] == four[0] && named[1] == three[0]));
}

TEST_F(WineUpgrade, APortThatDoesNotExistEndsWithExitCodeThreeItsRecordAndTheReasonInTheTrace) {
  const TRunResult run = s_missingRun.get();
  EXPECT_EQ(run.ExitStatus, 3) << run.Output;
  EXPECT_EQ(run.Output.substr(run.Output.size() - std::min<std::size_t>(run.Output.size(), 51)),
            "COM33: the port could not be opened: Reading Error\n")
      << run.Output;

  const std::string trace = ReadText(s_portDir / "trace33.txt");
  EXPECT_NE(trace.find("open COM33: failed, error 2 ("), std::string::npos) << trace;
  EXPECT_NE(trace.find("\\\\.\\COM33: no such device: \\\\.\\COM33 does not exist"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("end of the trace"), std::string::npos) << trace;

  const std::vector<json> records = RecordsOf(33);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["outcome"], "port-not-opened");
  EXPECT_EQ(records[0]["failure"]["text"], "Reading Error");
  EXPECT_EQ(records[0]["port"]["device"], "\\\\.\\COM33");
  EXPECT_TRUE(records[0]["payloads"].empty());
}

TEST_F(WineUpgrade, CtrlCStopsAtTheNextSafePointWithoutHalfAFrameAndIsRecorded) {
  panelsim::TPanelSim& panel = *s_panels[4];
  const auto signalled = s_signalled.get();
  const TRunResult run = s_interruptedRun.get();
  panel.Stop();
  ASSERT_NE(signalled, std::chrono::steady_clock::time_point{}) << "the run was not found or not signalled";

  EXPECT_EQ(run.ExitStatus, 130) << run.Output;
  EXPECT_EQ(run.Output.substr(run.Output.size() - std::min<std::size_t>(run.Output.size(), 18)),
            "COM5: interrupted\n")
      << run.Output;
  // At most the exchange in flight (a flash block waits 0.5 s), the closing of the port and Wine's
  // own ending of a process; 1.5 s on Linux.
  EXPECT_LT(std::chrono::duration<double>(run.Ended - signalled).count(), 2.5);
  // Nothing half-sent: every block that reached the panel was whole, and no stray bytes followed.
  std::size_t blocks = 0;
  for (const auto& entry : panel.Log()) {
    if (entry.Direction != panelsim::EDirection::ToPanel || entry.Baud != 38400) continue;
    EXPECT_EQ(entry.Kind, panelsim::EExchange::FlashBlock) << entry.Text;
    if (entry.Kind != panelsim::EExchange::FlashBlock) continue;
    EXPECT_EQ(entry.Bytes.size(), 128u);
    ++blocks;
  }
  EXPECT_GE(blocks, 40u);
  EXPECT_LT(blocks, 448u);

  const std::vector<json> records = RecordsOf(5);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["outcome"], "interrupted");
  EXPECT_TRUE(records[0]["failure"].is_null());
  EXPECT_EQ(records[0]["stages"].back()["name"], "flash");
  EXPECT_EQ(records[0]["stages"].back()["outcome"], "interrupted");
}

TEST_F(WineUpgrade, CtrlCToTheRunOfTwoPanelsEndsBothRunsAndRecordsBoth) {
  panelsim::TPanelSim& six = *s_panels[5];
  panelsim::TPanelSim& seven = *s_panels[6];
  const auto signalled = s_pairSignalled.get();
  const TRunResult run = s_interruptedPairRun.get();
  six.Stop();
  seven.Stop();
  ASSERT_NE(signalled, std::chrono::steady_clock::time_point{}) << "the run was not found or not signalled";

  // The signal reached the parent alone: it passed the interruption on to both children.
  EXPECT_EQ(run.ExitStatus, 130) << run.Output;
  EXPECT_NE(run.Output.find("COM6: interrupted\nCOM7: interrupted\n"), std::string::npos) << run.Output;
  EXPECT_LT(std::chrono::duration<double>(run.Ended - signalled).count(), 2.5);
  for (panelsim::TPanelSim* panel : {&six, &seven}) {
    EXPECT_NE(panel->Version(), "2.11");
    EXPECT_LT(panel->ExchangeCount(panelsim::EExchange::FlashBlock), 448u);
  }
  for (const int com : {6, 7}) {
    const std::vector<json> records = RecordsOf(com);
    ASSERT_EQ(records.size(), 1u) << com;
    EXPECT_EQ(records[0]["outcome"], "interrupted") << com;
  }
}

TEST_F(WineUpgrade, CtrlCEndsTheWaitForEnterAtOnce) {
  panelsim::TPanelSim& panel = *s_panels[7];
  const auto signalled = s_promptSignalled.get();
  const TRunResult run = s_promptRun.get();
  panel.Stop();
  ASSERT_NE(signalled, std::chrono::system_clock::time_point{})
      << "no prompt, or the run was not found: exit " << run.ExitStatus << " after " << run.WallSeconds
      << " s: " << run.Output;

  EXPECT_EQ(run.ExitStatus, 130) << run.Output;
  EXPECT_EQ(run.Output.substr(run.Output.size() - std::min<std::size_t>(run.Output.size(), 18)),
            "COM8: interrupted\n")
      << run.Output;
  EXPECT_EQ(panel.ExchangeCount(panelsim::EExchange::LinkProbe), 0u);  // the prompt was not answered
  const std::vector<json> records = RecordsOf(8);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["outcome"], "interrupted");
  // The record ends when the run ends: within moments of the signal, not when the late Enter came.
  const double ended = std::chrono::duration<double>(ParseRecordTime(records[0]["end"]) - signalled).count();
  EXPECT_LT(ended, 2.0);
}

TEST_F(WineUpgrade, TheListingNamesEveryMappedPortReady) {
  EXPECT_EQ(s_listing.ExitStatus, 0) << s_listing.Output;
  for (int com = 1; com <= 8; ++com) {
    const std::string head = "COM" + std::to_string(com) + "   \\\\.\\COM" + std::to_string(com);
    const std::size_t at = s_listing.Output.find(head);
    ASSERT_NE(at, std::string::npos) << s_listing.Output;
    const std::size_t next = s_listing.Output.find("\nCOM", at);
    const std::string block =
        s_listing.Output.substr(at, next == std::string::npos ? std::string::npos : next - at);
    EXPECT_NE(block.find("adapter  not known on Windows"), std::string::npos) << block;
    EXPECT_NE(block.find("state    ready: this user can open it"), std::string::npos) << block;
  }
}

}  // namespace
