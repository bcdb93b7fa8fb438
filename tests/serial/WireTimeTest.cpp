// CommWrite returns when the request has left the line: after the port has drained it and not
// before its wire time since the write began, whichever is later; a drain that never ends is
// given up. Over the fake platform, whose drain time is scripted.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "FakePlatform.h"
#include "SerialTestUtil.h"
#include "serial/SComm.h"

namespace {

TEST(WireSecondsTest, CountsStartDataParityAndStopBits) {
  struct TCase {
    TDcb Dcb;
    std::size_t Count;
    double Seconds;
  };
  const TCase cases[] = {
      {{9600, 0x83, 8, 2, 0}, 71, 71 * 11 / 9600.0},        // a service write frame: 8E1
      {{19200, 0x83, 8, 0, 0}, 1, 10 / 19200.0},            // a link probe: 8N1
      {{38400, 0x83, 8, 2, 0}, 2000, 2000 * 11 / 38400.0},  // the loader frame
      {{1200, 0x83, 7, 1, 2}, 10, 10 * 11 / 1200.0},        // 7O2
      {{300, 0x83, 5, 0, 1}, 4, 4 * 7.5 / 300.0},           // 5N1.5
      {{0, 0x83, 8, 0, 0}, 100, 0.0},                       // unknown rate: no wire time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dcb.BaudRate);
    EXPECT_DOUBLE_EQ(WireSeconds(c.Dcb, c.Count), c.Seconds);
  }
}

class WireTimeTest : public ::testing::Test {
 protected:
  WireTimeTest() {
    m_comm.Platform = &m_fake;
    m_comm.PortNumber = 2;
    m_comm.ByteSizeIndex = 4;
  }

  void Open(uint8_t baudIndex, uint8_t parityIndex) {
    m_comm.BaudIndex = baudIndex;
    m_comm.ParityIndex = parityIndex;
    ASSERT_TRUE(CommOpen(m_comm));
    m_fake.ClearCalls();
  }

  // Seconds that CommWrite of count bytes takes.
  // The write's time; m_queued, of which the thread spent waiting to run (upper bounds leave it out).
  double TimedWrite(std::size_t count) {
    const std::vector<uint8_t> bytes(count, 0x5A);
    const TRunQueueWait queued;
    const TStamp stamp = TimeStamp();
    CommWrite(m_comm, bytes.data(), static_cast<uint16_t>(count));
    const double took = SecondsSince(stamp);
    m_queued = queued.Seconds();
    return took;
  }

  TFakeSerialPlatform m_fake;
  TComm m_comm;
  double m_queued = 0;
};

TEST_F(WireTimeTest, ReturnsNotBeforeTheWireTimeWhenTheDrainIsInstant) {
  struct TCase {
    const char* What;
    uint8_t BaudIndex, ParityIndex;
    std::size_t Count;
  };
  const TCase cases[] = {{"service frame, 9600 8E1", 6, 2, 71},
                         {"kernel byte, 19200 8N1", 8, 0, 1},
                         {"loader frame, 38400 8E1", 9, 2, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Open(c.BaudIndex, c.ParityIndex);
    const double wire = WireSeconds(m_comm.Dcb, c.Count);
    const double cpuStart = ThreadCpuSeconds();
    const double took = TimedWrite(c.Count);
    EXPECT_GT(took, wire);
    EXPECT_LT(took - m_queued, wire + SchedulingSlack);
    EXPECT_LT(ThreadCpuSeconds() - cpuStart, 0.02) << "the wait spun instead of blocking";
    EXPECT_EQ(m_fake.Ops(), (std::vector<TFakeOp>{TFakeOp::Write, TFakeOp::Drain}))
        << "drained after the write";
    // The drain may take the queue for dead once it has stood still for twice the wire time and a
    // second; a stop (none here) would wait for the wire time still to come.
    const TDrainLimits limits = m_fake.Calls().back().Limits;
    EXPECT_DOUBLE_EQ(limits.StallSeconds, 2 * wire + 1.0);
    EXPECT_LE(limits.WireSeconds, wire);
    EXPECT_GT(limits.WireSeconds, wire - SchedulingSlack);
    EXPECT_FALSE(limits.Stop);
    EXPECT_EQ(m_comm.ErrorText, "");
  }
}

TEST_F(WireTimeTest, ReturnsWhenTheDrainEndsWhenThatIsLater) {
  Open(9, 2);                   // 38400: 10 bytes take 2.9 ms
  m_fake.SetDrainSeconds(0.3);  // an adapter that sends them late
  const double took = TimedWrite(10);
  EXPECT_GE(took, 0.3);
  EXPECT_LT(took - m_queued, 0.3 + SchedulingSlack);
  EXPECT_EQ(m_comm.ErrorText, "");
}

TEST_F(WireTimeTest, GivesUpADrainThatNeverEndsAndRecordsTheError) {
  Open(9, 2);
  m_fake.SetDrainSeconds(1000);  // a dead adapter
  const double wire = WireSeconds(m_comm.Dcb, 100);
  const double took = TimedWrite(100);
  // The bound: twice the wire time and a second.
  EXPECT_GE(took, 2 * wire + 1.0);
  EXPECT_LT(took - m_queued, 2 * wire + 1.0 + SchedulingSlack);
  EXPECT_EQ(m_comm.ErrorText, CommErrorText(ETIMEDOUT));
}

TEST_F(WireTimeTest, FailedWriteNeitherDrainsNorWaits) {
  Open(6, 2);
  m_fake.Fail(TFakeOp::Write, 3, 1);
  const double took = TimedWrite(1000);  // 1.1 s of wire time, had it gone out
  EXPECT_LT(took - m_queued, SchedulingSlack);
  EXPECT_EQ(m_fake.Ops(), std::vector<TFakeOp>{TFakeOp::Write});
  EXPECT_EQ(m_comm.ErrorText, "General error 3");
}

TEST_F(WireTimeTest, RefusedDrainRecordsItsErrorAndStillWaitsTheWireTime) {
  Open(6, 2);
  m_fake.Fail(TFakeOp::Drain, EIO, 1);
  const double wire = WireSeconds(m_comm.Dcb, 50);
  EXPECT_GT(TimedWrite(50), wire);
  EXPECT_EQ(m_comm.ErrorText, CommErrorText(EIO));
}

}  // namespace
