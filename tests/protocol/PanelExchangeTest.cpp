// Block writes and panel polling against the simulated panel, through the real serial layer.

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "FakePlatform.h"
#include "FakeUi.h"
#include "TestClocks.h"
#include "UpgradeRig.h"
#include "protocol/SERPROG.h"
#include "serial/Ports.h"
#include "serial/SComm.h"

namespace {

using panelsim::EExchange;
using panelsim::EFault;
using Bytes = std::vector<uint8_t>;

// Byte i is seed + 7i + i/8, cut to eight bits. Bytes 64 apart differ by 456, which is 200 after
// the cut, so neighbouring frames carry different data and a swapped or repeated frame shows in
// memory. With seed 0x31, byte 0 is 0x31 and byte 64 is 0xF9.
Bytes Pattern(std::size_t count, uint8_t seed) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 3));
  return bytes;
}

// Start addresses of the write frames the panel took, in order.
std::vector<std::pair<uint16_t, std::size_t>> WriteFrames(const panelsim::TPanelSim& panel) {
  std::vector<std::pair<uint16_t, std::size_t>> frames;
  for (const auto& entry : panel.Log()) {
    if (entry.Direction != panelsim::EDirection::ToPanel || entry.Kind != EExchange::ServiceWrite) continue;
    const uint16_t address = static_cast<uint16_t>(entry.Bytes[1] | entry.Bytes[2] << 8);
    // Takes off the six header bytes and the data's sum, so a frame of 71 bytes counts as 64.
    frames.emplace_back(address, entry.Bytes.size() - 7);
  }
  return frames;
}

// The rig with its simulated panel is a member, so it is in place before SetUp opens the port.
class PanelExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OpenServicePort(1)); }

  TUpgradeRig m_rig{panelsim::TConfig{}};
  TFakeGauge m_gauge;
};

TEST_F(PanelExchangeTest, ReadsTheIdentityBlock) {
  Bytes identity(12, 0);
  ASSERT_TRUE(ReadMem(identity.data(), 0, 12));
  EXPECT_EQ(std::string(identity.begin(), identity.end()), m_rig.Panel.Identity());
}

TEST_F(PanelExchangeTest, BlockOf130LandsInThreeFramesAndMovesTheGaugePerFullFrame) {
  const Bytes data = Pattern(130, 0x31);
  ASSERT_TRUE(WriteMemBlocks(130, data.data(), 0x6140, &m_gauge));
  EXPECT_EQ(m_rig.Panel.ReadMemory(0x6140, 130), data);
  // The range includes its last address: 0x6140 + 130 - 1 = 0x61C1. A single range also shows that
  // the three frames left no gap.
  EXPECT_EQ(m_rig.Panel.WrittenRanges(), (std::vector<panelsim::TRange>{{0x6140, 0x61C1}}));
  EXPECT_EQ(WriteFrames(m_rig.Panel),
            (std::vector<std::pair<uint16_t, std::size_t>>{{0x6140, 64}, {0x6180, 64}, {0x61C0, 2}}));
  // 130 / 64 gives two full frames, and that is the gauge's maximum. The closing frame of two
  // bytes doesn't move it, so progress ends at 2 and not at 3.
  EXPECT_EQ(m_gauge.MaxHistory, std::vector<int>{2});
  EXPECT_EQ(m_gauge.ProgressHistory, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(m_gauge.Repaints, 2);
}

TEST_F(PanelExchangeTest, FrameCountsFollowTheLength) {
  struct Case {
    uint16_t Count;
    std::vector<std::size_t> Frames;
  };
  // A length of zero sends no frame and still counts as success.
  const Case cases[] = {{128, {64, 64}}, {1, {1}}, {64, {64}}, {0, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Count);
    // The log keeps growing over the loop, so it is emptied to leave just this case's frames.
    m_rig.Panel.ClearLog();
    const Bytes data = Pattern(c.Count, 0x44);
    EXPECT_TRUE(WriteMemBlocks(c.Count, data.data(), 0x0E96, nullptr));
    std::vector<std::size_t> sizes;
    for (const auto& [address, size] : WriteFrames(m_rig.Panel)) sizes.push_back(size);
    EXPECT_EQ(sizes, c.Frames);
  }
}

TEST_F(PanelExchangeTest, WriteAcrossTheTopOfMemoryWrapsToZero) {
  const Bytes data = Pattern(128, 0x90);
  ASSERT_TRUE(WriteMemBlocks(128, data.data(), 0xFFC0, nullptr));
  // Addresses are 16 bits wide: 0xFFC0 + 64 is 0x10000, which becomes 0x0000 for the second frame.
  EXPECT_EQ(WriteFrames(m_rig.Panel),
            (std::vector<std::pair<uint16_t, std::size_t>>{{0xFFC0, 64}, {0x0000, 64}}));
  EXPECT_EQ(m_rig.Panel.ReadMemory(0xFFC0, 128), data);
}

TEST_F(PanelExchangeTest, UnansweredSecondFrameStopsTheWriteWithTheGaugeAtOne) {
  // 0x6180 is 0x6140 + 64, the start of the second frame, so the first one is still acknowledged.
  m_rig.Panel.AddFault({{EExchange::ServiceWrite, 0x6180}, EFault::NoAnswer});
  const Bytes data = Pattern(200, 0x12);  // three full frames and a short one
  EXPECT_FALSE(WriteMemBlocks(200, data.data(), 0x6140, &m_gauge));
  EXPECT_EQ(m_gauge.Progress(), 1);
  // 200 bytes make three full frames and eight bytes over, so the maximum is 3 although the write
  // stops after one.
  EXPECT_EQ(m_gauge.Max(), 3);
  // Gives a wrongly sent third frame time to arrive before the count. The unanswered second frame
  // did reach the panel, hence 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(m_rig.Panel.ExchangeCount(EExchange::ServiceWrite), 2u) << "nothing is sent after the failure";
}

TEST_F(PanelExchangeTest, UnacknowledgedSingleByteFails) {
  m_rig.Panel.AddFault({{EExchange::ServiceWrite}, EFault::NoAnswer});
  const uint8_t b = 0x69;
  EXPECT_FALSE(WriteMemBlocks(1, &b, 1, nullptr));
}

TEST_F(PanelExchangeTest, BadReadSumFailsAtOnceAndLeavesTheDestination) {
  m_rig.Panel.AddFault({{EExchange::ServiceRead}, EFault::WrongValue});
  Bytes destination(12, 0xC3);
  const TStamp stamp = TimeStamp();
  EXPECT_FALSE(ReadMem(destination.data(), 0, 12));
  // Must return well before the reply window ends: a reply of full length with a wrong sum is
  // judged on arrival and not waited out.
  EXPECT_LT(SecondsSince(stamp), FramePause + FrameReplyWindow - 0.1);
  EXPECT_EQ(destination, Bytes(12, 0xC3));
}

TEST_F(PanelExchangeTest, SevenByteAnswerFailsAfterTheWindow) {
  m_rig.Panel.AddFault({{EExchange::ServiceWrite}, EFault::ExtraByte});
  const uint8_t b = 0x01;
  const TStamp stamp = TimeStamp();
  EXPECT_FALSE(WriteMem(&b, 0x7FFF, 1));
  EXPECT_GT(SecondsSince(stamp), FramePause + FrameReplyWindow);
}

TEST_F(PanelExchangeTest, StaleInputIsPurgedBeforeTheRequest) {
  m_rig.Panel.SendNoise({0x00, 0x3C, 0x03, 0xFF, 0x42});
  // Lets the noise reach the port's input first. Sent too late, it would mix with the reply and
  // the read would fail for another reason.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Bytes identity(12, 0);
  EXPECT_TRUE(ReadMem(identity.data(), 0, 12));
  EXPECT_EQ(std::string(identity.begin(), identity.end()), m_rig.Panel.Identity());
}

// Records the procedures' thread sleeps and skips them.
std::vector<uint32_t> g_sleeps;
// The hook is a plain function with no object to write to, so the sleeps go into a global that
// SetUp must empty for each test.
void RecordSleep(uint32_t milliseconds) {
  g_sleeps.push_back(milliseconds);
}

class WaitPanelReadyTest : public PanelExchangeTest {
 protected:
  void SetUp() override {
    // This override hides the base fixture's SetUp, so it has to be called here to open the port.
    PanelExchangeTest::SetUp();
    g_sleeps.clear();
    SetSleepHook(&RecordSleep);
  }
  // Takes the hook out again, or later tests in the same program would skip their sleeps too.
  void TearDown() override { SetSleepHook(nullptr); }

  // Counts the logged six-byte commands to the panel that carry the given argument: 196 is the
  // nudge, 3 ends programming.
  uint64_t Commands(uint8_t argument) const {
    uint64_t count = 0;
    for (const auto& entry : m_rig.Panel.Log()) {
      if (entry.Direction == panelsim::EDirection::ToPanel && entry.Kind == EExchange::Command &&
          entry.Bytes.size() == 6 && entry.Bytes[0] == 60 && entry.Bytes[1] == argument) {
        ++count;
      }
    }
    return count;
  }
};

TEST_F(WaitPanelReadyTest, PanelAnsweringAtOnceGetsOneReadAndNoCommand) {
  EXPECT_TRUE(WaitPanelReady(0, 12));
  // One second before the first read and one more after the panel has answered.
  EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{1000, 1000}));
  EXPECT_EQ(m_rig.Panel.ExchangeCount(EExchange::ServiceRead), 1u);
  EXPECT_EQ(m_rig.Panel.ExchangeCount(EExchange::Command), 0u);
  EXPECT_EQ(m_rig.Ui.MessagesProcessed, 1);
}

TEST_F(WaitPanelReadyTest, PanelAnsweringAtAttemptTwentyWasNudgedAfterAttemptsSixteenToNineteen) {
  // Attempts count from 0: reads 0 to 19 go unanswered, and attempt 20, the 21st read, gets its
  // reply.
  m_rig.Panel.AddFault({{EExchange::ServiceRead, 1, {}, {}, {}, 0, 20}, EFault::NoAnswer});
  // The first nudge goes unanswered: no end-of-programming command follows that one.
  m_rig.Panel.AddFault({{EExchange::Command, {}, 60, 196}, EFault::NoAnswer});
  EXPECT_TRUE(WaitPanelReady(1, 10));
  EXPECT_EQ(m_rig.Panel.ExchangeCount(EExchange::ServiceRead), 21u);
  EXPECT_EQ(Commands(196), 4u);
  // Ending the session depends on the nudge being echoed. Four nudges with the first unanswered
  // leave three end commands.
  EXPECT_EQ(Commands(3), 3u);
  // The first sleep, one of 500 ms after each of the twenty failed reads, and the closing second.
  std::vector<uint32_t> expected{1000};
  expected.insert(expected.end(), 20, 500);
  expected.push_back(1000);
  EXPECT_EQ(g_sleeps, expected);
  EXPECT_EQ(m_rig.Ui.MessagesProcessed, 21);
}

// A panel that never answers its polls, on the fake line under the manual clock: the whole
// 17-second schedule runs without waiting, and every request goes out exactly when the pauses,
// reply windows and sleeps say. The line echoes the programming commands, so each nudge after
// attempt 16 is followed by the end of the programming session.
TEST(WaitPanelReadyOnTheClock, PanelNeverAnsweringGetsThirtyReadsAndThirteenNudgesOnSchedule) {
  TFakeSerialPlatform line;
  // Only six-byte programming commands are echoed; reads get nothing back, so each of them runs
  // out its reply window.
  line.SetWriteHandler([&line](const TFakeBytes& bytes) {
    if (bytes.size() == 6 && bytes[0] == ProgrammingCommand) line.QueueInput(bytes);
  });
  ResetPanelComm(&line);
  ASSERT_TRUE(OpenServicePort(1));
  TFakeUi ui;  // counts the message pumps
  TManualClock clock;
  const TStamp start = clock.Now();
  // The real clock is kept beside the manual one to prove that the schedule passed without actual
  // waiting.
  const auto realStart = std::chrono::steady_clock::now();

  EXPECT_FALSE(WaitPanelReady(0, 12));

  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2)) << "no real waiting";
  struct TRequest {
    uint16_t Argument;  // 0 for a read
    double Time;        // on the clock, from the start
  };
  std::vector<TRequest> requests;
  for (const TFakeCall& call : line.Calls()) {
    if (call.Op != TFakeOp::Write) continue;
    if (call.Bytes[0] == FrameRead) {
      // Twelve bytes at address 0: the count field holds 11, and the header's sum is FrameRead +
      // 11 because the other fields are zero.
      EXPECT_EQ(call.Bytes, (TFakeBytes{FrameRead, 0, 0, 11, 0, static_cast<uint8_t>(FrameRead + 11)}));
      requests.push_back({0, call.Time - start});
    } else {
      requests.push_back({call.Bytes[1], call.Time - start});
    }
  }
  // Each exchange: the frame's pause before it, then the request's time on the wire; an unanswered
  // read ends when its reply window has passed, an echoed command at once. After each failed read
  // the poll sleeps 500 ms.
  constexpr double Window = FrameReplyWindow + 0.0005;
  const double wire = WireSeconds(PanelComm.Dcb, 6);
  EXPECT_GT(wire, 0.006);
  double expected = 1.0;  // the first sleep
  std::vector<std::pair<uint16_t, double>> schedule;
  for (int attempt = 0; attempt < 30; ++attempt) {
    expected += FramePause;
    schedule.emplace_back(0, expected);
    expected += wire + Window + 0.5;
    // Nudges follow failed attempts 16 to 28, thirteen in all. The last attempt, 29, gets none
    // because no read comes after it. That makes 30 reads and 26 commands, 56 requests.
    if (attempt >= 16 && attempt < 29) {
      for (uint16_t argument : {NudgePanel, EndProgramming}) {
        expected += FramePause;
        schedule.emplace_back(argument, expected);
        // No reply window is added here, because the echo ends a command's exchange at once.
        expected += wire;
      }
    }
  }
  ASSERT_EQ(requests.size(), schedule.size());
  for (std::size_t i = 0; i < schedule.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].Argument, schedule[i].first);
    EXPECT_NEAR(requests[i].Time, schedule[i].second, 0.001);
  }
  // The total includes the 500 ms sleep after the last failed read; giving up adds no closing
  // second as success does.
  EXPECT_NEAR(clock.Now() - start, expected, 0.001);
  EXPECT_EQ(ui.MessagesProcessed, 30);
  // The fake line is a local object, so the port is closed and the line detached before it goes
  // out of scope.
  ClosePort();
  ResetPanelComm(nullptr);
}

}  // namespace
