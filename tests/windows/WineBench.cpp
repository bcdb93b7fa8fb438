/*
 * Runs shell commands with their output sent to a file, and builds on that to point Wine's COM
 * ports at simulated panels, find the local data folder and look up running programs. The second
 * half computes the flash and memory an upgrade must leave, and compares a panel with them through
 * gtest expectations. Ports have to be mapped before a program is started on them, and a panel has
 * to be published under the same folder and number that the mapping used.
 */
#include "WineBench.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "BootLoaderExpect.h"
#include "ServiceExpected.h"
#include "TimingEvidence.h"

namespace winebench {

using panelsim::TBytes;

std::string Env(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A file that cannot be opened gives an empty string, not an error, so callers may poll for a file
// that is yet to appear.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Wine() {
  return Env("UZE_WINE", "wine");
}

TRunResult RunCommand(const std::string& command, const fs::path& outputFile) {
  // The redirections bind only to the last command of a list, so a caller that passes several must
  // group them in braces to have all their output in the file.
  const std::string line = command + " >" + Quoted(outputFile.string()) + " 2>&1 </dev/null";
  const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  TRunResult result;
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    return result;
  int status = 0;
  rusage usage{};
  // A signal handled in this process can interrupt the wait, which is then repeated; the usage
  // comes from the same call that reaps the shell, and covers the children the shell waited for.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // Taken before the output is read back, so that reading is not counted in the wall time.
  result.Ended = std::chrono::steady_clock::now();
  result.WallSeconds = std::chrono::duration<double>(result.Ended - start).count();
  // An end by signal gives -1, the same value as a shell that could not be started.
  result.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  result.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  result.Output = ReadText(outputFile);
  return result;
}

pid_t FindProcess(const std::string& program, const std::vector<std::string>& arguments) {
  std::string wanted = program;
  // /proc/<pid>/cmdline separates arguments with NUL bytes, so the wanted text is joined the same
  // way.
  for (const auto& argument : arguments) wanted += std::string(1, '\0') + argument;
  std::error_code error;
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string commandLine = ReadText(entry->path() / "cmdline");
    // The match must stop at an argument's end: "--port 1" does not find a run with "--port 10",
    // but does find "--port 1 --yes".
    if (commandLine.rfind(wanted, 0) == 0 &&
        (commandLine.size() == wanted.size() || commandLine[wanted.size()] == '\0'))
      return static_cast<pid_t>(std::stoi(name));
  }
  return 0;
}

std::string WindowsPath(const fs::path& path) {
  // The path must be absolute: /tmp/a becomes Z:\tmp\a.
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

std::string TraceVariable(const std::string& label) {
  return "UZE_TRACE=" +
         Quoted(WindowsPath(timingevidence::ProgramTrace(label, timingevidence::ETraceClock::MonotonicRaw))) +
         " ";
}

bool MapComPorts(const fs::path& portDir, const std::vector<int>& coms) {
  const std::string key = "'HKLM\\Software\\Wine\\Ports'";
  std::string setUp = "{ ";
  for (const int com : coms) {
    setUp += Wine() + " reg add " + key + " /v COM" + std::to_string(com) + " /d " +
             Quoted((portDir / ("com" + std::to_string(com))).string()) + " /f && ";
  }
  // The wait lets the old server go before the last command starts a new one, which reads the new
  // mapping.
  setUp += "wineserver -k; wineserver -w; " + Wine() + " cmd /c exit; }";
  return RunCommand(setUp, portDir / "setup.txt").ExitStatus == 0;
}

fs::path LocalAppData(const fs::path& scratchDir) {
  const TRunResult local = RunCommand(
      "winepath -u \"$(" + Wine() + " cmd /c echo %LOCALAPPDATA% | tr -d '\\r')\"", scratchDir / "local.txt");
  if (local.ExitStatus != 0) return {};
  return local.Output.substr(0, local.Output.find('\n'));
}

std::unique_ptr<panelsim::TPanelSim> NewPanel(const fs::path& portDir, const char* model, const char* version,
                                              int com) {
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity(model, version);
  config.Auto = true;
  auto panel = std::make_unique<panelsim::TPanelSim>(config);
  panel->Publish(portDir, com);
  return panel;
}

namespace {

// The panel's memory: the identity block at 0, zeros elsewhere, the writes applied in order.
template <typename TWrites>
TBytes MemoryAfter(const std::string& identity, const TWrites& writes) {
  TBytes memory(panelsim::MemorySize, 0x00);
  std::copy(identity.begin(), identity.end(), memory.begin());
  // Addresses wrap at the end of the memory, and a later write replaces an earlier one where they
  // overlap.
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

}  // namespace

void ExpectBootLoaderPanelUpgraded(panelsim::TPanelSim& panel, const char* model, bool small) {
  SCOPED_TRACE(model);
  EXPECT_TRUE(bootloadertest::SameBytes(panel.Flash(), FlashAfter(bootloadertest::ExpectedFlash(small))));
  EXPECT_TRUE(bootloadertest::SameBytes(panel.Kernel(), bootloadertest::BytesOf(KernelCode().Used())));
  const auto writes = bootloadertest::ExpectedWrites(small, false);
  EXPECT_TRUE(
      bootloadertest::SameBytes(panel.Memory(), MemoryAfter(panelsim::MakeIdentity(model, "2.05"), writes)));
  // Memory starts as zeros, so a missing write of zeros would not show in the comparison above;
  // the ranges reveal it.
  EXPECT_EQ(panel.WrittenRanges(), bootloadertest::RangesOf(writes));
}

void ExpectServicePanelUpgraded(panelsim::TPanelSim& panel, const char* version) {
  EXPECT_TRUE(bootloadertest::SameBytes(panel.Flash(), FlashAfter(servicetest::FlashContents())));
  EXPECT_TRUE(bootloadertest::SameBytes(panel.LoaderFrame(), servicetest::LoaderFrame()));
  EXPECT_TRUE(bootloadertest::SameBytes(
      panel.Memory(), MemoryAfter(panelsim::MakeIdentity("UZE72", version), servicetest::ExpectedWrites())));
  EXPECT_EQ(panel.WrittenRanges(), servicetest::ExpectedWrittenRanges());
}

}  // namespace winebench
