// The three presets of PanelComm, ClosePort and CommEscape over the fake platform, with the
// warnings they show.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "hooks/AppHooks.h"
#include "serial/Ports.h"

namespace {

// One call of the notice handler. The defaulted comparison lets a test compare the whole list of
// notices at once, which checks their number as well as their content.
struct TNotice {
  std::string Caption;
  std::string Text;
  int32_t Height;
  bool operator==(const TNotice&) const = default;
};

// What one opening function must leave behind. BaudRate is expected in the settings applied to the
// device and BaudIndex in PanelComm, while Parity is compared with both.
struct TPreset {
  const char* Name;
  std::function<bool(int32_t)> Open;
  uint32_t BaudRate;
  uint8_t BaudIndex;
  uint8_t Parity;
  uint8_t FlowIndex;
  TNotice Warning;
};

// The order matters to the tests: index 1 must stay the link preset, whose warning is looked up by
// position, and index 0 the service preset, which the reopening test skips because it does not
// reopen an open port.
const std::vector<TPreset>& Presets() {
  static const std::vector<TPreset> presets = {
      {"OpenServicePort",
       OpenServicePort,
       9600,
       6,
       2,
       1,
       {"Attenzione!", "Impossibile accedere alla porta seriale", 130}},
      {"OpenLinkPort", OpenLinkPort, 19200, 8, 0, 0, {"Warning!", "Cannot open serial port!", 130}},
      {"OpenFastPort",
       OpenFastPort,
       38400,
       9,
       2,
       0,
       {"Warning!", "Impossibile accedere alla porta seriale", 130}},
  };
  return presets;
}

class PortsTest : public ::testing::Test {
 protected:
  // PanelComm and the notice handler are global, so each test starts by pointing them at its own
  // fake platform and its own list of notices.
  void SetUp() override {
    ResetPanelComm(&m_fake);
    SetNoticeHandler([this](const std::string& caption, const std::string& text, int32_t height) {
      m_notices.push_back(TNotice{caption, text, height});
    });
  }
  // The handler holds this fixture and PanelComm points to its fake platform; both must be let go
  // before the fixture is destroyed.
  void TearDown() override {
    SetNoticeHandler(nullptr);
    ResetPanelComm(nullptr);
  }

  TFakeSerialPlatform m_fake;
  std::vector<TNotice> m_notices;
};

TEST_F(PortsTest, EachPresetOpensPanelCommWithItsSettings) {
  for (const auto& preset : Presets()) {
    SCOPED_TRACE(preset.Name);
    // A stale text shows that a successful open clears it.
    PanelComm.ErrorText = "left over";
    ASSERT_TRUE(preset.Open(4));
    EXPECT_EQ(ActiveComm, &PanelComm);
    EXPECT_GE(PanelComm.Handle, 0);
    EXPECT_EQ(PanelComm.PortNumber, 4);
    EXPECT_EQ(PanelComm.BaudIndex, preset.BaudIndex);
    EXPECT_EQ(PanelComm.ParityIndex, preset.Parity);
    EXPECT_EQ(PanelComm.ByteSizeIndex, 4);
    EXPECT_EQ(PanelComm.StopBitsIndex, 0);
    EXPECT_EQ(PanelComm.FlowIndex, preset.FlowIndex);
    EXPECT_EQ(PanelComm.InQueueSize, 2048);
    EXPECT_EQ(PanelComm.OutQueueSize, 2048);
    EXPECT_EQ(PanelComm.ErrorText, "");
    EXPECT_EQ(m_fake.OpenedNames().back(), "COM4:");
    const TDcb applied = m_fake.AppliedStates().back();
    EXPECT_EQ(applied.BaudRate, preset.BaudRate);
    EXPECT_EQ(applied.Parity, preset.Parity);
    EXPECT_EQ(applied.ByteSize, 8);
    EXPECT_EQ(applied.StopBits, 0);
    // The flags are the same for all three presets, although the service preset has a different
    // FlowIndex.
    EXPECT_EQ(applied.Flags, 0x83U);
    // Opening leaves both lines low; raising them is left to a later CommEscape.
    EXPECT_FALSE(m_fake.Dtr());
    EXPECT_FALSE(m_fake.Rts());
    ClosePort();
    EXPECT_EQ(PanelComm.Handle, -1);
    EXPECT_TRUE(m_fake.OpenHandles().empty());
  }
  EXPECT_TRUE(m_notices.empty());
}

// A failed open still makes PanelComm the active port and records the requested number. Only the
// handle of -1 tells that nothing is open.
TEST_F(PortsTest, FailedPresetWarnsOnceAndLeavesThePortClosed) {
  for (const auto& preset : Presets()) {
    SCOPED_TRACE(preset.Name);
    // Each preset starts from the reset state, so nothing left by the one before can pass for its
    // result.
    ResetPanelComm(&m_fake);
    m_notices.clear();
    m_fake.Fail(TFakeOp::Open);
    EXPECT_FALSE(preset.Open(9));
    EXPECT_EQ(m_notices, std::vector<TNotice>{preset.Warning});
    EXPECT_EQ(ActiveComm, &PanelComm);
    EXPECT_EQ(PanelComm.Handle, -1);
    EXPECT_EQ(PanelComm.PortNumber, 9);
    EXPECT_EQ(PanelComm.ErrorText, "Device identifier is invalid or unsupported");

    m_fake.ClearCalls();
    ClosePort();
    EXPECT_TRUE(m_fake.Calls().empty()) << "ClosePort after a failed preset does nothing";
    m_fake.ClearFailures();
  }
}

// A false result does not mean that the port is closed. When the device opens but refuses its
// settings, the handle stays valid and ErrorText empty, so the caller still has to call ClosePort
// to release the device.
TEST_F(PortsTest, PresetWhoseSettingsAreRefusedWarnsAndKeepsThePortOpen) {
  m_fake.Fail(TFakeOp::SetState, 0, 1);
  EXPECT_FALSE(OpenLinkPort(2));
  EXPECT_EQ(m_notices, std::vector<TNotice>{Presets()[1].Warning});
  EXPECT_GE(PanelComm.Handle, 0);
  EXPECT_EQ(m_fake.OpenHandles(), std::vector<int32_t>{PanelComm.Handle});
  EXPECT_EQ(PanelComm.ErrorText, "");
  ClosePort();
  EXPECT_TRUE(m_fake.OpenHandles().empty());
}

// The service preset returns true for any port already open, without a call to the platform. Asked
// for port 7 while 5 is open, it leaves 5 with its old settings; changing the port takes a
// ClosePort first.
TEST_F(PortsTest, ServicePresetOnAnOpenPortReturnsTrueWithoutReopening) {
  for (const auto& preset : Presets()) {
    SCOPED_TRACE(preset.Name);
    ASSERT_TRUE(preset.Open(5));
    const int32_t handle = PanelComm.Handle;
    m_fake.ClearCalls();
    EXPECT_TRUE(OpenServicePort(7));
    EXPECT_TRUE(m_fake.Calls().empty());
    EXPECT_EQ(PanelComm.Handle, handle);
    EXPECT_EQ(PanelComm.PortNumber, 5);
    EXPECT_EQ(PanelComm.BaudIndex, preset.BaudIndex) << "the port keeps the settings of its preset";
    EXPECT_EQ(ActiveComm, &PanelComm);
    ClosePort();
  }
  EXPECT_TRUE(m_notices.empty());
}

TEST_F(PortsTest, LinkOrFastPresetOnAnOpenPortClosesTheOldDeviceFirst) {
  for (const auto& first : Presets()) {
    // Starts at 1 to leave out the service preset as the second one.
    for (std::size_t second = 1; second < Presets().size(); ++second) {
      SCOPED_TRACE(std::string(first.Name) + " then " + Presets()[second].Name);
      ASSERT_TRUE(first.Open(3));
      const int32_t old = PanelComm.Handle;
      m_fake.ClearCalls();
      ASSERT_TRUE(Presets()[second].Open(3));
      const auto calls = m_fake.Calls();
      ASSERT_EQ(calls.size(), 4U);
      // The close has to come before the open: both presets name port 3, and the old handle would
      // otherwise be lost when the new one replaces it.
      EXPECT_EQ(calls[0].Op, TFakeOp::Close);
      EXPECT_EQ(calls[0].Handle, old);
      EXPECT_EQ(calls[1].Op, TFakeOp::Open);
      EXPECT_EQ(calls[3].Op, TFakeOp::SetState);
      EXPECT_EQ(calls[3].Dcb.BaudRate, Presets()[second].BaudRate);
      EXPECT_EQ(m_fake.OpenHandles(), std::vector<int32_t>{PanelComm.Handle});
      ClosePort();
    }
  }
}

// ActiveComm is still null here, so both functions must return before they reach the platform.
TEST_F(PortsTest, ClosePortAndCommEscapeBeforeAnyPresetDoNothing) {
  ClosePort();
  CommEscape(SETRTS);
  CommEscape(SETDTR);
  EXPECT_TRUE(m_fake.Calls().empty());
  EXPECT_EQ(ActiveComm, nullptr);
}

TEST_F(PortsTest, CommEscapeDrivesTheLinesOfTheActivePort) {
  ASSERT_TRUE(OpenLinkPort(1));
  EXPECT_FALSE(m_fake.Dtr());
  EXPECT_FALSE(m_fake.Rts());
  struct TStep {
    int Function;
    bool Dtr;
    bool Rts;
  };
  // Each row gives the lines after its own step and builds on the rows before it: CLRDTR lowers
  // DTR while RTS stays high from the step before. The order therefore cannot be changed freely.
  const TStep steps[] = {
      {SETDTR, true, false},  {SETRTS, true, true},  {CLRDTR, false, true},
      {CLRRTS, false, false}, {SETRTS, false, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Function);
    CommEscape(step.Function);
    EXPECT_EQ(m_fake.Dtr(), step.Dtr);
    EXPECT_EQ(m_fake.Rts(), step.Rts);
    EXPECT_EQ(m_fake.Calls().back().Handle, PanelComm.Handle);
  }
  EXPECT_EQ(m_fake.Escapes(), (std::vector<int>{SETDTR, SETRTS, CLRDTR, CLRRTS, SETRTS}));
}

// After ClosePort the escape still goes to the platform, with handle -1, and fails there. This
// differs from the state before any preset, where no call is made. The failure shows neither as a
// notice nor in ErrorText.
TEST_F(PortsTest, CommEscapeOnAClosedPortFailsQuietlyAtThePlatform) {
  ASSERT_TRUE(OpenFastPort(1));
  ClosePort();
  m_fake.ClearCalls();
  CommEscape(SETDTR);
  const auto calls = m_fake.Calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].Op, TFakeOp::Escape);
  EXPECT_EQ(calls[0].Handle, -1);
  EXPECT_FALSE(calls[0].Succeeded);
  EXPECT_TRUE(m_notices.empty());
  EXPECT_EQ(PanelComm.ErrorText, "");
}

// The reset forgets the handle but the device stays open at the platform, so code that needs it
// released must call ClosePort before the reset.
TEST_F(PortsTest, ResetPanelCommReturnsToTheStartStateWithoutClosing) {
  ASSERT_TRUE(OpenServicePort(2));
  const auto open = m_fake.OpenHandles();
  ResetPanelComm(&m_fake);
  EXPECT_EQ(PanelComm.Handle, -1);
  EXPECT_EQ(ActiveComm, nullptr);
  EXPECT_EQ(PanelComm.Platform, &m_fake);
  EXPECT_EQ(m_fake.OpenHandles(), open);
}

}  // namespace
