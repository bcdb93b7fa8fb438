// One run, one device: between the identification and the boot loader's link the technician
// handles jumpers and power, and the COM number may come to name another device. The run must
// reach the device it identified, or nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BootLoaderExpect.h"
#include "FakeSysfs.h"
#include "UpgradeRig.h"
#include "serial/Platform.h"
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
  // The adapters behind the first and the second line; none: a plain line with no adapter (its
  // identity is its device node).
  std::optional<TFakeAdapter> First;
  std::optional<TFakeAdapter> Second;
  bool GoesOn;  // the same adapter: the run reaches the second line and completes there
};

[[maybe_unused]] void PrintTo(const TReplugCase& c, std::ostream* out) {
  *out << c.Name;
}

TFakeAdapter WithSerial(const std::string& serial, const std::string& place) {
  return {"0403", "6001", serial, place, "1.0"};
}

// A CH340 cable: no serial number.
TFakeAdapter SerialLess(const std::string& place) {
  return {"1a86", "7523", "", place, "1.0"};
}

const TReplugCase ReplugCases[] = {
    {"PlainLines", std::nullopt, std::nullopt, false},
    {"SameAdapterBackInAnotherSocket", WithSerial("A12345", "1-1"), WithSerial("A12345", "1-2"), true},
    {"AnotherAdapter", WithSerial("A12345", "1-1"), WithSerial("B67890", "1-1"), false},
    {"AdapterInPlaceOfALine", std::nullopt, WithSerial("B67890", "1-1"), false},
    {"SerialLessAdapterBackOnItsPort", SerialLess("1-1.2"), SerialLess("1-1.2"), true},
    {"SerialLessTwinOnAnotherPort", SerialLess("1-1.2"), SerialLess("1-1.3"), false},
};

class OneDevicePerRun : public ::testing::TestWithParam<TReplugCase> {};

TEST_P(OneDevicePerRun, TheLinkReachesOnlyTheDeviceIdentified) {
  const TReplugCase& replug = GetParam();
  TUpgradeRig rig(AutoPanel());
  panelsim::TPanelSim other(AutoPanel());
  TFastSleeps fastSleeps;
  TFakeSysfs sysfs;
  if (replug.First) sysfs.Plug(rig.Panel.SlavePath(), *replug.First);
  if (replug.Second) sysfs.Plug(other.SlavePath(), *replug.Second);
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

INSTANTIATE_TEST_SUITE_P(Replugs, OneDevicePerRun, ::testing::ValuesIn(ReplugCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(OneDevicePerRun, EachRunBindsTheDeviceOpenedAtItsFirstOpen) {
  TUpgradeRig rig(AutoPanel());
  panelsim::TPanelSim other(AutoPanel());
  TSerialPlatform& platform = SystemSerialPlatform();
  const auto opens = [&platform] {
    const int32_t handle = platform.Open("COM1:");
    if (handle >= 0) platform.Close(handle);
    return handle >= 0;
  };
  {
    const TRunDevices run(SystemPortRoots());
    EXPECT_TRUE(opens());
    Repoint(rig.PortDir(), other.SlavePath());
    EXPECT_FALSE(opens());
    EXPECT_NE(LastComDevice(1).Refusal, "");
  }
  // A new run binds the device opened now, and holds to it.
  const TRunDevices next(SystemPortRoots());
  EXPECT_TRUE(opens());
  EXPECT_EQ(LastComDevice(1).Refusal, "");
  Repoint(rig.PortDir(), rig.Panel.SlavePath());
  EXPECT_FALSE(opens());
  EXPECT_NE(LastComDevice(1).Refusal.find("this run's device: device "), std::string::npos)
      << LastComDevice(1).Refusal;
}

}  // namespace
