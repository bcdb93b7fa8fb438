#pragma once
// One run, one device. An upgrade opens its port several times (service mode, the boot loader's
// link, the fast line, service mode again), and between those opens the technician handles
// jumpers and power: an adapter may be unplugged and plugged back, or another one may appear and
// take the COM number. Within a run the first open of COM n binds n to the device it names then,
// by its identity (DeviceIdentity in PortDiagnostics.h); every later open of the run reaches that
// device only. The same adapter plugged back in is the same device; another adapter or another
// line is not, and the open is refused, so that one panel's firmware never reaches another panel.

#include <cstdint>
#include <string>

#include "serial/PortDiagnostics.h"

struct TComDevice {
  std::string Path;     // the device that an open of COM n reaches now; "" when none
  std::string Refusal;  // why the run may not open what COM n names now, else ""
};

// A run: the bindings made while it lives go with it. Runs nest: a run begun inside another (the
// procedures' own inside a front end's or a test's) keeps the outer one's bindings and roots.
class TRunDevices {
 public:
  explicit TRunDevices(const TPortRoots& roots = SystemPortRoots());
  ~TRunDevices();
  TRunDevices(const TRunDevices&) = delete;
  TRunDevices& operator=(const TRunDevices&) = delete;
};

// The device that an open of COM n reaches: outside a run, what ComDevicePath names; inside one,
// at the first open the device named now, and later that same device or nothing, refused.
TComDevice ResolveComDevice(int32_t portNumber);
// What the last ResolveComDevice of COM n gave: for the decorators that describe an open.
TComDevice LastComDevice(int32_t portNumber);
