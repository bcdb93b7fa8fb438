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
  TComDevice device{ComDevicePath(portNumber), {}};
  std::lock_guard lock(RunMutex);
  TRunState& run = Run();
  if (run.Depth > 0 && !device.Path.empty()) {
    const std::string identity = DeviceIdentity(device.Path, run.Roots);
    const auto bound = run.Bound.find(portNumber);
    if (bound == run.Bound.end()) {
      // The first open of the run (a device that is not there yet binds nothing: its open fails).
      if (!identity.empty()) run.Bound.emplace(portNumber, identity);
    } else if (!identity.empty() && identity != bound->second) {
      device.Refusal = "COM" + std::to_string(portNumber) + " now names another device (" + device.Path +
                       ": " + identity + "; this run's device: " + bound->second + ")";
      device.Path.clear();
    }
  }
  run.Last[portNumber] = device;
  return device;
}

TComDevice LastComDevice(int32_t portNumber) {
  std::lock_guard lock(RunMutex);
  const auto last = Run().Last.find(portNumber);
  return last == Run().Last.end() ? TComDevice{} : last->second;
}
