#include "serial/RunDevices.h"

#include <map>
#include <mutex>
#include <utility>

#include "serial/PortNames.h"

namespace {

struct TRunState {
  int Depth = 0;
  TPortRoots Roots;
  std::map<int32_t, std::string> Bound;  // COM n -> the identity of its device in this run
  std::map<int32_t, TComDevice> Last;
};

std::mutex RunMutex;
TRunState& Run() {
  static TRunState state;
  return state;
}

// The roots that identify devices: the run's, or the system's outside a run.
TPortRoots RootsOf(const TRunState& run) {
  return run.Depth > 0 ? run.Roots : SystemPortRoots();
}

TComDevice Refused(int32_t portNumber, TComDevice device, const std::string& why) {
  device.Refusal = "COM" + std::to_string(portNumber) + " now names another device (" + why + ")";
  device.Path.clear();
  return device;
}

// A device the run has bound another one to COM n for, refused; else the device as it is.
TComDevice AgainstBinding(int32_t portNumber, const TRunState& run, TComDevice device,
                          const TDeviceIdentity& found) {
  const auto bound = run.Bound.find(portNumber);
  if (run.Depth == 0 || found.Key.empty() || bound == run.Bound.end() || found.Identity == bound->second) {
    return device;
  }
  const std::string path = device.Path;
  return Refused(portNumber, std::move(device),
                 path + ": " + found.Identity + "; this run's device: " + bound->second);
}

}  // namespace

TRunDevices::TRunDevices(const TPortRoots& roots) {
  std::lock_guard lock(RunMutex);
  TRunState& run = Run();
  if (run.Depth++ == 0) {
    run.Roots = roots;
    run.Bound.clear();
  }
}

TRunDevices::~TRunDevices() {
  std::lock_guard lock(RunMutex);
  TRunState& run = Run();
  if (--run.Depth == 0) run.Bound.clear();
}

TComDevice ResolveComDevice(int32_t portNumber) {
  TComDevice device{ComDevicePath(portNumber), {}, {}};
  std::lock_guard lock(RunMutex);
  TRunState& run = Run();
  // A path that names nothing yet binds nothing: its open fails.
  if (!device.Path.empty()) {
    const TDeviceIdentity found = IdentifyDevice(device.Path, RootsOf(run));
    device.Device = found;
    // Refused before the open, so that another panel's line is not even touched.
    device = AgainstBinding(portNumber, run, std::move(device), found);
  }
  run.Last[portNumber] = device;
  return device;
}

TComDevice ConfirmComDevice(int32_t portNumber, const TComDevice& resolved,
                            const TOpenedDeviceIdentifier& identifyOpened) {
  std::lock_guard lock(RunMutex);
  TRunState& run = Run();
  const TDeviceIdentity opened = identifyOpened(RootsOf(run));
  TComDevice device = resolved;
  if (opened.Key.empty() || opened.Key != resolved.Device.Key) {
    // The path came to name another device between its resolution and the open.
    device =
        Refused(portNumber, std::move(device),
                resolved.Path + " changed while it was opened: it named " +
                    (resolved.Device.Identity.empty() ? std::string("nothing") : resolved.Device.Identity) +
                    ", the open reached " +
                    (opened.Identity.empty() ? std::string("an unknown device") : opened.Identity));
  } else {
    device = AgainstBinding(portNumber, run, std::move(device), opened);
    // The run's first open binds COM n to the device it reached.
    if (device.Refusal.empty() && run.Depth > 0) run.Bound.emplace(portNumber, opened.Identity);
  }
  run.Last[portNumber] = device;
  return device;
}

TComDevice LastComDevice(int32_t portNumber) {
  std::lock_guard lock(RunMutex);
  const auto last = Run().Last.find(portNumber);
  return last == Run().Last.end() ? TComDevice{} : last->second;
}
