#pragma once
// What can be learnt about the serial device behind a port, for the upgrade record: its stable
// name under /dev/serial/by-id and, for a USB adapter, the ids and serial number in sysfs. On
// Windows only the port's name is known.

#include <optional>
#include <string>

struct TUsbAdapter {
  std::string VendorId;   // idVendor, 4 hex digits
  std::string ProductId;  // idProduct
  std::string Serial;     // empty where the adapter has none
  std::string Manufacturer;
  std::string Product;
};

struct TDeviceInfo {
  std::string Path;      // as the port name rule or the user gave it
  std::string RealPath;  // links resolved; empty when the path does not exist
  std::string ById;      // the /dev/serial/by-id name that leads to it, or empty
  std::string Driver;    // the kernel driver of the port, or empty
  // What tells this adapter from every other one (IdentifyDevice of serial/PortDiagnostics.h): the
  // one a run binds its COM number to; empty when unknown.
  std::string Identity;
  std::optional<TUsbAdapter> Usb;
};

TDeviceInfo DescribeDevice(const std::string& path);
// The same with other roots: byIdDir in place of /dev/serial/by-id, sysClassTtyDir in place of
// /sys/class/tty.
TDeviceInfo DescribeDeviceIn(const std::string& path, const std::string& byIdDir,
                             const std::string& sysClassTtyDir);
