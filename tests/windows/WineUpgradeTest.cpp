// Whole upgrades by the Windows console program, run under Wine, against the simulated panel: the
// panel is published as <dir>/com1, Wine's COM1 names that link, and afterwards the panel's flash
// and memory are compared byte for byte with what the upgrade must leave there.
//
// Needs, from the environment (scripts/test-windows.sh sets them): UZE_WINE_PROGRAM, the path of
// uze-upgrade-console.exe; WINEPREFIX, a Wine prefix of its own; optionally UZE_WINE, the wine
// command (default "wine").

#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Runs a shell command, its output into a file, and returns exit status and output.
TRunResult RunCommand(const std::string& command, const fs::path& outputFile) {
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system((command + " >" + Quoted(outputFile.string()) + " 2>&1").c_str());
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);
  TRunResult result;
  result.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.ExitStatus = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(outputFile);
  std::stringstream text;
  text << in.rdbuf();
  result.Output = text.str();
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  result.CpuSeconds =
      seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
  return result;
}

// Wine with COM1 naming <dir>/com1, and a wineserver kept running across the upgrades.
class WineUpgrade : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_program = Env("UZE_WINE_PROGRAM");
    s_wine = Env("UZE_WINE", "wine");
    if (s_program.empty() || Env("WINEPREFIX").empty()) return;
    char dirTemplate[] = "/tmp/uze-wine-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return;
    s_portDir = dirTemplate;
    // Wine makes its dosdevices links from this key when its server starts: stop the server so that
    // the next start picks the new mapping up.
    const std::string key = "'HKLM\\Software\\Wine\\Ports'";
    const std::string mapCom1 = s_wine + " reg add " + key + " /v COM1 /d " +
                                Quoted((s_portDir / "com1").string()) + " /f >/dev/null 2>&1";
    s_ready = std::system(mapCom1.c_str()) == 0 && std::system("wineserver -k; wineserver -w") == 0;
  }

  static void TearDownTestSuite() {
    std::system("wineserver -k >/dev/null 2>&1");
    std::error_code ignored;
    if (!s_portDir.empty()) fs::remove_all(s_portDir, ignored);
  }

  void SetUp() override {
    if (s_program.empty()) GTEST_SKIP() << "UZE_WINE_PROGRAM is not set (scripts/test-windows.sh sets it)";
    ASSERT_TRUE(s_ready) << "Wine could not be set up (WINEPREFIX, wine reg add, wineserver)";
  }

  // One whole upgrade of the panel by the Windows program; its output on failure.
  TRunResult Upgrade(panelsim::TPanelSim& panel) {
    panel.Publish(s_portDir, 1);
    const TRunResult result = RunCommand(
        "timeout 300 " + s_wine + " " + Quoted(s_program) + " --port 1 --yes", s_portDir / "output.txt");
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
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity("UZER2", "2.05");
  config.Auto = true;
  panelsim::TPanelSim panel(config);
  const bootloadertest::TLogOnFailure logOnFailure(panel);

  const TRunResult run = Upgrade(panel);
  panel.Stop();

  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find("Panel upgraded from version 2.05 to version 2.11."), std::string::npos)
      << run.Output;
  EXPECT_TRUE(bootloadertest::SameBytes(panel.Flash(), FlashAfter(bootloadertest::ExpectedFlash(false))));
  EXPECT_TRUE(bootloadertest::SameBytes(panel.Kernel(), bootloadertest::BytesOf(KernelCode().Used())));
  const auto writes = bootloadertest::ExpectedWrites(false, false);
  EXPECT_TRUE(bootloadertest::SameBytes(panel.Memory(), MemoryAfter(config.Identity, writes)));
  EXPECT_EQ(panel.WrittenRanges(), bootloadertest::RangesOf(writes));
}

TEST_F(WineUpgrade, ServicePathOfAUze72LeavesFlashAndMemoryAsTheyMustBe) {
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity("UZE72", "1.04");
  config.Auto = true;
  panelsim::TPanelSim panel(config);
  const bootloadertest::TLogOnFailure logOnFailure(panel);

  const TRunResult run = Upgrade(panel);
  panel.Stop();

  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find("Panel upgraded from version 1.04 to version 1.10."), std::string::npos)
      << run.Output;
  EXPECT_TRUE(bootloadertest::SameBytes(panel.Flash(), FlashAfter(servicetest::FlashContents())));
  EXPECT_TRUE(bootloadertest::SameBytes(panel.LoaderFrame(), servicetest::LoaderFrame()));
  EXPECT_TRUE(
      bootloadertest::SameBytes(panel.Memory(), MemoryAfter(config.Identity, servicetest::ExpectedWrites())));
  EXPECT_EQ(panel.WrittenRanges(), servicetest::ExpectedWrittenRanges());
}

}  // namespace
