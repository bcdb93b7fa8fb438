#pragma once
// Why a COM port will not open, who holds it and what adapter it is: what the "Com:" field's
// tooltip, the port listing (--list-ports) and the trace of the line tell the technician.
//
// Everything is read when asked, from the file system: the device that COM n names (PortNames.h),
// its stable name under /dev/serial/by-id, the adapter from sysfs, and whether this user can open
// it now, found by opening it the way the tool does (open, tcgetattr, flock) and letting go at
// once. When another program holds it, the holders are found the way fuser finds them: every
// /proc/PID/fd entry that is the device (where this user may look), and every lock on it in
// /proc/locks (which names the locking process even when it belongs to another user).

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Where the diagnostics look. Tests point these at a fake tree.
struct TPortRoots {
  std::string PortDir;  // UZE_PORT_DIR: when not empty, COM n is PortDir/comN and nothing else counts
  std::string Dev = "/dev";
  std::string Sys = "/sys";
  std::string Proc = "/proc";
};
// The system's roots, with PortDir taken from UZE_PORT_DIR.
TPortRoots SystemPortRoots();

enum class EPortState {
  Ready,       // this user can open it now
  NoDevice,    // COM n names nothing, or what it names does not exist
  Permission,  // this user may not open it
  Busy,        // another opener holds it (a lock, or the kernel's exclusive-use guard)
  NotSerial,   // it exists but is no serial device (a regular file, a directory, ...)
  OpenFailed,  // any other reason; see Error
};

// How a failed open's errno reads as a state.
EPortState StateOfOpenError(int error);

// A process that has the device open.
struct TPortHolder {
  pid_t Pid = 0;
  std::string Program;    // its name (/proc/PID/comm)
  bool Locks = false;     // holds a lock on the device (flock or fcntl)
  bool OtherEnd = false;  // a pseudo-terminal's master too: the program playing the other end
  bool operator==(const TPortHolder&) const = default;
};

// The adapter behind a serial device, from sysfs.
struct TPortAdapter {
  std::string VendorId;  // USB ids as sysfs writes them ("0403"); empty for a port that is no USB device
  std::string ProductId;
  std::string Manufacturer;
  std::string Product;
  std::string Serial;
  std::string Driver;     // "ftdi_sio", "cdc_acm", "serial", ...
  std::string Interface;  // the USB interface that carries the port (bInterfaceNumber), "" if none
  bool PseudoTerminal = false;
};

struct TPortReport {
  int32_t PortNumber = 0;
  std::string Device;      // the path COM n names ("" when it names nothing)
  std::string LinkTarget;  // where Device leads when it is a symbolic link (even a dangling one)
  std::string ById;        // its name under /dev/serial/by-id, when it has one
  TPortAdapter Adapter;
  bool HasAdapter = false;  // Adapter was found in sysfs (or the device is a pseudo-terminal)
  EPortState State = EPortState::NoDevice;
  int Error = 0;                     // errno of the failed open (0 when Ready)
  std::string Kind;                  // for NotSerial: "a regular file", "a directory", ...
  std::string Group;                 // the device's group, for Permission ("dialout")
  bool GroupNeedsLogin = false;      // this user is in Group but this session is not yet
  std::vector<TPortHolder> Holders;  // other processes that have it open, lockers first
  bool HeldHere = false;             // this process has it open too (an upgrade is running)
};

// The device that COM n names under the given roots ("" when none), by the rules of PortNames.h.
std::string ComDevicePathFor(int32_t portNumber, const TPortRoots& roots);
// The COM numbers (1 to 64) that name an existing device now, in order.
std::vector<int32_t> NamedPortNumbers(const TPortRoots& roots);

// Everything about COM n, read now.
TPortReport DiagnosePort(int32_t portNumber, const TPortRoots& roots);
// The same for a device path (what the trace notes after a failed open).
TPortReport DiagnoseDevice(const std::string& device, const TPortRoots& roots);

// What names a serial device as long as it exists and again when it is plugged back in, in words:
// a USB adapter's ids, serial number and interface where the adapter has a serial number
// ("USB 0403:6001 serial A12345 interface 00"), else its /dev/serial/by-id name, else the device
// node itself ("device 188:0 /dev/ttyUSB0"). "" when the device does not exist. On Windows, the
// port's name: Windows itself keeps a port's number with its adapter.
std::string DeviceIdentity(const std::string& device, const TPortRoots& roots);

// The processes other than this one that have the device open, lockers first.
std::vector<TPortHolder> FindPortHolders(const std::string& device, const std::string& procRoot,
                                         bool* heldHere = nullptr);

// Texts. The state in one line: "ready: this user can open it", "cannot open: permission denied;
// add yourself to the dialout group (sudo adduser $USER dialout) and log in again", ...
std::string PortStateText(const TPortReport& report);
// "USB 0403:6001 FTDI FT232R USB UART (serial A12345), driver ftdi_sio"; "" when unknown.
std::string PortAdapterText(const TPortReport& report);
// The tooltip of the "Com:" field: a few lines on COM n now. numbered: the COM numbers that name a
// port now (listed when COM n names nothing).
std::string PortToolTipText(const TPortReport& report, const std::vector<int32_t>& numbered);
std::string PortToolTipText(int32_t portNumber, const TPortRoots& roots);
// The listing of --list-ports: a block for every COM number that names a port now.
std::string PortListingText(const TPortRoots& roots);
