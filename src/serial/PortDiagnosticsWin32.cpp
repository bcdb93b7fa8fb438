// The port diagnostics on Windows. COM n is the system's port COMn (PortNames.h); whether it can be
// opened now is found by opening it the way the tool does (CreateFile without sharing, then the
// port's line settings) and letting go at once. The ports the system knows are listed from the
// registry (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which the serial drivers fill) and the DOS device
// names (QueryDosDevice, which also holds ports that no driver registered there). Windows does not
// tell which program holds a port, and the diagnostics read nothing of the adapter behind it: the
// texts say so rather than guess. A run's device (IdentifyDevice) is the device instance that holds
// the port's name, found with SetupAPI.

#include "serial/PortDiagnostics.h"

#include <charconv>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "serial/PortDiagnosticsText.h"
#include "serial/PortNames.h"

// After the project's headers: windows.h defines SETRTS and its kin as macros.
#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

#include "serial/Win32Text.h"

namespace {

// The number n of "COMn" (any case), or -1.
int32_t ComNumber(const std::string& name) {
  if (name.size() < 4 || (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "com") != 0)) return -1;
  int32_t number = -1;
  const char* last = name.data() + name.size();
  const auto [end, error] = std::from_chars(name.data() + 3, last, number);
  return error == std::errc() && end == last && number >= 1 ? number : -1;
}

// The COM ports the system knows now: number -> the kernel device behind it ("\Device\Serial0"),
// or "" where it does not say.
std::map<int32_t, std::string> SystemComPorts() {
  std::map<int32_t, std::string> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    for (DWORD index = 0;; ++index) {
      char name[256];
      BYTE data[256];
      DWORD nameSize = sizeof name;
      DWORD dataSize = sizeof data - 1;
      DWORD type = 0;
      const LONG result = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize);
      if (result == ERROR_NO_MORE_ITEMS) break;
      if (result != ERROR_SUCCESS || type != REG_SZ) continue;
      data[dataSize] = 0;
      const int32_t number = ComNumber(reinterpret_cast<const char*>(data));
      if (number >= 1) ports[number] = std::string(name, nameSize);
    }
    RegCloseKey(key);
  }
  // Every DOS device name, "\0"-separated, in a buffer that grows until it holds them all.
  std::vector<char> names(1 << 16);
  DWORD length = 0;
  while ((length = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()))) == 0 &&
         GetLastError() == ERROR_INSUFFICIENT_BUFFER && names.size() < (1U << 24)) {
    names.resize(names.size() * 2);
  }
  for (std::size_t at = 0; at < length && names[at] != '\0';) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    const int32_t number = ComNumber(name);
    if (number < 1 || ports.count(number) != 0) continue;
    char target[1024];
    ports[number] = QueryDosDeviceA(name.c_str(), target, sizeof target) != 0 ? std::string(target) : "";
  }
  return ports;
}

// Closes a device information set when it goes out of scope.
class TDeviceInfoSet {
 public:
  TDeviceInfoSet(const GUID& guid, DWORD flags)
      : m_set(SetupDiGetClassDevsA(&guid, nullptr, nullptr, flags)) {}
  ~TDeviceInfoSet() {
    if (m_set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(m_set);
  }
  TDeviceInfoSet(const TDeviceInfoSet&) = delete;
  TDeviceInfoSet& operator=(const TDeviceInfoSet&) = delete;
  HDEVINFO Get() const { return m_set; }

 private:
  HDEVINFO m_set;
};

// The "PortName" value of a device's registry key ("COM3"), or "".
std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& info) {
  const HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  char name[64] = "";
  DWORD size = sizeof name - 1;
  DWORD type = 0;
  const LONG result = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return {};
  name[size < sizeof name ? size : sizeof name - 1] = '\0';
  return name;
}

// The device instance that holds the name COMn now ("USB\VID_1A86&PID_7523\5&1234&0&2"), or "".
// The devices of the Ports class are asked first, then those with the COM port interface (modems
// and some CDC adapters, which are not in the Ports class).
std::string ComDeviceInstance(int32_t number) {
  static const GUID PortsClass = {
      0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
  static const GUID ComPortInterface = {
      0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
  const std::pair<const GUID*, DWORD> sets[] = {
      {&PortsClass, DIGCF_PRESENT},
      {&ComPortInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE},
  };
  for (const auto& [guid, flags] : sets) {
    const TDeviceInfoSet set(*guid, flags);
    if (set.Get() == INVALID_HANDLE_VALUE) continue;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set.Get(), index, &info); ++index) {
      if (ComNumber(PortNameOf(set.Get(), info)) != number) continue;
      char id[512] = "";
      if (SetupDiGetDeviceInstanceIdA(set.Get(), &info, id, sizeof id, nullptr)) return id;
    }
  }
  return {};
}

}  // namespace

TPortRoots SystemPortRoots() {
  return {};
}

// Windows' error codes of CreateFile and of the first line-settings call. Windows gives a port to
// one opener at a time and refuses the next with "access denied": that is a port in use, not a
// missing right.
EPortState StateOfOpenError(int error) {
  switch (static_cast<DWORD>(error)) {
    case ERROR_SUCCESS:
      return EPortState::Ready;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_UNIT:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return EPortState::NoDevice;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
    case ERROR_LOCK_VIOLATION:
      return EPortState::Busy;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_HANDLE:
    case ERROR_DIRECTORY:
      return EPortState::NotSerial;
    default:
      return EPortState::OpenFailed;
  }
}

std::string ComDevicePathFor(int32_t portNumber, const TPortRoots&) {
  return ComDevicePath(portNumber);
}

TDeviceIdentity IdentifyDevice(const std::string& device, const TPortRoots&) {
  if (device.empty()) return {};
  // "\\.\COMn", as PortNames.h names COM n; a device named by its path otherwise.
  const std::string prefix = "\\\\.\\";
  const std::string name = device.rfind(prefix, 0) == 0 ? device.substr(prefix.size()) : device;
  const int32_t number = ComNumber(name);
  if (number >= 1) {
    // The device instance keeps the adapter: one with a serial number has it in its id in any USB
    // socket; one without has an id made from its place on the bus.
    if (const std::string instance = ComDeviceInstance(number); !instance.empty()) {
      return {"instance " + instance, "device instance " + instance};
    }
    // No device of the system holds the name (under Wine, whose ports map to Unix devices, or with a
    // driver that registers no device): the kernel device behind the name identifies the port then.
    char target[1024];
    if (QueryDosDeviceA(name.c_str(), target, sizeof target) != 0) {
      return {"port " + name + " " + target, "port " + name + " (" + target + ")"};
    }
  }
  return {"path " + device, "port " + device};
}

std::vector<int32_t> NamedPortNumbers(const TPortRoots&) {
  std::vector<int32_t> numbers;
  for (const auto& port : SystemComPorts()) numbers.push_back(port.first);
  return numbers;
}

TPortReport DiagnoseDevice(const std::string& device, const TPortRoots&) {
  TPortReport report;
  report.Device = device;
  if (device.empty()) return report;
  const DWORD attributes = GetFileAttributesA(device.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    report.State = EPortState::NotSerial;
    report.Kind = "a directory";
    report.Error = ERROR_DIRECTORY;
    return report;
  }
  const HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    report.Error = static_cast<int>(GetLastError());
    report.State = StateOfOpenError(report.Error);
    return report;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) {
    report.Error = static_cast<int>(GetLastError());
    report.State = EPortState::NotSerial;
    report.Kind =
        GetFileType(handle) == FILE_TYPE_DISK ? "a regular file" : "a device that is no serial port";
  } else {
    report.State = EPortState::Ready;
  }
  CloseHandle(handle);
  return report;
}

TPortReport DiagnosePort(int32_t portNumber, const TPortRoots& roots) {
  TPortReport report = DiagnoseDevice(ComDevicePathFor(portNumber, roots), roots);
  report.PortNumber = portNumber;
  // The kernel device behind COM n, where the system names one.
  if (portNumber >= 1) {
    char target[1024];
    const std::string name = "COM" + std::to_string(portNumber);
    if (QueryDosDeviceA(name.c_str(), target, sizeof target) != 0) report.LinkTarget = target;
  }
  return report;
}

std::string PortStateText(const TPortReport& report) {
  switch (report.State) {
    case EPortState::Ready:
      return "ready: this user can open it";
    case EPortState::NoDevice:
      if (report.Device.empty()) return "no such device";
      return "no such device: " + report.Device +
             " does not exist (adapter unplugged, or another COM number?)";
    case EPortState::Permission:
      return "cannot open: permission denied";
    case EPortState::Busy:
      return "in use by another program (Windows does not tell which); close it and try again";
    case EPortState::NotSerial:
      return "not a serial device: " + report.Device + " is " +
             (report.Kind.empty() ? "no serial port" : report.Kind);
    case EPortState::OpenFailed:
      return "cannot open: " + WindowsErrorText(static_cast<uint32_t>(report.Error));
  }
  return {};
}

// Windows does not tell which process has a port open, and nothing of the adapter is read here:
// the report has no holders and no adapter, and the listing says where to look instead.
std::string ListingHeaderText(const TPortRoots&) {
  return {};
}

std::string NoPortListedText(const TPortRoots&) {
  return "No COM port is known to the system now (HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM and the DOS device "
         "names list none): is the adapter plugged in?\n";
}

std::string ListedAdapterText(const TPortReport&) {
  return "not known on Windows (Device Manager shows it under \"Ports (COM & LPT)\")";
}
