// The Win32 back end where no port is needed: names that reach no device, and every call on a
// handle it never opened. Whole upgrades through it run under Wine against the simulated panel
// (test_wine).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "SerialTestUtil.h"
#include "serial/Platform.h"
#include "serial/PortNames.h"
#include "serial/SComm.h"

namespace {

// ERROR_INVALID_HANDLE: what a transfer on a handle that is not open records.
constexpr uint32_t InvalidHandleError = 6;

TEST(Win32Platform, ComNumbersNameTheSystemsOwnPortsInTheDeviceNamespace) {
  EXPECT_EQ(ComDevicePath(1), "\\\\.\\COM1");
  EXPECT_EQ(ComDevicePath(64), "\\\\.\\COM64");
  EXPECT_EQ(ComDevicePath(0), "");
  EXPECT_EQ(ComDevicePath(-3), "");
}

TEST(Win32Platform, NamesThatReachNoPortDoNotOpen) {
  TSerialPlatform& platform = SystemSerialPlatform();
  // COM250 is a well-formed name of a port that no machine running the tests has; the others are
  // not port names at all.
  for (const char* name : {"COM250:", "COM0:", "COM-1:", "COM1", "LPT1:", "", "COMx:"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform.Open(name), -1);
  }
}

TEST(Win32Platform, CommOpenOfAMissingPortEndsClosedWithTheOpenText) {
  TComm comm;
  comm.PortNumber = 250;
  comm.BaudIndex = 6;
  EXPECT_FALSE(CommOpen(comm));
  EXPECT_EQ(comm.Handle, -1);
  EXPECT_EQ(comm.ErrorText, "Device identifier is invalid or unsupported");
}

TEST(Win32Platform, EveryCallOnAHandleNeverOpenedIsRefused) {
  TSerialPlatform& platform = SystemSerialPlatform();
  for (const int32_t handle : {-1, 0, 7, 1 << 30}) {
    SCOPED_TRACE(handle);
    TDcb dcb;
    EXPECT_FALSE(platform.GetState(handle, dcb));
    EXPECT_FALSE(platform.SetState(handle, dcb));
    int32_t count = -5;
    EXPECT_FALSE(platform.InQueue(handle, count));
    EXPECT_EQ(count, -5);
    uint8_t byte = 0x5A;
    EXPECT_FALSE(platform.Read(handle, &byte, 1));
    EXPECT_EQ(platform.LastError(), InvalidHandleError);
    EXPECT_FALSE(platform.Write(handle, &byte, 1));
    EXPECT_EQ(platform.LastError(), InvalidHandleError);
    EXPECT_EQ(platform.Drain(handle, TDrainLimits{0.1, 0.1, {}}), TDrainEnd::Failed);
    EXPECT_EQ(platform.LastError(), InvalidHandleError);
    EXPECT_EQ(platform.LineErrors(handle), 0u);
    EXPECT_FALSE(platform.DropZerosWithErrors(handle, true));
    EXPECT_EQ(byte, 0x5A);
    for (const int function : {SETRTS, CLRRTS, SETDTR, CLRDTR})
      EXPECT_FALSE(platform.Escape(handle, function));
    EXPECT_FALSE(platform.Close(handle));
  }
}

TEST(Win32Platform, AWriteOnAClosedRecordRecordsTheErrorText) {
  TComm comm;
  const uint8_t byte = 0x55;
  CommWrite(comm, &byte, 1);
  EXPECT_EQ(comm.ErrorText, "General error 6");
}

// A wait on a handle that is not open cannot end early with input: it sleeps its time out, in
// the system, and reports none.
TEST(Win32Platform, AWaitOnAHandleNeverOpenedSleepsTheTimeOutOut) {
  TSerialPlatform& platform = SystemSerialPlatform();
  const double cpuStart = ThreadCpuSeconds();
  const TStamp stamp = TimeStamp();
  EXPECT_FALSE(platform.WaitForInput(3, 0, 0.3));
  const double elapsed = SecondsSince(stamp);
  EXPECT_GT(elapsed, 0.3);
  EXPECT_LT(elapsed, 0.3 + SchedulingSlack);
  EXPECT_LT(ThreadCpuSeconds() - cpuStart, 0.05) << "the wait spun instead of sleeping";
}

}  // namespace
