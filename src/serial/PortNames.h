#pragma once
// How a COM port number names a device. The one place that answers "which device does COM n name
// now". On Windows COM n is the system's port COMn ("\\.\COMn"); on Linux:
//
// 1. If UZE_PORT_DIR is set, COM n is $UZE_PORT_DIR/comN (a device or a link to one); nothing
//    else is looked at.
// 2. Otherwise COM n is the n-th serial port present, in this order: /dev/ttyUSB0, /dev/ttyUSB1,
//    ..., then /dev/ttyACM0, ..., then the onboard /dev/ttyS* ports with real hardware behind them.

#include <cstdint>
#include <string>
#include <vector>

// The device path that COM n names now, or "" when there is none.
std::string ComDevicePath(int32_t portNumber);

// A front end that was given a device path instead of a number names that path as COM n: it then
// comes before both rules above. An empty path takes the naming back.
void NameComDevice(int32_t portNumber, const std::string& path);

// The port number in a port name "COMn:", or -1 when the name is not of that form.
int32_t ParseComName(const std::string& portName);

// Inputs of rule 2, for tests: the device nodes present and which ttyS* have hardware.
// Entries are device paths ("/dev/ttyUSB0").
struct TSerialDeviceListing {
  std::vector<std::string> UsbPorts;      // ttyUSB* in numeric order
  std::vector<std::string> AcmPorts;      // ttyACM* in numeric order
  std::vector<std::string> OnboardPorts;  // ttyS* with hardware, in numeric order
};
TSerialDeviceListing ListSerialDevices();  // reads /dev and /sys
// The same from other roots: devDir in place of /dev, sysClassTtyDir in place of /sys/class/tty.
TSerialDeviceListing ListSerialDevicesIn(const std::string& devDir, const std::string& sysClassTtyDir);
std::string ComDevicePathIn(const TSerialDeviceListing& listing, int32_t portNumber);
