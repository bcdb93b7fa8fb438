// The trace as the programs start it: one call puts it under every record that uses the system's
// ports, a traced run notes the status texts and ends with what the technician was left with, and
// stopping it takes the decorator away again.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "UpgradeRig.h"
#include "app/LineTrace.h"
#include "hooks/AppHooks.h"
#include "serial/Platform.h"
#include "upgrade/Recovery.h"
#include "upgrade/UpgradeTexts.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> TraceLines(const fs::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    // Without the time stamp.
    const auto text = line.find_first_not_of(' ');
    const auto space = line.find(' ', text == std::string::npos ? 0 : text);
    lines.push_back(line[0] == '#' || space == std::string::npos ? line : line.substr(space + 1));
  }
  return lines;
}

struct TFailedRun {
  const char* Name;
  panelsim::TFault Fault;
  std::string Ending;  // the trace's last line about the run
};

[[maybe_unused]] void PrintTo(const TFailedRun& run, std::ostream* out) {
  *out << run.Name;
}

const TFailedRun FailedRuns[] = {
    {"FailureOnTheStatusLine",
     {.Match = {.Kind = panelsim::EExchange::ServiceRead, .Address = 0}, .Kind = panelsim::EFault::NoAnswer},
     "upgrade ended; status line \"Reading Error\""},
    {"FailureInANotice",
     {.Match = {.Kind = panelsim::EExchange::LinkProbe, .Count = 0}, .Kind = panelsim::EFault::NoAnswer},
     "upgrade ended; last notice Error!: Link error"},
};

class TracedRun : public ::testing::TestWithParam<TFailedRun> {};

TEST_P(TracedRun, EndsWithTheFailureTextTheTechnicianSaw) {
  const TFailedRun& run = GetParam();
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity("UZER2", "2.05");
  config.Auto = true;
  TUpgradeRig rig(config);
  rig.Panel.AddFault(run.Fault);
  const fs::path path = rig.PortDir() / "trace.txt";

  std::string error;
  ASSERT_TRUE(StartLineTrace(path.string(), error)) << error;
  EXPECT_NE(&DefaultSerialPlatform(), &SystemSerialPlatform());
  RunUpgradeWithTrace(rig.Ui);
  StopLineTrace();
  EXPECT_EQ(&DefaultSerialPlatform(), &SystemSerialPlatform());

  const std::vector<std::string> lines = TraceLines(path);
  ASSERT_GE(lines.size(), 4U);
  EXPECT_EQ(lines[1], "uze-upgrade " UZE_PROJECT_VERSION);
  EXPECT_EQ(lines[2], "upgrade started on COM 1");
  EXPECT_EQ(lines[lines.size() - 2], run.Ending);
  EXPECT_EQ(lines.back(), "end of the trace");
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.rfind("open COM1: ", 0) == 0; }),
            lines.end());
}

INSTANTIATE_TEST_SUITE_P(Cases, TracedRun, ::testing::ValuesIn(FailedRuns),
                         [](const auto& info) { return std::string(info.param.Name); });

// Any run traces under its own name: a recovery of a panel whose upgrade was cut in the flash
// download, as the windows run it after their offer.
TEST(LineTrace, ARecoveryIsTracedUnderItsOwnName) {
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity("UZER2", "2.05");
  config.Auto = true;
  TUpgradeRig rig(config);
  rig.Panel.AddFault(
      {.Match = {.Kind = panelsim::EExchange::FlashBlock, .Index = 200}, .Kind = panelsim::EFault::NoAnswer});
  rig.Run();
  ASSERT_FALSE(rig.Panel.FirmwareWhole());
  rig.Run();  // the next start, which cannot identify the panel
  ASSERT_EQ(rig.Ui.StatusText, "Reading Error");

  const fs::path path = rig.PortDir() / "trace.txt";
  std::string error;
  ASSERT_TRUE(StartLineTrace(path.string(), error)) << error;
  RunWithTrace(
      rig.Ui, [](TUpgradeUi& ui) { RunRecovery(ui, "UZER2"); }, "recovery");
  StopLineTrace();
  ASSERT_TRUE(rig.Panel.FirmwareWhole());

  const std::vector<std::string> lines = TraceLines(path);
  ASSERT_GE(lines.size(), 4U);
  EXPECT_EQ(lines[2], "recovery started on COM 1");
  // The notice on one line, its lines joined by " / ".
  std::string notice;
  for (const char c : RecoveredText("UZER2", "2.11"))
    notice += c == '\r' ? std::string(" / ") : std::string(1, c);
  EXPECT_EQ(
      lines[lines.size() - 2],
      "recovery ended; status line \"Panel's firmware upgraded\"; last notice Panel recovered: " + notice);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "status \"Downloading file...\""), lines.end());
}

TEST(LineTrace, AFileThatCannotBeWrittenIsRefusedWithTheReason) {
  std::string error;
  EXPECT_FALSE(StartLineTrace("/nonexistent-uze-dir/trace.txt", error));
  EXPECT_EQ(error, "cannot write the trace to /nonexistent-uze-dir/trace.txt: No such file or directory");
  EXPECT_FALSE(LineTraceRunning());
  EXPECT_EQ(&DefaultSerialPlatform(), &SystemSerialPlatform());
}

}  // namespace
