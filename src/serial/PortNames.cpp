#include "serial/PortNames.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// The number n in "<prefix>n" (decimal digits only), or -1.
int32_t NumberAfter(const std::string& text, const std::string& prefix) {
  if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return -1;
  const char* first = text.data() + prefix.size();
  const char* last = text.data() + text.size();
  if (!std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; })) return -1;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc{} || end != last) return -1;
  return value;
}

std::map<int32_t, std::string>& NamedDevices() {
  static std::map<int32_t, std::string> named;
  return named;
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// An onboard ttyS port has real hardware behind it when the kernel knows a device for it and the
// serial core identified a UART there. Most PCs carry phantom ttyS nodes that the legacy 8250
// driver registers whether or not a UART answers; the serial core reports their type as 0
// (PORT_UNKNOWN). Where the type attribute cannot be read, a port bound to the phantom-creating
// "serial8250" platform device is taken for a phantom and any other bound port for hardware.
bool HasHardware(const fs::path& sysTty) {
  if (!Exists(sysTty / "device")) return false;
  std::ifstream typeFile(sysTty / "type");
  int type = 0;
  if (typeFile >> type) return type != 0;
  std::error_code error;
  const fs::path driver = fs::read_symlink(sysTty / "device" / "driver", error);
  if (error) return false;
  return driver.filename() != "serial8250";
}

}  // namespace

int32_t ParseComName(const std::string& portName) {
  if (portName.size() < 2 || portName.back() != ':') return -1;
  return NumberAfter(portName.substr(0, portName.size() - 1), "COM");
}

TSerialDeviceListing ListSerialDevicesIn(const std::string& devDir, const std::string& sysClassTtyDir) {
  std::vector<std::pair<int32_t, std::string>> usb;
  std::vector<std::pair<int32_t, std::string>> acm;
  std::vector<std::pair<int32_t, std::string>> onboard;
  std::error_code error;
  for (fs::directory_iterator entry(devDir, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (int32_t n = NumberAfter(name, "ttyUSB"); n >= 0) {
      usb.emplace_back(n, entry->path().string());
    } else if (n = NumberAfter(name, "ttyACM"); n >= 0) {
      acm.emplace_back(n, entry->path().string());
    } else if (n = NumberAfter(name, "ttyS"); n >= 0 && HasHardware(fs::path(sysClassTtyDir) / name)) {
      onboard.emplace_back(n, entry->path().string());
    }
  }
  const auto paths = [](std::vector<std::pair<int32_t, std::string>>& found) {
    std::sort(found.begin(), found.end());
    std::vector<std::string> result;
    for (auto& entry : found) result.push_back(std::move(entry.second));
    return result;
  };
  return TSerialDeviceListing{paths(usb), paths(acm), paths(onboard)};
}

TSerialDeviceListing ListSerialDevices() {
  return ListSerialDevicesIn("/dev", "/sys/class/tty");
}

std::string ComDevicePathIn(const TSerialDeviceListing& listing, int32_t portNumber) {
  if (portNumber < 1) return {};
  auto index = static_cast<std::size_t>(portNumber - 1);
  for (const auto* group : {&listing.UsbPorts, &listing.AcmPorts, &listing.OnboardPorts}) {
    if (index < group->size()) return (*group)[index];
    index -= group->size();
  }
  return {};
}

void NameComDevice(int32_t portNumber, const std::string& path) {
  if (path.empty()) {
    NamedDevices().erase(portNumber);
  } else {
    NamedDevices()[portNumber] = path;
  }
}

std::string ComDevicePath(int32_t portNumber) {
  if (portNumber < 1) return {};
  if (const auto named = NamedDevices().find(portNumber); named != NamedDevices().end()) return named->second;
#ifdef _WIN32
  // On Windows COM n is the system's own port COMn, named in the device namespace so that COM10
  // and above are reached too.
  return "\\\\.\\COM" + std::to_string(portNumber);
#endif
  // An empty UZE_PORT_DIR counts as unset, so that "UZE_PORT_DIR= tool" restores rule 2.
  const char* portDir = std::getenv("UZE_PORT_DIR");
  if (portDir != nullptr && *portDir != '\0') {
    const fs::path path = fs::path(portDir) / ("com" + std::to_string(portNumber));
    return Exists(path) ? path.string() : std::string();
  }
  return ComDevicePathIn(ListSerialDevices(), portNumber);
}
