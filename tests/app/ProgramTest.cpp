// The program on a bare terminal: --help, --version and --list-ports answer and exit without any
// display; a mistake or a trace file that cannot be written stops it before any window.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "serial/PortDiagnostics.h"

namespace fs = std::filesystem;

namespace {

#ifdef UZE_UPGRADE_PROGRAM

struct TRun {
  std::string Output;  // standard output and error
  int Status = -1;
};

// Runs the program with no display of any kind and the given port directory.
TRun RunProgram(const std::string& arguments, const fs::path& portDir, const std::string& environment = "") {
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u UZE_TRACE UZE_PORT_DIR='" + portDir.string() +
      "' " + environment + " '" UZE_UPGRADE_PROGRAM "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  TRun run;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.Output.append(buffer, n);
  const int status = pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class ProgramOnATerminal : public ::testing::Test {
 protected:
  ProgramOnATerminal() {
    std::string pattern = (fs::temp_directory_path() / "uze-program-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
  }
  ~ProgramOnATerminal() override {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  fs::path m_dir;
};

TEST_F(ProgramOnATerminal, ListsThePortsAndTheirStates) {
  std::ofstream(m_dir / "com2") << "not a port\n";
  fs::create_directory(m_dir / "com3");
  const TRun run = RunProgram("--list-ports", m_dir);
  EXPECT_EQ(run.Status, 0);
  TPortRoots roots;
  roots.PortDir = m_dir.string();
  EXPECT_EQ(run.Output, PortListingText(roots));
  EXPECT_NE(run.Output.find("COM2   " + (m_dir / "com2").string() + "\n"), std::string::npos) << run.Output;
}

TEST_F(ProgramOnATerminal, HelpAndVersionAnswerAndExit) {
  const TRun help = RunProgram("--help", m_dir);
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(help.Output.rfind("Usage: ", 0), 0U) << help.Output;
  EXPECT_NE(help.Output.find("--list-ports"), std::string::npos);
  EXPECT_NE(help.Output.find("--trace FILE"), std::string::npos);

  const TRun version = RunProgram("--version", m_dir);
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Output, "UZE Unit Firmware Upgrade " UZE_PROJECT_VERSION "\n");
}

TEST_F(ProgramOnATerminal, MistakesStopItBeforeAnyWindow) {
  const TRun unknown = RunProgram("--list-port", m_dir);
  EXPECT_EQ(unknown.Status, 2);
  EXPECT_NE(unknown.Output.find("unknown option --list-port"), std::string::npos) << unknown.Output;

  const TRun trace = RunProgram("--trace /nonexistent-uze-dir/trace.txt", m_dir);
  EXPECT_EQ(trace.Status, 1);
  EXPECT_NE(trace.Output.find("cannot write the trace to /nonexistent-uze-dir/trace.txt"), std::string::npos)
      << trace.Output;

  // The same file named by the environment.
  const TRun fromEnvironment = RunProgram("", m_dir, "UZE_TRACE=/nonexistent-uze-dir/env.txt");
  EXPECT_EQ(fromEnvironment.Status, 1);
  EXPECT_NE(fromEnvironment.Output.find("cannot write the trace to /nonexistent-uze-dir/env.txt"),
            std::string::npos)
      << fromEnvironment.Output;
}

#endif

}  // namespace
