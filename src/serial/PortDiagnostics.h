#pragma once
// Why a COM port will not open, who holds it and what adapter it is: what the "Com:" field's
// tooltip, the port listing (--list-ports) and the trace of the line tell the technician.
//
// Everything is read when asked. Each system's file fills the same description of a port
// (TPortReport): PortDiagnosticsLinux.cpp from the device tree, sysfs and /proc,
// PortDiagnosticsWin32.cpp from the registry and the port itself; both find out whether this user
// can open the port now by opening it the way the tool does and letting go at once. The tooltip and
// the listing are laid out once from that description (PortDiagnosticsText.cpp); each system has
// its own words for a port's state.

#include <cstdint>
#include <string>
#include <vector>

// Where the diagnostics look. Tests point these at a fake tree. Linux reads the roots below;
// Windows asks the system for its ports and reads none of them.
struct TPortRoots {
  std::string PortDir;  // UZE_PORT_DIR: when not empty, COM n is PortDir/comN and nothing else counts
  std::string Dev = "/dev";
  std::string Sys = "/sys";
  std::string Proc = "/proc";
};
// The system's roots, with PortDir taken from UZE_PORT_DIR (Linux).
TPortRoots SystemPortRoots();

enum class EPortState {
  Ready,       // this user can open it now
  NoDevice,    // COM n names nothing, or what it names does not exist
  Permission,  // this user may not open it
  Busy,        // another opener holds it (a lock, the kernel's exclusive-use guard, Windows' one opener)
  NotSerial,   // it exists but is no serial device (a regular file, a directory, ...)
  OpenFailed,  // any other reason; see Error
};

// How a failed open's error (errno on Linux, GetLastError on Windows) reads as a state.
EPortState StateOfOpenError(int error);

// A process that has the device open (Linux finds them; Windows does not tell).
struct TPortHolder {
  int64_t Pid = 0;
  std::string Program;    // its name
  bool Locks = false;     // holds a lock on the device (flock or fcntl)
  bool OtherEnd = false;  // a pseudo-terminal's master too: the program playing the other end
  bool operator==(const TPortHolder&) const = default;
};

// The adapter behind a serial device.
struct TPortAdapter {
  std::string VendorId;  // USB ids as four hex digits ("0403"); empty for a port that is no USB device
  std::string ProductId;
  std::string Manufacturer;
  std::string Product;
  std::string Serial;
  std::string Driver;     // "ftdi_sio", "cdc_acm", "serial", ...
  std::string Interface;  // the USB interface that carries the port (bInterfaceNumber), "" if none
  // Where that interface sits on the USB bus, as sysfs names it: the bus and the chain of hub ports
  // to the adapter, then the configuration and interface ("1-1.2:1.0"); "" if no USB device.
  std::string BusPlace;
  bool PseudoTerminal = false;
};

// A port's state as each system finds it.
struct TPortReport {
  int32_t PortNumber = 0;
  std::string Device;      // the path COM n names ("" when it names nothing)
  std::string LinkTarget;  // where Device leads: a symbolic link's target (even a dangling one), or
                           // the kernel device behind a Windows port ("\Device\Serial0")
  std::string StableName;  // a name that stays with the adapter (Linux: under /dev/serial/by-id)
  TPortAdapter Adapter;
  bool HasAdapter = false;  // Adapter was found (or the device is a pseudo-terminal)
  EPortState State = EPortState::NoDevice;
  int Error = 0;                     // the system's error of the failed open (0 when Ready)
  std::string Kind;                  // for NotSerial: "a regular file", "a directory", ...
  std::string Group;                 // the group that may open the device, for Permission ("dialout")
  bool GroupNeedsLogin = false;      // this user is in Group but this session is not yet
  std::vector<TPortHolder> Holders;  // other processes that have it open, lockers first
  bool HeldHere = false;             // this process has it open too (an upgrade is running)
};

// The device that COM n names under the given roots ("" when none), by the rules of PortNames.h.
std::string ComDevicePathFor(int32_t portNumber, const TPortRoots& roots);
// The COM numbers that name an existing port now, in order.
std::vector<int32_t> NamedPortNumbers(const TPortRoots& roots);

// Everything about COM n, read now.
TPortReport DiagnosePort(int32_t portNumber, const TPortRoots& roots);
// The same for a device path (what the trace notes after a failed open).
TPortReport DiagnoseDevice(const std::string& device, const TPortRoots& roots);

// A device as a run tells it from another (RunDevices.h).
struct TDeviceIdentity {
  // Which device an open reaches, as the system tells devices apart at this moment: on Linux the
  // device number of a character device ("char 188:0"), or the file's own number for anything
  // else ("file 2049:1234"); on Windows the same as Identity. Two looks at one path, or a look and
  // an open, reached the same device when their keys are equal. "" when nothing is there.
  std::string Key;
  // What names the device as long as it exists and again when it is plugged back in, in words. A
  // USB adapter with a serial number: its ids, serial number and interface ("USB 0403:6001 serial
  // A12345 interface 00"), the same in any USB socket. One without (most CH340 and PL2303 cables,
  // whose ids and by-id names every cable of the model shares): its ids and its place on the bus
  // ("USB 1a86:7523 at 1-1.2:1.0, no serial number"). Anything else: the device number and the
  // node ("device 136:3 /dev/pts/3"). On Windows: the device instance behind COMn.
  std::string Identity;
  bool operator==(const TDeviceIdentity&) const = default;
};

// The device that a path names now (Linux: stat; Windows: the system's record of port COMn).
TDeviceIdentity IdentifyDevice(const std::string& device, const TPortRoots& roots);
// The device that an open descriptor reaches (fstat), opened through the path device. POSIX only.
TDeviceIdentity IdentifyOpenDevice(int fd, const std::string& device, const TPortRoots& roots);

// Texts. The state in one line, in the system's words: "ready: this user can open it", "cannot
// open: permission denied; add yourself to the dialout group (sudo adduser $USER dialout) and log
// in again", ...
std::string PortStateText(const TPortReport& report);
// "USB 0403:6001 FTDI FT232R USB UART (serial A12345), driver ftdi_sio"; "" when unknown.
std::string PortAdapterText(const TPortReport& report);
// The tooltip of the "Com:" field: a few lines on COM n now. numbered: the COM numbers that name a
// port now (listed when COM n names nothing).
std::string PortToolTipText(const TPortReport& report, const std::vector<int32_t>& numbered);
std::string PortToolTipText(int32_t portNumber, const TPortRoots& roots);
// The listing of --list-ports: a block for every COM number that names a port now.
std::string PortListingText(const TPortRoots& roots);
