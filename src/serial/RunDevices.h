#pragma once
// One run, one device. An upgrade opens its port several times (service mode, the boot loader's
// link, the fast line, service mode again), and between those opens the technician handles
// jumpers and power: an adapter may be unplugged and plugged back, or another one may appear and
// take the COM number. Within a run the first open of COM n binds n to the device it opened, by its
// identity (TDeviceIdentity in PortDiagnostics.h); every later open of the run reaches that device
// only. The same adapter plugged back in is the same device; another adapter or another line is
// not, and the open is refused, so that one panel's firmware never reaches another panel.
//
// An open happens in two steps, and the device is checked at both: ResolveComDevice names the path
// and the device it leads to now (refusing at once a device that is not the run's), the back end
// opens the path, and ConfirmComDevice looks at the device actually opened (on Linux, the open
// descriptor's device number): when the path came to name another device in between, or the device
// opened is not the run's, the back end closes it again and the open is refused.

#include <cstdint>
#include <functional>
#include <string>

#include "serial/PortDiagnostics.h"

struct TComDevice {
  std::string Path;        // the device that an open of COM n reaches now; "" when none
  std::string Refusal;     // why the run may not open what COM n names now, else ""
  TDeviceIdentity Device;  // what Path led to when it was resolved (an empty key when nothing)
};

// A run: the bindings made while it lives go with it. Runs nest: a run begun inside another (the
// procedures' own inside a front end's or a test's) keeps the outer one's bindings and roots. Any
// procedure that opens the panel's port (an upgrade, a recovery, ...) may be wrapped in one.
class TRunDevices {
 public:
  explicit TRunDevices(const TPortRoots& roots = SystemPortRoots());
  ~TRunDevices();
  TRunDevices(const TRunDevices&) = delete;
  TRunDevices& operator=(const TRunDevices&) = delete;
};

// The device that an open of COM n is to reach: outside a run, what ComDevicePath names; inside
// one, at the first open the device named now, and later that same device or nothing, refused.
TComDevice ResolveComDevice(int32_t portNumber);

// How the back end identifies the device it has opened, under the run's roots.
using TOpenedDeviceIdentifier = std::function<TDeviceIdentity(const TPortRoots& roots)>;
// After the back end has opened resolved.Path: the device that the open reached, as identifyOpened
// tells it, must be the one resolved (else the path was re-pointed between the two) and, in a run,
// the run's device; the run's first open binds COM n to it. Returns resolved, or, when refused,
// with Path cleared and Refusal set: the back end then closes what it opened.
TComDevice ConfirmComDevice(int32_t portNumber, const TComDevice& resolved,
                            const TOpenedDeviceIdentifier& identifyOpened);

// What the last ResolveComDevice or ConfirmComDevice of COM n gave: for the decorators that
// describe an open.
TComDevice LastComDevice(int32_t portNumber);
