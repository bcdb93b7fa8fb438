/*
 * Builds a temporary directory tree shaped like the parts of Linux sysfs that describe USB serial
 * adapters. Plug ties an existing device's number to a new adapter's directory, Roots hands the
 * tree to the code under test, and the destructor deletes it.
 */
#include "FakeSysfs.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

void WriteLine(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text << "\n";
}

}  // namespace

TFakeSysfs::TFakeSysfs() {
  std::string pattern = (fs::temp_directory_path() / "uze-sysfs-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so the pattern must be a writable string and holds the
  // real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_dir = pattern;
  fs::create_directories(m_dir / "sys" / "dev" / "char");
  fs::create_directories(m_dir / "dev");
}

TFakeSysfs::~TFakeSysfs() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(m_dir, ignored);
}

void TFakeSysfs::Plug(const std::string& device, const TFakeAdapter& adapter) {
  struct stat status {};
  if (stat(device.c_str(), &status) != 0) throw std::runtime_error("no device " + device);
  const std::string name = "ttyUSB" + std::to_string(m_ports++);
  // Each plug-in gets a USB device directory of its own, as a replug does.
  const fs::path usb =
      m_dir / "sys" / "devices" / ("plug" + std::to_string(m_ports)) / "usb1" / adapter.Place;
  const fs::path interface = usb / (adapter.Place + ":" + adapter.Interface);
  const fs::path port = interface / name;
  fs::create_directories(port / "tty" / name);
  WriteLine(usb / "idVendor", adapter.VendorId);
  WriteLine(usb / "idProduct", adapter.ProductId);
  if (!adapter.Serial.empty()) WriteLine(usb / "serial", adapter.Serial);
  // The part after the dot, padded to two digits: "1.0" gives "00" and "1.10" gives "10".
  const std::string number = adapter.Interface.substr(adapter.Interface.find('.') + 1);
  WriteLine(interface / "bInterfaceNumber", (number.size() < 2 ? "0" : "") + number);
  // Relative to the link's own directory, three levels up is the interface directory, so the link
  // leads back to `port`.
  fs::create_directory_symlink("../../../" + name, port / "tty" / name / "device");
  const fs::path byNumber =
      m_dir / "sys" / "dev" / "char" /
      (std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev)));
  // Creating a link over an existing one would throw, so a replug of the same device first drops
  // the old link; its target stays.
  fs::remove(byNumber);
  fs::create_directory_symlink(port / "tty" / name, byNumber);
}

TPortRoots TFakeSysfs::Roots(const fs::path& portDir) const {
  TPortRoots roots;
  roots.PortDir = portDir.string();
  roots.Dev = (m_dir / "dev").string();
  roots.Sys = (m_dir / "sys").string();
  return roots;
}
