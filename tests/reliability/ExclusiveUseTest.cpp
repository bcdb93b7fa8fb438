// Exclusive use of the COM port: while the tool holds it, a second port record of the tool, a
// program that takes the usual lock on a serial device (flock -n), and a plain open by an
// ordinary user are all refused; once the tool has closed the port each of them gets it.

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PtyLine.h"
#include "ReliabilityExpect.h"
#include "UpgradeRig.h"
#include "serial/Ports.h"
#include "serial/SComm.h"

extern char** environ;

namespace {

using namespace reliability;

// The exit status of a program run to its end, or -1 when it could not be started.
int RunProgram(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another program locks the device the way serial tools do; flock -n gives up at once.
constexpr int FlockConflict = 75;
bool FlockGetsIt(const std::string& device) {
  const int status = RunProgram({"flock", "-n", "-E", std::to_string(FlockConflict), device, "true"});
  EXPECT_TRUE(status == 0 || status == FlockConflict) << "flock ended with " << status;
  return status == 0;
}

// An ordinary user opens the device without any lock. Run as root, the child becomes "nobody"
// (root passes the kernel's exclusive-use guard), and the device is made open to every user so
// that only that guard can refuse it.
bool OrdinaryUserOpensIt(const std::string& device) {
  if (geteuid() == 0) {
    EXPECT_EQ(chmod(device.c_str(), 0666), 0);
  }
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(100);
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(fd >= 0 ? 0 : errno == EBUSY ? 1 : 101);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_TRUE(code == 0 || code == 1) << "the open ended with " << code << " (EBUSY expected when refused)";
  return code == 0;
}

// A second port record of the tool itself, on the system's serial ports, with the service preset's
// settings.
bool SecondRecordOpensIt(const std::string&) {
  TComm second;
  second.PortNumber = 1;
  second.BaudIndex = 6;      // 9600
  second.ParityIndex = 2;    // even
  second.ByteSizeIndex = 4;  // 8 data bits
  const bool opened = CommOpen(second);
  if (!opened) {
    EXPECT_LT(second.Handle, 0);
    EXPECT_EQ(second.ErrorText, "Device identifier is invalid or unsupported");
  }
  CommClose(second);
  return opened;
}

struct TOtherOpener {
  const char* Name;
  std::function<bool(const std::string& device)> GetsThePort;
};

[[maybe_unused]] void PrintTo(const TOtherOpener& opener, std::ostream* out) {
  *out << opener.Name;
}

const TOtherOpener OtherOpeners[] = {
    {"SecondPortRecord", SecondRecordOpensIt},
    {"FlockCommand", FlockGetsIt},
    {"OrdinaryUserOpen", OrdinaryUserOpensIt},
};

class ExclusiveUse : public ::testing::TestWithParam<TOtherOpener> {};

TEST_P(ExclusiveUse, RefusedWhileTheToolHoldsThePortGrantedAfterItCloses) {
  const TOtherOpener& other = GetParam();
  TPtyLine line(1);
  ResetPanelComm();
  ASSERT_TRUE(OpenServicePort(1));
  EXPECT_FALSE(other.GetsThePort(line.SlavePath())) << "while the tool holds COM1";
  EXPECT_GE(PanelComm.Handle, 0) << "the tool keeps its port";

  ClosePort();
  EXPECT_TRUE(other.GetsThePort(line.SlavePath())) << "after the tool closed COM1";
  // And the tool gets it again after the other one.
  EXPECT_TRUE(OpenServicePort(1));
  ClosePort();
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfOpener, ExclusiveUse, ::testing::ValuesIn(OtherOpeners),
                         [](const auto& info) { return std::string(info.param.Name); });

// In the middle of an upgrade (the tool polls the restarting panel on its service port) every
// other opener is refused, the upgrade is not disturbed by the attempts, and after it each gets
// the port.
TEST(ExclusiveUseDuringAnUpgrade, OthersAreRefusedAndTheUpgradeCompletes) {
  TUpgradeRig rig(PanelConfig(EModel::Small));
  const TFastSleeps fastSleeps;
  const std::string device = rig.Panel.SlavePath();
  std::vector<std::string> tried;
  rig.Ui.OnProcessMessages = [&] {
    if (rig.Ui.StatusText != "Waiting for panel's reset..." || !tried.empty()) return;
    for (const auto& other : OtherOpeners) {
      tried.emplace_back(other.Name);
      EXPECT_FALSE(other.GetsThePort(device)) << other.Name << " during the upgrade";
    }
  };

  rig.Run();

  EXPECT_EQ(tried.size(), std::size(OtherOpeners));
  EXPECT_EQ(rig.Ui.Notices, CompletedRunNotices(EModel::Small));
  EXPECT_TRUE(PanelUpgraded(rig.Panel, EModel::Small));
  for (const auto& other : OtherOpeners) EXPECT_TRUE(other.GetsThePort(device)) << other.Name << " after it";
}

}  // namespace
