#pragma once
// A sysfs tree in which real devices (pseudo-terminals) are ports of USB adapters, laid out as the
// kernel lays out sysfs: /sys/dev/char/M:N leads to the tty's directory, whose "device" is the
// usb-serial port, inside the adapter's interface ("1-1.2:1.0", bInterfaceNumber), inside the USB
// device ("1-1.2": idVendor, idProduct, serial). The port diagnostics and a run's device identity
// find the adapter of a device through its device number, as on a real system.

#include <filesystem>
#include <string>

#include "serial/PortDiagnostics.h"

// A USB serial adapter where it is plugged in.
struct TFakeAdapter {
  std::string VendorId = "1a86";
  std::string ProductId = "7523";
  std::string Serial;             // "" for an adapter without a serial number
  std::string Place = "1-1";      // the USB device's place on the bus: bus 1, port 1 of the root hub
  std::string Interface = "1.0";  // configuration.interface
};

class TFakeSysfs {
 public:
  TFakeSysfs();
  ~TFakeSysfs();
  TFakeSysfs(const TFakeSysfs&) = delete;
  TFakeSysfs& operator=(const TFakeSysfs&) = delete;

  // Makes the device (a path to a character device) a port of the adapter, in place of whatever
  // adapter its device number led to before.
  void Plug(const std::string& device, const TFakeAdapter& adapter);

  // Roots with this tree as /sys, an empty /dev, and the port directory given.
  TPortRoots Roots(const std::filesystem::path& portDir = {}) const;

 private:
  std::filesystem::path m_dir;
  int m_ports = 0;
};
