// How COM n names a device: the port-directory rule, the order of the serial ports found, and
// which onboard ports count as hardware.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "SerialTestUtil.h"
#include "serial/PortNames.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory under the system's temporary directory, removed with its contents at the end.
class TTempDir {
 public:
  // mkdtemp writes the unique name over the X's in the string's own buffer, so pattern holds the
  // real path afterwards. A failure throws, so no test runs with an empty path.
  TTempDir() {
    std::string pattern = (fs::temp_directory_path() / "uze-portnames-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
  }
  // Removal errors go into the ignored code, because an exception leaving a destructor would end
  // the test program. Links inside the directory are removed as links; their targets are not
  // followed.
  ~TTempDir() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  // A copy would remove the same directory a second time, or while the first object still uses it.
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

// Missing parent directories are made first, and an existing file is emptied and rewritten. The
// stream is a temporary, so the content is written out and the file closed before the next
// statement runs.
void Touch(const fs::path& path, const std::string& content = "") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

// Only capital COM, plain digits and a closing colon make a name; anything before, between or
// after them gives -1. COM0: still reads as 0, so rejecting that number is left to the path
// lookup. Eleven digits do not fit an int32_t and give -1 instead of a wrapped number.
TEST(ParseComNameTest, ReadsTheNumberOfCOMnColon) {
  struct TCase {
    const char* Name;
    int32_t Number;
  };
  const TCase cases[] = {
      {"COM1:", 1},   {"COM9:", 9},   {"COM10:", 10}, {"COM64:", 64}, {"COM0:", 0},   {"COM1", -1},
      {"COM:", -1},   {"com1:", -1},  {"COMx:", -1},  {"COM-1:", -1}, {"COM+1:", -1}, {"COM 1:", -1},
      {"COM1:x", -1}, {"XCOM1:", -1}, {"", -1},       {":", -1},      {"COM1a:", -1}, {"COM99999999999:", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseComName(c.Name), c.Number) << '"' << c.Name << '"';
}

// The three lists count as one, starting at 1. In the full listing COM4 passes two USB ports and
// one ACM port and lands on the first onboard port. COM5 is ttyS2, since the place in the list
// counts and not the digit in the device's name. Numbers below 1 or past the end give an empty
// path.
TEST(ComDevicePathInTest, CountsUsbThenAcmThenOnboardPorts) {
  const TSerialDeviceListing full{
      {"/dev/ttyUSB0", "/dev/ttyUSB1"}, {"/dev/ttyACM0"}, {"/dev/ttyS0", "/dev/ttyS2"}};
  const TSerialDeviceListing onboardOnly{{}, {}, {"/dev/ttyS1"}};
  const TSerialDeviceListing acmOnly{{}, {"/dev/ttyACM3"}, {}};
  struct TCase {
    const TSerialDeviceListing* Listing;
    int32_t Number;
    const char* Path;
  };
  const TCase cases[] = {
      {&full, 1, "/dev/ttyUSB0"},
      {&full, 2, "/dev/ttyUSB1"},
      {&full, 3, "/dev/ttyACM0"},
      {&full, 4, "/dev/ttyS0"},
      {&full, 5, "/dev/ttyS2"},
      {&full, 6, ""},
      {&full, 0, ""},
      {&full, -1, ""},
      {&onboardOnly, 1, "/dev/ttyS1"},
      {&onboardOnly, 2, ""},
      {&acmOnly, 1, "/dev/ttyACM3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComDevicePathIn(*c.Listing, c.Number), c.Path) << "COM" << c.Number;
  }
  EXPECT_EQ(ComDevicePathIn(TSerialDeviceListing{}, 1), "");
}

TEST(ListSerialDevicesTest, ListsPortsInNumericOrderAndSkipsPhantomOnboardPorts) {
  TTempDir root;
  const fs::path dev = root.Path() / "dev";
  const fs::path sys = root.Path() / "sys";
  // Sorted as text, ttyUSB10 would come before ttyUSB2, so the expected order needs the number
  // compared. Names without a number, or with other letters before it, must not be listed.
  for (const char* name :
       {"ttyUSB10", "ttyUSB2", "ttyUSB0", "ttyACM1", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "ttyS3", "ttyS4",
        "ttyS11", "tty0", "ttyUSB", "ttyUSBx", "ttyS", "ttySAC0", "console"}) {
    // These are plain files, so the listing has to go by name and not by the kind of node.
    Touch(dev / name);
  }
  // ttyS0: a UART the serial core identified (type 4, a 16550A).
  Touch(sys / "ttyS0" / "device" / "uevent");
  Touch(sys / "ttyS0" / "type", "4\n");
  // ttyS1: a phantom node of the legacy driver (type 0, PORT_UNKNOWN).
  Touch(sys / "ttyS1" / "device" / "uevent");
  Touch(sys / "ttyS1" / "type", "0\n");
  // ttyS2: no device behind the node at all.
  Touch(sys / "ttyS2" / "type", "4\n");
  // ttyS3, ttyS4: no type attribute; decided by the driver the device is bound to.
  fs::create_directories(sys / "drivers" / "serial8250");
  // The name of the directory that the driver link points to decides: serial8250 drops ttyS3,
  // while serial keeps ttyS4.
  fs::create_directories(sys / "drivers" / "serial");
  fs::create_directories(sys / "ttyS3" / "device");
  fs::create_symlink(sys / "drivers" / "serial8250", sys / "ttyS3" / "device" / "driver");
  fs::create_directories(sys / "ttyS4" / "device");
  fs::create_symlink(sys / "drivers" / "serial", sys / "ttyS4" / "device" / "driver");
  // ttyS11: hardware, listed after ttyS4.
  Touch(sys / "ttyS11" / "device" / "uevent");
  Touch(sys / "ttyS11" / "type", "16\n");

  const TSerialDeviceListing listing = ListSerialDevicesIn(dev.string(), sys.string());
  const auto at = [&](const char* name) { return (dev / name).string(); };
  EXPECT_EQ(listing.UsbPorts, (std::vector<std::string>{at("ttyUSB0"), at("ttyUSB2"), at("ttyUSB10")}));
  EXPECT_EQ(listing.AcmPorts, (std::vector<std::string>{at("ttyACM0"), at("ttyACM1")}));
  // ttyS1 falls out by its type, ttyS2 by its missing device and ttyS3 by its driver.
  EXPECT_EQ(listing.OnboardPorts, (std::vector<std::string>{at("ttyS0"), at("ttyS4"), at("ttyS11")}));
}

// A system without these directories is no error: the lists come back empty and nothing is thrown.
TEST(ListSerialDevicesTest, MissingDirectoriesListNothing) {
  const TSerialDeviceListing listing = ListSerialDevicesIn("/nonexistent/dev", "/nonexistent/sys");
  EXPECT_TRUE(listing.UsbPorts.empty());
  EXPECT_TRUE(listing.AcmPorts.empty());
  EXPECT_TRUE(listing.OnboardPorts.empty());
}

TEST(ComDevicePathTest, PortDirectoryNamesComNAndNothingElse) {
  TTempDir dir;
  Touch(dir.Path() / "target");
  // The expected path is that of the link com2 itself, not of the file it points to.
  fs::create_symlink(dir.Path() / "target", dir.Path() / "com2");
  Touch(dir.Path() / "com12");
  fs::create_symlink(dir.Path() / "missing", dir.Path() / "com3");
  // Declared after the directory, so it is destroyed first and the variable's override ends before
  // the directory is removed.
  TScopedEnv portDir("UZE_PORT_DIR", dir.Path().string());
  struct TCase {
    int32_t Number;
    std::string Path;
  };
  const TCase cases[] = {
      {2, (dir.Path() / "com2").string()},
      {12, (dir.Path() / "com12").string()},
      {1, ""},  // nothing there: no other place is looked at, whatever /dev holds
      {3, ""},  // a link to nothing
      {0, ""},
      {-4, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ComDevicePath(c.Number), c.Path) << "COM" << c.Number;
}

// An unset variable and an empty one must behave alike. The expected paths come from this
// machine's own listing, so the test also holds where no port exists: count is then 0 and only
// COM1 is tried, which must give an empty path.
TEST(ComDevicePathTest, WithoutAPortDirectoryCountsTheSystemsPorts) {
  const TSerialDeviceListing listing = ListSerialDevices();
  const std::size_t count = listing.UsbPorts.size() + listing.AcmPorts.size() + listing.OnboardPorts.size();
  for (const auto& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    TScopedEnv portDir("UZE_PORT_DIR", value);
    // Runs one number past the last port, to cover the first number that names nothing.
    for (int32_t number = 1; number <= static_cast<int32_t>(count) + 1; ++number) {
      const std::string path = ComDevicePath(number);
      EXPECT_EQ(path, ComDevicePathIn(listing, number)) << "COM" << number;
      if (!path.empty()) {
        EXPECT_TRUE(fs::exists(path)) << path;
      }
    }
    EXPECT_EQ(ComDevicePath(static_cast<int32_t>(count) + 1), "");
  }
}

}  // namespace
