// One device per run, as the serial layer sees it: how a device is identified (USB adapters by
// serial number, or by their place on the bus where they have none; other lines by device number),
// and an open that must reach the device its path named when it was resolved, checked on the
// descriptor actually opened.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "FakeSysfs.h"
#include "PtyLine.h"
#include "serial/Platform.h"
#include "serial/PortDiagnostics.h"
#include "serial/PosixPlatform.h"
#include "serial/RunDevices.h"

namespace fs = std::filesystem;

namespace {

TFakeAdapter SerialLess(const std::string& place, const std::string& interface = "1.0") {
  return {"1a86", "7523", "", place, interface};
}

TFakeAdapter WithSerial(const std::string& serial, const std::string& place) {
  return {"0403", "6001", serial, place, "1.0"};
}

std::size_t OpenDescriptorCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Points dir/com1 at another device in one step, as a replug that gives the number to another
// adapter would.
void Repoint(const fs::path& dir, const std::string& device) {
  const fs::path fresh = dir / "com1.new";
  fs::create_symlink(device, fresh);
  fs::rename(fresh, dir / "com1");
}

struct TIdentityCase {
  const char* Name;
  // The adapter behind a first line and the one behind a second line (another device node, as
  // after a replug); none: a plain line.
  std::optional<TFakeAdapter> First;
  std::optional<TFakeAdapter> Second;
  bool SameDevice;            // the two identities are equal
  const char* FirstIdentity;  // the first identity in words; "" for a plain line (its number and node)
};

[[maybe_unused]] void PrintTo(const TIdentityCase& c, std::ostream* out) {
  *out << c.Name;
}

const TIdentityCase IdentityCases[] = {
    {"SerialLessTwinsOnTwoPorts", SerialLess("1-1.2"), SerialLess("1-1.3"), false,
     "USB 1a86:7523 at 1-1.2:1.0, no serial number"},
    {"SerialLessAdapterBackOnItsPort", SerialLess("1-1.2"), SerialLess("1-1.2"), true,
     "USB 1a86:7523 at 1-1.2:1.0, no serial number"},
    {"TwoInterfacesOfOneSerialLessAdapter", SerialLess("3-2", "1.0"), SerialLess("3-2", "1.1"), false,
     "USB 1a86:7523 at 3-2:1.0, no serial number"},
    {"AnotherModelOnTheSamePort", SerialLess("1-1.2"), TFakeAdapter{"067b", "2303", "", "1-1.2", "1.0"},
     false, "USB 1a86:7523 at 1-1.2:1.0, no serial number"},
    {"AdapterWithSerialInAnotherSocket", WithSerial("A12345", "1-1.2"), WithSerial("A12345", "2-4"), true,
     "USB 0403:6001 serial A12345 interface 00"},
    {"TwoAdaptersWithSerialsInOneSocket", WithSerial("A12345", "1-1.2"), WithSerial("B67890", "1-1.2"), false,
     "USB 0403:6001 serial A12345 interface 00"},
    {"AdapterInPlaceOfAPlainLine", std::nullopt, SerialLess("1-1.2"), false, ""},
    {"PlainLines", std::nullopt, std::nullopt, false, ""},
};

class DeviceIdentities : public ::testing::TestWithParam<TIdentityCase> {};

TEST_P(DeviceIdentities, TellAdaptersApartBySerialNumberOrPlaceOnTheBus) {
  const TIdentityCase& c = GetParam();
  const TPtyLine first(1);
  const TPtyLine second(1);
  TFakeSysfs firstTree;
  TFakeSysfs secondTree;
  if (c.First) firstTree.Plug(first.SlavePath(), *c.First);
  if (c.Second) secondTree.Plug(second.SlavePath(), *c.Second);

  // COM1 as the run resolves it: a link to the device.
  const TDeviceIdentity one = IdentifyDevice((first.Dir() / "com1").string(), firstTree.Roots());
  const TDeviceIdentity two = IdentifyDevice((second.Dir() / "com1").string(), secondTree.Roots());
  EXPECT_NE(one.Key, two.Key);  // two device nodes, whatever they are
  EXPECT_EQ(one.Identity == two.Identity, c.SameDevice) << one.Identity << " / " << two.Identity;
  if (*c.FirstIdentity != '\0') {
    EXPECT_EQ(one.Identity, c.FirstIdentity);
  } else {
    struct stat status {};
    ASSERT_EQ(stat(first.SlavePath().c_str(), &status), 0);
    EXPECT_EQ(one.Identity, "device " + std::to_string(major(status.st_rdev)) + ":" +
                                std::to_string(minor(status.st_rdev)) + " " + first.SlavePath());
  }

  // An open descriptor of the device identifies as its path did.
  const int fd = open(first.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(IdentifyOpenDevice(fd, (first.Dir() / "com1").string(), firstTree.Roots()), one);
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceIdentities, ::testing::ValuesIn(IdentityCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TSwapCase {
  const char* Name;
  bool InRun;         // the open belongs to a run
  bool OpenedBefore;  // the run (or the program) opened COM1 once before, on its own line
  bool Swapped;       // COM1 is re-pointed to another line between the resolution and the open
};

[[maybe_unused]] void PrintTo(const TSwapCase& c, std::ostream* out) {
  *out << c.Name;
}

const TSwapCase SwapCases[] = {
    {"KeptInARun", true, false, false},
    {"KeptAfterTheRunsFirstOpen", true, true, false},
    {"SwappedAtTheRunsFirstOpen", true, false, true},
    {"SwappedAfterTheRunsFirstOpen", true, true, true},
    {"SwappedOutsideARun", false, true, true},
};

// COM1 names m_line (UZE_PORT_DIR is its folder); m_other is the line it may come to name.
class OpenedDevice : public ::testing::TestWithParam<TSwapCase> {
 protected:
  TPtyLine m_other{1};
  TPtyLine m_line{1};  // made second: its UZE_PORT_DIR holds while the test runs
  std::string Com1() const { return (m_line.Dir() / "com1").string(); }
};

TEST_P(OpenedDevice, IsTheDeviceResolvedOrTheOpenIsRefused) {
  const TSwapCase& c = GetParam();
  TSerialPlatform& platform = SystemSerialPlatform();
  std::optional<TRunDevices> run;
  if (c.InRun) run.emplace(SystemPortRoots());
  if (c.OpenedBefore) {
    const int32_t handle = platform.Open("COM1:");
    ASSERT_GE(handle, 0);
    platform.Close(handle);
  }
  const std::size_t descriptors = OpenDescriptorCount();

  const TComDevice resolved = ResolveComDevice(1);
  ASSERT_EQ(resolved.Path, Com1());
  if (c.Swapped) Repoint(m_line.Dir(), m_other.SlavePath());
  const int32_t handle = OpenResolvedComDevice(1, resolved);

  if (!c.Swapped) {
    ASSERT_GE(handle, 0);
    EXPECT_EQ(LastComDevice(1).Refusal, "");
    const uint8_t byte = 0x5A;
    ASSERT_TRUE(platform.Write(handle, &byte, 1));
    EXPECT_EQ(m_line.Read(1, 2.0), std::vector<uint8_t>{byte});
    EXPECT_TRUE(platform.Close(handle));
    return;
  }
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(platform.LastOpenError(), ENXIO);
  EXPECT_EQ(LastComDevice(1).Refusal,
            "COM1 now names another device (" + Com1() + " changed while it was opened: it named " +
                IdentifyDevice(m_line.SlavePath(), SystemPortRoots()).Identity + ", the open reached " +
                IdentifyDevice(m_other.SlavePath(), SystemPortRoots()).Identity + ")");
  EXPECT_EQ(OpenDescriptorCount(), descriptors);  // what was opened is closed again
  EXPECT_TRUE(m_other.Drain().empty());

  // The next open reaches the device named now, unless the run had bound COM1 to its own line.
  const int32_t next = platform.Open("COM1:");
  const bool bound = c.InRun && c.OpenedBefore;
  EXPECT_EQ(next >= 0, !bound);
  if (next >= 0) platform.Close(next);
  if (bound) {
    EXPECT_NE(LastComDevice(1).Refusal.find("; this run's device: "), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenedDevice, ::testing::ValuesIn(SwapCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
