// Why a port will not open, in real conditions: a device this user may not open, a device held by
// another process (lock, exclusive-use guard, or both; seen by root and by an ordinary user), a
// port this process holds, a missing device, a dangling link, a regular file and a directory as
// comN. Each is checked three ways: the errno the serial platform keeps from its failed open, the
// diagnosis, and the tooltip and listing texts. A fake sysfs and /dev tree gives the adapter and
// the stable name of a USB adapter.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "PortConditions.h"
#include "PtyLine.h"
#include "serial/PortDiagnostics.h"
#include "serial/Ports.h"
#include "serial/SComm.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text << "\n";
}

// What the system's serial platform met when it tried to open COM n (UZE_PORT_DIR as set).
int OpenErrorOfCom(int32_t portNumber) {
  TComm comm;
  comm.PortNumber = portNumber;
  const bool opened = CommOpen(comm);
  EXPECT_FALSE(opened);
  EXPECT_EQ(comm.Handle, -1);
  // The record's own text stays what it always was; the reason is the platform's to keep.
  EXPECT_EQ(comm.ErrorText, "Device identifier is invalid or unsupported");
  CommClose(comm);
  return SystemSerialPlatform().LastOpenError();
}

// A port directory with a pseudo-terminal as COM1, readable by every user.
class PortDiagnosis : public ::testing::Test {
 protected:
  PortDiagnosis() {
    fs::permissions(m_line.Dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    m_roots.PortDir = m_line.Dir().string();
    ResetPanelComm();
  }
  ~PortDiagnosis() override { ResetPanelComm(); }

  std::string Com(int n) const { return (m_line.Dir() / ("com" + std::to_string(n))).string(); }
  std::string ComOneLine() const { return "COM 1 is " + Com(1) + " (" + m_line.SlavePath() + ")\n"; }

  TPtyLine m_line{1};
  TPortRoots m_roots;
};

TEST_F(PortDiagnosis, AReadyPortIsNamedWithItsState) {
  const TPortReport report = DiagnosePort(1, m_roots);
  EXPECT_EQ(report.State, EPortState::Ready);
  EXPECT_EQ(report.Device, Com(1));
  EXPECT_EQ(report.LinkTarget, m_line.SlavePath());
  EXPECT_TRUE(report.Adapter.PseudoTerminal);
  EXPECT_EQ(PortToolTipText(1, m_roots), ComOneLine() +
                                             "Adapter: a pseudo-terminal (a program plays the other end)\n" +
                                             "Ready: this user can open it.");
  // The look did not take the port: the tool opens it at once afterwards.
  ASSERT_TRUE(OpenServicePort(1));
  ClosePort();
}

struct TNotAPortCase {
  const char* Name;
  int PortNumber;
  std::function<void(const fs::path& com)> Make;  // makes dir/comN what the case needs
  int OpenError;                                  // what the failed open met
  EPortState State;
  std::string ToolTipAfterFirstLine;  // "%" stands for dir/comN
};

[[maybe_unused]] void PrintTo(const TNotAPortCase& c, std::ostream* out) {
  *out << c.Name;
}

const TNotAPortCase NotAPortCases[] = {
    {"Missing", 3, [](const fs::path&) {}, ENOENT, EPortState::NoDevice, ""},
    {"DanglingLink", 4, [](const fs::path& com) { fs::create_symlink("/dev/pts/999999", com); }, ENOENT,
     EPortState::NoDevice,
     "No such device: % leads to /dev/pts/999999, which does not exist (adapter unplugged?).\n"},
    {"RegularFile", 2, [](const fs::path& com) { WriteFile(com, "not a port"); }, ENOTTY,
     EPortState::NotSerial, "Not a serial device: % is a regular file.\n"},
    {"Directory", 5, [](const fs::path& com) { fs::create_directory(com); }, EISDIR, EPortState::NotSerial,
     "Not a serial device: % is a directory.\n"},
    {"DeviceThatIsNoTerminal", 6, [](const fs::path& com) { fs::create_symlink("/dev/null", com); }, ENOTTY,
     EPortState::NotSerial, "Not a serial device: % is a device that is no terminal.\n"},
};

class PortThatIsNoPort : public PortDiagnosis, public ::testing::WithParamInterface<TNotAPortCase> {};

TEST_P(PortThatIsNoPort, KeepsTheReasonAndTellsIt) {
  const TNotAPortCase& c = GetParam();
  const fs::path com = Com(c.PortNumber);
  c.Make(com);

  EXPECT_EQ(OpenErrorOfCom(c.PortNumber), c.OpenError);
  EXPECT_EQ(StateOfOpenError(c.OpenError), c.State);
  const TPortReport report = DiagnosePort(c.PortNumber, m_roots);
  EXPECT_EQ(report.State, c.State);

  std::string expected = c.ToolTipAfterFirstLine;
  if (const auto mark = expected.find('%'); mark != std::string::npos)
    expected.replace(mark, 1, com.string());
  std::string firstLine = "COM " + std::to_string(c.PortNumber);
  if (c.State == EPortState::NoDevice && expected.empty()) {
    firstLine += " names no serial port now.\n";
  } else {
    firstLine += " is " + com.string() +
                 (fs::is_symlink(com) ? " (" + fs::read_symlink(com).string() + ")" : "") + "\n";
  }
  // When the number names nothing, the numbers that do are listed.
  const std::string numbers = c.State == EPortState::NoDevice ? "COM numbers that name a port now: 1." : "";
  std::string tip = firstLine + expected + numbers;
  if (tip.back() == '\n') tip.pop_back();
  EXPECT_EQ(PortToolTipText(c.PortNumber, m_roots), tip);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortThatIsNoPort, ::testing::ValuesIn(NotAPortCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PortDiagnosis, NoNumberNamingAPortSaysSo) {
  fs::remove(Com(1));
  EXPECT_EQ(
      PortToolTipText(1, m_roots),
      "COM 1 names no serial port now.\nNo COM number names a serial port now: is the adapter plugged in?");
  EXPECT_EQ(PortListingText(m_roots),
            "COM n is " + (m_line.Dir() / "comN").string() +
                " (UZE_PORT_DIR).\nNo COM number names a serial port now: there is no "
                "comN there.\n");
}

TEST_F(PortDiagnosis, ADeviceThisUserMayNotOpenNamesTheGroupToJoin) {
  // As a USB adapter's node is on Debian: root:dialout, 0660; the ordinary user is not in dialout.
  const gid_t dialout = 20;
  ASSERT_EQ(chown(m_line.SlavePath().c_str(), 0, dialout), 0);
  ASSERT_EQ(chmod(m_line.SlavePath().c_str(), 0660), 0);

  const TPortRoots roots = m_roots;
  const std::string seen = RunAsNobody([roots] {
    TComm comm;
    comm.PortNumber = 1;
    const bool opened = CommOpen(comm);
    const TPortReport report = DiagnosePort(1, roots);
    return std::string(opened ? "opened" : "refused") + "|" +
           std::to_string(SystemSerialPlatform().LastOpenError()) + "|" + report.Group + "|" +
           PortToolTipText(1, roots);
  });
  EXPECT_EQ(seen, "refused|" + std::to_string(EACCES) + "|dialout|" + ComOneLine() +
                      "Adapter: a pseudo-terminal (a program plays the other end)\n"
                      "Cannot open: permission denied; add yourself to the dialout group (sudo adduser $USER "
                      "dialout) and log in again.");
}

struct THolderCase {
  const char* Name;
  bool Lock;       // the holder takes flock
  bool Exclusive;  // the holder sets TIOCEXCL
  bool AsNobody;   // the tool's user is an ordinary one (else root, whom TIOCEXCL does not stop)
  int OpenError;
  bool HolderNamed;  // the holder is found (its descriptors, or its lock in /proc/locks)
};

[[maybe_unused]] void PrintTo(const THolderCase& c, std::ostream* out) {
  *out << c.Name;
}

const THolderCase HolderCases[] = {
    // Root sees every process's descriptors; the lock keeps it out.
    {"LockAndGuardSeenByRoot", true, true, false, EWOULDBLOCK, true},
    // An ordinary user cannot look at root's descriptors, but /proc/locks names the locker.
    {"LockSeenByAnOrdinaryUser", true, false, true, EWOULDBLOCK, true},
    // The guard alone: the kernel refuses the open, and nothing this user may read names the holder.
    {"GuardSeenByAnOrdinaryUser", false, true, true, EBUSY, false},
};

class PortHeldByAnotherProgram : public PortDiagnosis, public ::testing::WithParamInterface<THolderCase> {};

TEST_P(PortHeldByAnotherProgram, NamesTheHolderWhereThisUserMaySeeIt) {
  const THolderCase& c = GetParam();
  ASSERT_EQ(chmod(m_line.SlavePath().c_str(), 0666), 0);  // only the holder can keep the user out
  THeldDevice holder(m_line.SlavePath(), "ModemManager", c.Lock, c.Exclusive);

  const TPortRoots roots = m_roots;
  const auto look = [roots] {
    TComm comm;
    comm.PortNumber = 1;
    const bool opened = CommOpen(comm);
    CommClose(comm);
    return std::string(opened ? "opened" : "refused") + "|" +
           std::to_string(SystemSerialPlatform().LastOpenError()) + "|" + PortToolTipText(1, roots);
  };
  const std::string seen = c.AsNobody ? RunAsNobody(look) : look();

  const std::string state =
      c.HolderNamed
          ? "In use: held by ModemManager (pid " + std::to_string(holder.Pid()) +
                "); stop it (sudo systemctl stop ModemManager) or have it leave serial adapters alone."
          : "In use by another program that this user cannot see (sudo fuser -v " + Com(1) +
                " names it); close it and try again.";
  EXPECT_EQ(seen, "refused|" + std::to_string(c.OpenError) + "|" + ComOneLine() +
                      "Adapter: a pseudo-terminal (a program plays the other end)\n" + state);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortHeldByAnotherProgram, ::testing::ValuesIn(HolderCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PortDiagnosis, AProgramThatMerelyHasThePortOpenIsNamedButDoesNotStopTheTool) {
  THeldDevice holder(m_line.SlavePath(), "minicom", false, false);
  const TPortReport report = DiagnosePort(1, m_roots);
  EXPECT_EQ(report.State, EPortState::Ready);
  ASSERT_EQ(report.Holders.size(), 1U);
  EXPECT_EQ(report.Holders[0], (TPortHolder{holder.Pid(), "minicom", false}));
  EXPECT_EQ(PortStateText(report), "ready: this user can open it; also open in minicom (pid " +
                                       std::to_string(holder.Pid()) +
                                       "), which may take the panel's answers");
}

TEST_F(PortDiagnosis, TheProgramAtTheOtherEndOfAPseudoTerminalIsNoRival) {
  TOtherEndOfLine panel("uze-panel-sim");
  fs::create_symlink(panel.SlavePath(), Com(2));
  const TPortReport report = DiagnosePort(2, m_roots);
  EXPECT_EQ(report.State, EPortState::Ready);
  ASSERT_EQ(report.Holders.size(), 1U);
  EXPECT_EQ(report.Holders[0], (TPortHolder{panel.Pid(), "uze-panel-sim", false, true}));
  EXPECT_EQ(PortStateText(report), "ready: this user can open it");

  // A second program with the slave open is a rival all the same.
  THeldDevice other(panel.SlavePath(), "minicom", false, false);
  EXPECT_EQ(PortStateText(DiagnosePort(2, m_roots)),
            "ready: this user can open it; also open in minicom (pid " + std::to_string(other.Pid()) +
                "), which may take the panel's answers");
}

TEST_F(PortDiagnosis, APortThisProgramHoldsIsInUseHere) {
  ASSERT_TRUE(OpenServicePort(1));
  const TPortReport report = DiagnosePort(1, m_roots);
  EXPECT_EQ(report.State, EPortState::Busy);
  EXPECT_TRUE(report.HeldHere);
  EXPECT_TRUE(report.Holders.empty());
  EXPECT_EQ(PortStateText(report), "in use by this program (an upgrade is running)");
  ClosePort();
  EXPECT_EQ(DiagnosePort(1, m_roots).State, EPortState::Ready);
}

TEST_F(PortDiagnosis, TheListingHasEveryNumberThatNamesAPortWithItsState) {
  WriteFile(Com(2), "not a port");
  fs::create_directory(Com(3));
  fs::create_symlink("/dev/pts/999999", Com(4));  // names nothing now: not listed
  const std::string dir = m_line.Dir().string();
  EXPECT_EQ(PortListingText(m_roots),
            "COM n is " + dir + "/comN (UZE_PORT_DIR).\n" + "COM1   " + Com(1) + " -> " + m_line.SlavePath() +
                "\n" +
                "       adapter  a pseudo-terminal (a program plays the other end)\n"
                "       state    ready: this user can open it\n"
                "COM2   " +
                Com(2) + "\n" + "       state    not a serial device: " + Com(2) + " is a regular file\n" +
                "COM3   " + Com(3) + "\n" + "       state    not a serial device: " + Com(3) +
                " is a directory\n");
  EXPECT_EQ(NamedPortNumbers(m_roots), (std::vector<int32_t>{1, 2, 3}));
}

// A USB adapter as sysfs and udev show it, built in a fake tree around a real pseudo-terminal:
// dev/ttyUSB0 (a link to the pty), dev/serial/by-id/..., and the adapter's sysfs directories,
// found through sys/dev/char/MAJOR:MINOR as for a real device.
class FakeUsbTree : public ::testing::Test {
 protected:
  FakeUsbTree() {
    std::string pattern = (fs::temp_directory_path() / "uze-diag-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    m_roots.Dev = (m_root / "dev").string();
    m_roots.Sys = (m_root / "sys").string();
    const fs::path dev = m_roots.Dev;
    const fs::path sys = m_roots.Sys;
    fs::create_directories(dev / "serial" / "by-id");
    fs::create_symlink(m_line.SlavePath(), dev / "ttyUSB0");
    fs::create_symlink("../../ttyUSB0", dev / "serial" / "by-id" / ById);

    const fs::path usb = sys / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / "1-2";
    WriteFile(usb / "idVendor", "0403");
    WriteFile(usb / "idProduct", "6001");
    WriteFile(usb / "manufacturer", "FTDI");
    WriteFile(usb / "product", "FT232R USB UART");
    WriteFile(usb / "serial", "A12345");
    const fs::path port = usb / "1-2:1.0" / "ttyUSB0";
    fs::create_directories(port / "tty" / "ttyUSB0");
    fs::create_directories(sys / "bus" / "usb-serial" / "drivers" / "ftdi_sio");
    fs::create_symlink("../../../../../../bus/usb-serial/drivers/ftdi_sio", port / "driver");
    fs::create_symlink("../../../ttyUSB0", port / "tty" / "ttyUSB0" / "device");
    struct stat status {};
    if (stat(m_line.SlavePath().c_str(), &status) != 0) throw std::runtime_error("stat failed");
    fs::create_directories(sys / "dev" / "char");
    fs::create_symlink(port / "tty" / "ttyUSB0", sys / "dev" / "char" /
                                                     (std::to_string(major(status.st_rdev)) + ":" +
                                                      std::to_string(minor(status.st_rdev))));
  }
  ~FakeUsbTree() override {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  static constexpr char ById[] = "usb-FTDI_FT232R_USB_UART_A12345-if00-port0";
  TPtyLine m_line{1};
  fs::path m_root;
  TPortRoots m_roots;
};

TEST_F(FakeUsbTree, TheAdapterAndItsStableNameAreTold) {
  const TPortReport report = DiagnosePort(1, m_roots);
  EXPECT_EQ(report.Device, m_roots.Dev + "/ttyUSB0");
  EXPECT_EQ(report.StableName, m_roots.Dev + "/serial/by-id/" + ById);
  EXPECT_TRUE(report.HasAdapter);
  EXPECT_EQ(report.Adapter.VendorId, "0403");
  EXPECT_EQ(report.Adapter.ProductId, "6001");
  EXPECT_EQ(report.Adapter.Driver, "ftdi_sio");
  EXPECT_FALSE(report.Adapter.PseudoTerminal);
  EXPECT_EQ(report.State, EPortState::Ready);

  const std::string device = m_roots.Dev + "/ttyUSB0";
  EXPECT_EQ(PortToolTipText(1, m_roots), "COM 1 is " + device + " (" + m_line.SlavePath() + ")\n" +
                                             "Stable name: " + m_roots.Dev + "/serial/by-id/" + ById + "\n" +
                                             "Adapter: USB 0403:6001 FTDI FT232R USB UART (serial A12345), "
                                             "driver ftdi_sio\n"
                                             "Ready: this user can open it.");
  EXPECT_EQ(PortListingText(m_roots),
            "COM1   " + device + " -> " + m_line.SlavePath() + "\n" + "       by-id    " + m_roots.Dev +
                "/serial/by-id/" + ById + "\n" +
                "       adapter  USB 0403:6001 FTDI FT232R USB UART (serial A12345), "
                "driver ftdi_sio\n"
                "       state    ready: this user can open it\n");
  // COM2 names nothing: the one number that does is offered.
  EXPECT_EQ(PortToolTipText(2, m_roots),
            "COM 2 names no serial port now.\nCOM numbers that name a port now: 1.");
}

TEST(PortStateTexts, EachReasonHasItsOneFix) {
  TPortReport report;
  report.Device = "/dev/ttyUSB0";
  report.State = EPortState::Permission;
  report.Group = "dialout";
  EXPECT_EQ(
      PortStateText(report),
      "cannot open: permission denied; add yourself to the dialout group (sudo adduser $USER dialout) and "
      "log in again");
  report.GroupNeedsLogin = true;
  EXPECT_EQ(
      PortStateText(report),
      "cannot open: permission denied; you are in the dialout group, but this session started before that: "
      "log in again");
  report.Group = "root";
  report.GroupNeedsLogin = false;
  EXPECT_EQ(
      PortStateText(report),
      "cannot open: permission denied; ask the administrator for read and write access to /dev/ttyUSB0");

  report.State = EPortState::Busy;
  report.Holders = {{812, "brltty", true}, {900, "cat", false}};
  EXPECT_EQ(
      PortStateText(report),
      "in use: held by brltty (pid 812); stop it (sudo systemctl stop brltty), or remove the brltty package "
      "if no braille display is used");
  report.Holders = {{812, "screen", true}, {813, "picocom", true}};
  EXPECT_EQ(PortStateText(report),
            "in use: held by screen (pid 812), picocom (pid 813); close them and try again");

  EXPECT_EQ(StateOfOpenError(EPERM), EPortState::Permission);
  EXPECT_EQ(StateOfOpenError(ENXIO), EPortState::NoDevice);
  EXPECT_EQ(StateOfOpenError(EIO), EPortState::OpenFailed);
}

}  // namespace
