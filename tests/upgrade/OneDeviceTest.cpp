// One run, one device: between the identification and the boot loader's link the technician
// handles jumpers and power, and the COM number may come to name another device. The run must
// reach the device it identified, or nothing.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BootLoaderExpect.h"
#include "UpgradeRig.h"
#include "serial/RunDevices.h"

namespace {

namespace fs = std::filesystem;
using namespace bootloadertest;
using panelsim::EDirection;
using panelsim::EExchange;

const std::string LargeIdentity = panelsim::MakeIdentity("UZER2", "2.05");

panelsim::TConfig AutoPanel() {
  panelsim::TConfig config;
  config.Identity = LargeIdentity;
  config.Auto = true;
  return config;
}

// A sysfs tree in which each given pseudo-terminal is a port of a USB adapter: the tty's device
// number leads to the interface of the adapter with the given serial number, as the kernel lays
// out /sys/dev/char/M:N, the USB device and its interface.
class TFakeSysfs {
 public:
  TFakeSysfs() : m_dir(fs::temp_directory_path() / ("uze-sysfs-" + std::to_string(getpid()))) {
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "dev" / "char");
  }
  ~TFakeSysfs() {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  TFakeSysfs(const TFakeSysfs&) = delete;
  TFakeSysfs& operator=(const TFakeSysfs&) = delete;

  void AddAdapterPort(const std::string& device, const std::string& serial) {
    const fs::path usb = m_dir / "devices" / ("usb-" + serial);
    const fs::path interface = usb / (serial + ":1.0");
    const fs::path tty = interface / ("tty-" + std::to_string(++m_ports));
    fs::create_directories(tty);
    std::ofstream(usb / "idVendor") << "0403\n";
    std::ofstream(usb / "idProduct") << "6001\n";
    std::ofstream(usb / "serial") << serial << "\n";
    std::ofstream(interface / "bInterfaceNumber") << "00\n";
    struct stat status {};
    ASSERT_EQ(stat(device.c_str(), &status), 0);
    const fs::path number =
        m_dir / "dev" / "char" /
        (std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev)));
    fs::create_directories(number);
    fs::create_directory_symlink(tty, number / "device");
  }

  TPortRoots Roots(const fs::path& portDir) const {
    TPortRoots roots;
    roots.PortDir = portDir.string();
    roots.Dev = (m_dir / "no-dev").string();
    roots.Sys = m_dir.string();
    return roots;
  }

 private:
  fs::path m_dir;
  int m_ports = 0;
};

// Points dir/com1 at another device in one step, as a replug that gives the number to another
// adapter would.
void Repoint(const fs::path& dir, const std::string& device) {
  const fs::path fresh = dir / "com1.new";
  fs::create_symlink(device, fresh);
  fs::rename(fresh, dir / "com1");
}

bool ReceivedAnything(const panelsim::TPanelSim& panel) {
  for (const auto& entry : panel.Log()) {
    if (entry.Direction == EDirection::ToPanel) return true;
  }
  return false;
}

bool Shown(const std::vector<TNotice>& notices, const std::string& caption, const std::string& text) {
  for (const auto& notice : notices) {
    if (notice.Caption == caption && notice.Text == text) return true;
  }
  return false;
}

struct TReplugCase {
  const char* Name;
  // The adapter serial numbers behind the first and the second line; "" for a plain line with no
  // adapter (its identity is its device node).
  const char* FirstSerial;
  const char* SecondSerial;
  bool GoesOn;  // the same adapter: the run reaches the second line and completes there
};

class OneDevicePerRun : public ::testing::TestWithParam<TReplugCase> {};

TEST_P(OneDevicePerRun, TheLinkReachesOnlyTheDeviceIdentified) {
  const TReplugCase& replug = GetParam();
  TUpgradeRig rig(AutoPanel());
  panelsim::TPanelSim other(AutoPanel());
  const TLogOnFailure logOnFailure(rig.Panel);
  TFastSleeps fastSleeps;
  TFakeSysfs sysfs;
  if (*replug.FirstSerial != '\0') sysfs.AddAdapterPort(rig.Panel.SlavePath(), replug.FirstSerial);
  if (*replug.SecondSerial != '\0') sysfs.AddAdapterPort(other.SlavePath(), replug.SecondSerial);
  const TRunDevices run(sysfs.Roots(rig.PortDir()));
  // While the jumper window is open, COM1 comes to name the other line.
  rig.Ui.OnJumperInstructions = [&] { Repoint(rig.PortDir(), other.SlavePath()); };

  rig.Run();

  EXPECT_EQ(rig.Panel.ExchangeCount(EExchange::ServiceRead), 2u);  // the identification reached the first
  EXPECT_EQ(rig.Panel.ExchangeCount(EExchange::LinkProbe), 0u);
  if (replug.GoesOn) {
    EXPECT_TRUE(Shown(rig.Ui.Notices, "Firmware upgrade completed", CompletionText("2.05", "2.11")));
    EXPECT_TRUE(SameBytes(Slice(other.Flash(), 0, FlashRegionSize), ExpectedFlash(false)));
    // Every write after the identification's boot request byte, which reached the first line.
    const std::vector<TWrite> writes = ExpectedWrites(false, false);
    EXPECT_EQ(writes.front().Address, 0x0001u);
    EXPECT_TRUE(SameBytes(other.Memory(), ExpectedMemory(LargeIdentity, {writes.begin() + 1, writes.end()})));
  } else {
    EXPECT_FALSE(ReceivedAnything(other));
    EXPECT_TRUE(Shown(rig.Ui.Notices, "Warning!", "Cannot open serial port!"));
    EXPECT_EQ(rig.Ui.Notices.back(),
              (TNotice{"Error!", "Cannot open serial port", rig.Ui.Notices.back().Height}));
    EXPECT_NE(LastComDevice(1).Refusal.find("COM1 now names another device"), std::string::npos)
        << LastComDevice(1).Refusal;
  }
}

INSTANTIATE_TEST_SUITE_P(Replugs, OneDevicePerRun,
                         ::testing::Values(TReplugCase{"PlainLines", "", "", false},
                                           TReplugCase{"SameAdapterBack", "A12345", "A12345", true},
                                           TReplugCase{"AnotherAdapter", "A12345", "B67890", false},
                                           TReplugCase{"AdapterInPlaceOfALine", "", "B67890", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(OneDevicePerRun, EachRunBindsTheDeviceNamedAtItsFirstOpen) {
  TUpgradeRig rig(AutoPanel());
  panelsim::TPanelSim other(AutoPanel());
  {
    const TRunDevices run(SystemPortRoots());
    EXPECT_EQ(ResolveComDevice(1).Path, (rig.PortDir() / "com1").string());
    Repoint(rig.PortDir(), other.SlavePath());
    EXPECT_EQ(ResolveComDevice(1).Path, "");
  }
  // A new run binds the device named now.
  const TRunDevices next(SystemPortRoots());
  EXPECT_EQ(ResolveComDevice(1).Path, (rig.PortDir() / "com1").string());
  EXPECT_EQ(ResolveComDevice(1).Refusal, "");
}

}  // namespace
