/*
 * Resolves the port's links to the real device, then looks for what leads to it or carries it: its
 * by-id name, its kernel driver and the USB attributes in sysfs. A step that fails leaves its own
 * fields empty and keeps what was found before it. DescribeDevice supplies the real folders and
 * adds the identity.
 */
#include "records/DeviceInfo.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "serial/PortDiagnostics.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, which is how an adapter without a serial
// number ends up with an empty Serial.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

TDeviceInfo DescribeDeviceIn(const std::string& path, const std::string& byIdDir,
                             const std::string& sysClassTtyDir) {
  TDeviceInfo info;
  info.Path = path;
  if (path.empty()) return info;
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  if (error) return info;
  info.RealPath = real.string();

  // A missing folder sets error and skips the loop; the canonical call after it sets error anew.
  // Links have an error of their own, so a dangling one does not end the search.
  for (fs::directory_iterator entry(byIdDir, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code linkError;
    if (fs::canonical(entry->path(), linkError) == real && !linkError) {
      info.ById = entry->path().filename().string();
      break;
    }
  }

  const fs::path tty = fs::path(sysClassTtyDir) / real.filename();
  const fs::path device = fs::canonical(tty / "device", error);
  if (error) return info;
  const fs::path driver = fs::read_symlink(device / "driver", error);
  if (!error) info.Driver = driver.filename().string();
  // The USB device that carries the port is the nearest ancestor with an idVendor attribute.
  for (fs::path dir = device; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / "idVendor", error)) {
      info.Usb = TUsbAdapter{ReadAttribute(dir / "idVendor"), ReadAttribute(dir / "idProduct"),
                             ReadAttribute(dir / "serial"), ReadAttribute(dir / "manufacturer"),
                             ReadAttribute(dir / "product")};
      break;
    }
  }
  return info;
}

TDeviceInfo DescribeDevice(const std::string& path) {
#ifdef _WIN32
  // Windows names the port ("\\.\COM4"); the adapter is known by its identity alone.
  TDeviceInfo info;
  info.Path = path;
#else
  TDeviceInfo info = DescribeDeviceIn(path, "/dev/serial/by-id", "/sys/class/tty");
#endif
  if (!path.empty()) info.Identity = IdentifyDevice(path, SystemPortRoots()).Identity;
  return info;
}
