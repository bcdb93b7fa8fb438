// The port diagnostics on Windows, run under Wine: how CreateFile's errors read as a port's state,
// and the state of things that can be made here (a port that does not exist, a file held by another
// opener, a regular file, a folder). Ports mapped to the simulated panel are diagnosed by the
// terminal program's listing in test_wine.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "serial/Platform.h"
#include "serial/PortDiagnostics.h"
#include "serial/PortNames.h"
#include "serial/RunDevices.h"

#include <windows.h>

namespace fs = std::filesystem;

namespace {

struct TErrorCase {
  DWORD Error;
  EPortState State;
};

TEST(PortDiagnosticsWin32, EachOpenErrorReadsAsItsState) {
  const TErrorCase cases[] = {
      {ERROR_SUCCESS, EPortState::Ready},
      {ERROR_FILE_NOT_FOUND, EPortState::NoDevice},
      {ERROR_PATH_NOT_FOUND, EPortState::NoDevice},
      {ERROR_INVALID_NAME, EPortState::NoDevice},
      // Windows gives a port to one opener at a time and refuses the next with "access denied".
      {ERROR_ACCESS_DENIED, EPortState::Busy},
      {ERROR_SHARING_VIOLATION, EPortState::Busy},
      {ERROR_BUSY, EPortState::Busy},
      {ERROR_INVALID_FUNCTION, EPortState::NotSerial},
      {ERROR_NOT_SUPPORTED, EPortState::NotSerial},
      {ERROR_GEN_FAILURE, EPortState::OpenFailed},
      {ERROR_NOT_READY, EPortState::OpenFailed},
  };
  for (const auto& c : cases) EXPECT_EQ(StateOfOpenError(static_cast<int>(c.Error)), c.State) << c.Error;
}

TEST(PortDiagnosticsWin32, APortThatDoesNotExistIsNoDeviceInTheOpenAndTheDiagnosis) {
  // The back end keeps CreateFile's error of the failed open, which the trace reports.
  EXPECT_EQ(SystemSerialPlatform().Open("COM250:"), -1);
  EXPECT_EQ(SystemSerialPlatform().LastOpenError(), static_cast<int>(ERROR_FILE_NOT_FOUND));

  const TPortReport report = DiagnosePort(250, SystemPortRoots());
  EXPECT_EQ(report.Device, "\\\\.\\COM250");
  EXPECT_EQ(report.State, EPortState::NoDevice);
  EXPECT_EQ(report.Error, static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(report.Holders.empty());
  EXPECT_EQ(PortStateText(report),
            "no such device: \\\\.\\COM250 does not exist (adapter unplugged, or another COM number?)");
  const std::string tip = PortToolTipText(report, {3, 4});
  EXPECT_EQ(tip.rfind("COM 250 is \\\\.\\COM250\nNo such device: ", 0), 0u) << tip;
  EXPECT_NE(tip.find("\nCOM numbers that name a port now: 3, 4."), std::string::npos) << tip;
}

TEST(PortDiagnosticsWin32, WhatIsNoPortOrIsHeldSaysSoAndNamesNoHolder) {
  const fs::path dir = fs::temp_directory_path() / ("uze-diag-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(dir / "folder");
  const fs::path file = dir / "plain.txt";
  std::ofstream(file) << "not a port";

  const TPortReport plain = DiagnoseDevice(file.string(), SystemPortRoots());
  EXPECT_EQ(plain.State, EPortState::NotSerial);
  EXPECT_EQ(PortStateText(plain), "not a serial device: " + file.string() + " is a regular file");

  const TPortReport folder = DiagnoseDevice((dir / "folder").string(), SystemPortRoots());
  EXPECT_EQ(folder.State, EPortState::NotSerial);
  EXPECT_EQ(folder.Kind, "a directory");

  // Held by an opener that shares nothing, as the tool holds a port: in use, and Windows does not
  // tell by whom.
  const HANDLE holder = CreateFileA(file.string().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const TPortReport held = DiagnoseDevice(file.string(), SystemPortRoots());
  CloseHandle(holder);
  EXPECT_EQ(held.State, EPortState::Busy);
  EXPECT_EQ(held.Error, static_cast<int>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(held.Holders.empty());
  EXPECT_EQ(PortStateText(held),
            "in use by another program (Windows does not tell which); close it and try again");
  EXPECT_EQ(PortAdapterText(held), "");

  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// A run's device on Windows is the device instance that holds the name COMn, else the kernel
// device behind the name, else the path. Files named as COM7 stand in for two devices that no
// instance holds: a run that opened the first refuses the second.
TEST(PortDiagnosticsWin32, ARunRefusesAnotherDeviceBehindItsNumber) {
  const fs::path dir = fs::temp_directory_path() / ("uze-run-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(dir);
  const std::string first = (dir / "first.txt").string();
  const std::string second = (dir / "second.txt").string();
  std::ofstream(first) << "first";
  std::ofstream(second) << "second";
  EXPECT_EQ(IdentifyDevice(first, SystemPortRoots()), (TDeviceIdentity{"path " + first, "port " + first}));
  EXPECT_NE(IdentifyDevice(second, SystemPortRoots()).Key, IdentifyDevice(first, SystemPortRoots()).Key);
  // A number that no device holds and that names no kernel device.
  EXPECT_EQ(IdentifyDevice("\\\\.\\COM250", SystemPortRoots()).Identity, "port \\\\.\\COM250");

  TSerialPlatform& platform = SystemSerialPlatform();
  NameComDevice(7, first);
  {
    const TRunDevices run;
    // A file is no port, so the open fails after CreateFile; the run has met its device all the same.
    EXPECT_EQ(platform.Open("COM7:"), -1);
    EXPECT_EQ(LastComDevice(7).Refusal, "");
    NameComDevice(7, second);
    EXPECT_EQ(platform.Open("COM7:"), -1);
    EXPECT_EQ(platform.LastOpenError(), static_cast<int>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(LastComDevice(7).Refusal, "COM7 now names another device (" + second + ": port " + second +
                                            "; this run's device: port " + first + ")");
  }
  // Outside a run nothing is refused.
  EXPECT_EQ(platform.Open("COM7:"), -1);
  EXPECT_EQ(LastComDevice(7).Refusal, "");
  NameComDevice(7, "");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

TEST(PortDiagnosticsWin32, OtherFailuresAreToldInTheSystemsWords) {
  TPortReport report;
  report.Device = "\\\\.\\COM5";
  report.State = EPortState::OpenFailed;
  report.Error = ERROR_GEN_FAILURE;
  const std::string text = PortStateText(report);
  EXPECT_EQ(text.rfind("cannot open: ", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("cannot open: ").size()) << text;
  EXPECT_EQ(text.find("\r"), std::string::npos);
  EXPECT_NE(text.back(), '.');
}

}  // namespace
