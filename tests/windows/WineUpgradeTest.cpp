// Whole upgrades by the Windows console program, run under Wine, against the simulated panel: a
// panel is published as <dir>/comN, Wine's COMN names that link, and afterwards the panel's flash
// and memory are compared byte for byte with what the upgrade must leave there.
//
// Needs, from the environment (scripts/test-windows.sh sets them): UZE_WINE_PROGRAM, the path of
// uze-upgrade-console.exe; WINEPREFIX, a Wine prefix of its own; optionally UZE_WINE, the wine
// command (default "wine").

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BootLoaderExpect.h"
#include "PanelSim.h"
#include "ServiceExpected.h"

namespace {

namespace fs = std::filesystem;
using panelsim::TBytes;

std::string Env(const char* name, const std::string& fallback = "") {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct TRunResult {
  int ExitStatus = -1;
  std::string Output;
  double CpuSeconds = 0;   // user and system time of the program (Wine's server not included)
  double WallSeconds = 0;  // real time from start to end
};

// Runs a shell command with its output into a file; its exit status, output and times.
TRunResult RunCommand(const std::string& command, const fs::path& outputFile) {
  const std::string line = command + " >" + Quoted(outputFile.string()) + " 2>&1 </dev/null";
  const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  TRunResult result;
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    return result;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  result.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  std::ifstream in(outputFile);
  std::stringstream text;
  text << in.rdbuf();
  result.Output = text.str();
  return result;
}

// The two panels, a UZER2 (boot-loader path) on COM1 and a UZE72 (service path) on COM2, each
// upgraded by its own run of the Windows program under Wine. Both runs go at once, started with
// the suite: they spend nearly all their time waiting on the line, and one after the other would
// double the time. Each test takes its run's result and compares its panel.
class WineUpgrade : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_program = Env("UZE_WINE_PROGRAM");
    s_wine = Env("UZE_WINE", "wine");
    if (s_program.empty() || Env("WINEPREFIX").empty()) return;
    char dirTemplate[] = "/tmp/uze-wine-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return;
    s_portDir = dirTemplate;
    // Wine makes its dosdevices links from this key when its server starts: the server is stopped
    // so that the next start picks the mapping up, and started once before the runs.
    const std::string key = "'HKLM\\Software\\Wine\\Ports'";
    std::string setUp;
    for (const int com : {1, 2}) {
      const std::string name = "com" + std::to_string(com);
      setUp += s_wine + " reg add " + key + " /v COM" + std::to_string(com) + " /d " +
               Quoted((s_portDir / name).string()) + " /f && ";
    }
    setUp += "wineserver -k; wineserver -w; " + s_wine + " cmd /c exit";
    s_ready = RunCommand(setUp, s_portDir / "setup.txt").ExitStatus == 0;
    if (!s_ready) return;

    s_bootLoaderPanel = StartPanel("UZER2", "2.05", 1, s_bootLoaderRun);
    s_servicePanel = StartPanel("UZE72", "1.04", 2, s_serviceRun);
  }

  static void TearDownTestSuite() {
    for (const auto* run : {&s_bootLoaderRun, &s_serviceRun})
      if (run->valid()) run->wait();
    s_bootLoaderPanel.reset();
    s_servicePanel.reset();
    std::system("wineserver -k >/dev/null 2>&1");
    std::error_code ignored;
    if (!s_portDir.empty()) fs::remove_all(s_portDir, ignored);
  }

  void SetUp() override {
    if (s_program.empty()) GTEST_SKIP() << "UZE_WINE_PROGRAM is not set (scripts/test-windows.sh sets it)";
    ASSERT_TRUE(s_ready) << "Wine could not be set up (WINEPREFIX, wine reg add, wineserver)";
  }

  // A simulated panel with its technician, published as COM n, and the Windows program started on
  // that port.
  static std::unique_ptr<panelsim::TPanelSim> StartPanel(const char* model, const char* version, int com,
                                                         std::shared_future<TRunResult>& run) {
    panelsim::TConfig config;
    config.Identity = panelsim::MakeIdentity(model, version);
    config.Auto = true;
    auto panel = std::make_unique<panelsim::TPanelSim>(config);
    panel->Publish(s_portDir, com);
    const std::string command =
        "timeout 300 " + s_wine + " " + Quoted(s_program) + " --port " + std::to_string(com) + " --yes";
    const fs::path output = s_portDir / ("output" + std::to_string(com) + ".txt");
    run = std::async(std::launch::async, [command, output] { return RunCommand(command, output); }).share();
    return panel;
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

  static inline std::string s_program;
  static inline std::string s_wine;
  static inline fs::path s_portDir;
  static inline bool s_ready = false;
  static inline std::unique_ptr<panelsim::TPanelSim> s_bootLoaderPanel;
  static inline std::unique_ptr<panelsim::TPanelSim> s_servicePanel;
  static inline std::shared_future<TRunResult> s_bootLoaderRun;
  static inline std::shared_future<TRunResult> s_serviceRun;
};

// The panel's memory: the identity block at 0, zeros elsewhere, the writes applied in order.
template <typename TWrites>
TBytes MemoryAfter(const std::string& identity, const TWrites& writes) {
  TBytes memory(panelsim::MemorySize, 0x00);
  std::copy(identity.begin(), identity.end(), memory.begin());
  for (const auto& write : writes)
    for (std::size_t i = 0; i < write.Data.size(); ++i)
      memory[(write.Address + i) % panelsim::MemorySize] = write.Data[i];
  return memory;
}

// The flash: what the download sends from 0 on, erased (0xFF) beyond.
TBytes FlashAfter(const TBytes& sent) {
  TBytes flash(panelsim::MemorySize, 0xFF);
  std::copy(sent.begin(), sent.end(), flash.begin());
  return flash;
}

TEST_F(WineUpgrade, BootLoaderPathOfAUzer2LeavesFlashAndMemoryAsTheyMustBe) {
  panelsim::TPanelSim& panel = *s_bootLoaderPanel;
  const bootloadertest::TLogOnFailure logOnFailure(panel);
  const TRunResult run = Finished(s_bootLoaderRun);
  panel.Stop();

  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find("Panel upgraded from version 2.05 to version 2.11."), std::string::npos)
      << run.Output;
  EXPECT_TRUE(bootloadertest::SameBytes(panel.Flash(), FlashAfter(bootloadertest::ExpectedFlash(false))));
  EXPECT_TRUE(bootloadertest::SameBytes(panel.Kernel(), bootloadertest::BytesOf(KernelCode().Used())));
  const auto writes = bootloadertest::ExpectedWrites(false, false);
  EXPECT_TRUE(bootloadertest::SameBytes(panel.Memory(),
                                        MemoryAfter(panelsim::MakeIdentity("UZER2", "2.05"), writes)));
  EXPECT_EQ(panel.WrittenRanges(), bootloadertest::RangesOf(writes));
}

TEST_F(WineUpgrade, ServicePathOfAUze72LeavesFlashAndMemoryAsTheyMustBe) {
  panelsim::TPanelSim& panel = *s_servicePanel;
  const bootloadertest::TLogOnFailure logOnFailure(panel);
  const TRunResult run = Finished(s_serviceRun);
  panel.Stop();

  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find("Panel upgraded from version 1.04 to version 1.10."), std::string::npos)
      << run.Output;
  EXPECT_TRUE(bootloadertest::SameBytes(panel.Flash(), FlashAfter(servicetest::FlashContents())));
  EXPECT_TRUE(bootloadertest::SameBytes(panel.LoaderFrame(), servicetest::LoaderFrame()));
  EXPECT_TRUE(bootloadertest::SameBytes(
      panel.Memory(), MemoryAfter(panelsim::MakeIdentity("UZE72", "1.04"), servicetest::ExpectedWrites())));
  EXPECT_EQ(panel.WrittenRanges(), servicetest::ExpectedWrittenRanges());
}

}  // namespace
