// The port record's operations over the fake platform: the order of the steps, the state and
// ErrorText after each failure, the line-setting tables, and the waits of CommReadChar and
// CommWaitInput.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "SerialTestUtil.h"
#include "serial/SComm.h"

namespace {

// ErrorText expected once the platform refuses to open the device. A refused GetState or SetState
// leaves ErrorText empty instead.
constexpr const char* OpenFailedText = "Device identifier is invalid or unsupported";

// Compares field by field, so one assertion covers a whole setting. Failure messages pair it with
// Describe, since a plain true or false would not show which field differs.
bool SameDcb(const TDcb& a, const TDcb& b) {
  return a.BaudRate == b.BaudRate && a.Flags == b.Flags && a.ByteSize == b.ByteSize && a.Parity == b.Parity &&
         a.StopBits == b.StopBits;
}

// Numbers come out in decimal, flags included, so 0x83 reads as 131 in a failure message.
std::string Describe(const TDcb& dcb) {
  return "{" + std::to_string(dcb.BaudRate) + ", flags " + std::to_string(dcb.Flags) + ", " +
         std::to_string(dcb.ByteSize) + " bits, parity " + std::to_string(dcb.Parity) + ", stop " +
         std::to_string(dcb.StopBits) + "}";
}

// The cast turns the signed result of std::count into an unsigned one, to match the unsigned
// literals it is compared with.
std::size_t CountOps(const std::vector<TFakeOp>& ops, TFakeOp op) {
  return static_cast<std::size_t>(std::count(ops.begin(), ops.end(), op));
}

// The record holds a plain pointer to the fake, so m_fake has to stay declared before m_comm:
// members are destroyed in reverse order and the fake then outlives the record. The record starts
// closed, and several tests use it that way on purpose.
class CommFakeTest : public ::testing::Test {
 protected:
  // Fills in the settings without opening anything. The indexes select table entries, not values:
  // BaudIndex 6 is the seventh rate, and ByteSizeIndex 4 means 4 + 4 = 8 bits.
  CommFakeTest() {
    m_comm.Platform = &m_fake;
    m_comm.PortNumber = 3;
    m_comm.BaudIndex = 6;      // 9600
    m_comm.ParityIndex = 2;    // even
    m_comm.ByteSizeIndex = 4;  // 8 bits
    m_comm.StopBitsIndex = 0;  // 1 stop bit
    m_comm.FlowIndex = 1;
  }

  // Opens the record and forgets the calls that took.
  void OpenRecord() {
    // ASSERT macros return from the enclosing function, so this helper has to stay void. A failure
    // here ends the helper, not the test that called it.
    ASSERT_TRUE(CommOpen(m_comm));
    m_fake.ClearCalls();
  }

  TFakeSerialPlatform m_fake;
  TComm m_comm;
};

// ---- CommOpen and CommClose ----

TEST_F(CommFakeTest, OpenNamesTheDeviceReadsThenWritesTheSettings) {
  // Stale text is planted so that the empty ErrorText below proves CommOpen clears it.
  m_comm.ErrorText = "left over";
  ASSERT_TRUE(CommOpen(m_comm));
  EXPECT_EQ(m_comm.ErrorText, "");
  EXPECT_EQ(m_fake.OpenedNames(), std::vector<std::string>{"COM3:"});
  // The state is read before it is written because settings whose index lies outside its table
  // keep the value the port reported.
  EXPECT_EQ(m_fake.Ops(), (std::vector<TFakeOp>{TFakeOp::Open, TFakeOp::GetState, TFakeOp::SetState}));
  EXPECT_EQ(m_fake.OpenHandles(), std::vector<int32_t>{m_comm.Handle});
  // Stops the test here if nothing was applied, as the next line indexes the first element.
  ASSERT_EQ(m_fake.AppliedStates().size(), 1U);
  const TDcb applied = m_fake.AppliedStates()[0];
  // Field order is baud rate, flags, byte size, parity, stop bits. The fixture's indexes 6, 4, 2
  // and 0 give 9600, 8, 2 and 0.
  EXPECT_TRUE(SameDcb(applied, TDcb{9600, 0x83, 8, 2, 0})) << Describe(applied);
  EXPECT_TRUE(SameDcb(m_comm.Dcb, applied));
}

TEST_F(CommFakeTest, PortNumberIsWrittenInDecimal) {
  // The numbers straddle the step from one digit to two. Closing in each pass leaves every open to
  // start from a closed record.
  for (int32_t number : {1, 9, 10, 64}) {
    m_comm.PortNumber = number;
    ASSERT_TRUE(CommOpen(m_comm));
    CommClose(m_comm);
  }
  EXPECT_EQ(m_fake.OpenedNames(), (std::vector<std::string>{"COM1:", "COM9:", "COM10:", "COM64:"}));
}

TEST_F(CommFakeTest, DeviceThatCannotBeOpenedLeavesTheRecordClosed) {
  m_fake.Fail(TFakeOp::Open);
  EXPECT_FALSE(CommOpen(m_comm));
  EXPECT_EQ(m_comm.Handle, -1);
  EXPECT_EQ(m_comm.ErrorText, OpenFailedText);
  // After a failed open there is no handle, so neither a state call nor a Close may follow.
  EXPECT_EQ(m_fake.Ops(), std::vector<TFakeOp>{TFakeOp::Open});
}

// The return value alone tells the caller of this failure: the handle stays valid and ErrorText
// stays empty. The caller still holds an open device and has to close it or call CommOpen again.
TEST_F(CommFakeTest, RefusedSettingsLeaveThePortOpenWithItsHandleAndNoText) {
  struct TCase {
    TFakeOp Refused;
    std::vector<TFakeOp> Ops;
  };
  const TCase cases[] = {
      {TFakeOp::GetState, {TFakeOp::Open, TFakeOp::GetState}},
      {TFakeOp::SetState, {TFakeOp::Open, TFakeOp::GetState, TFakeOp::SetState}},
  };
  // Each case gets its own fake and record, so no handle, planned failure or logged call carries
  // over from the previous one.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Refused));
    TFakeSerialPlatform fake;
    TComm comm;
    comm.Platform = &fake;
    comm.PortNumber = 2;
    // Refuses a single call, which lets the second CommOpen below succeed.
    fake.Fail(c.Refused, 0, 1);
    EXPECT_FALSE(CommOpen(comm));
    EXPECT_EQ(fake.Ops(), c.Ops);
    const int32_t kept = comm.Handle;
    EXPECT_GE(kept, 0);
    EXPECT_EQ(fake.OpenHandles(), std::vector<int32_t>{kept});
    EXPECT_EQ(comm.ErrorText, "");
    // A refused SetState does not count as applied, so the list is empty in both cases.
    EXPECT_TRUE(fake.AppliedStates().empty());

    // The next CommOpen closes the device that was left open before opening again.
    fake.ClearCalls();
    EXPECT_TRUE(CommOpen(comm));
    const auto calls = fake.Calls();
    // Close, Open, GetState and SetState: one extra call compared with opening a closed record.
    ASSERT_EQ(calls.size(), 4U);
    EXPECT_EQ(calls[0].Op, TFakeOp::Close);
    EXPECT_EQ(calls[0].Handle, kept);
    EXPECT_EQ(calls[1].Op, TFakeOp::Open);
    EXPECT_EQ(fake.OpenHandles(), std::vector<int32_t>{comm.Handle});
  }
}

TEST_F(CommFakeTest, OpenOnAnOpenRecordClosesTheOldDeviceFirst) {
  OpenRecord();
  const int32_t old = m_comm.Handle;
  // Index 9 selects 38400. Changing the rate shows that the second open applies the record's
  // current settings, not those of the first.
  m_comm.BaudIndex = 9;
  ASSERT_TRUE(CommOpen(m_comm));
  const auto calls = m_fake.Calls();
  ASSERT_EQ(calls.size(), 4U);
  EXPECT_EQ(calls[0].Op, TFakeOp::Close);
  EXPECT_EQ(calls[0].Handle, old);
  EXPECT_EQ(calls[1].Op, TFakeOp::Open);
  // The handles differ, so the check on calls[0] really identifies the old device as the one
  // closed.
  EXPECT_NE(m_comm.Handle, old);
  EXPECT_EQ(m_fake.OpenHandles(), std::vector<int32_t>{m_comm.Handle});
  EXPECT_EQ(m_fake.AppliedStates().back().BaudRate, 38400U);
}

TEST_F(CommFakeTest, CloseReleasesTheDeviceAndIgnoresAClosedRecord) {
  OpenRecord();
  CommClose(m_comm);
  EXPECT_EQ(m_comm.Handle, -1);
  EXPECT_TRUE(m_fake.OpenHandles().empty());
  m_fake.ClearCalls();
  CommClose(m_comm);
  // The second close stops at the handle of -1 and never reaches the platform.
  EXPECT_TRUE(m_fake.Calls().empty());
  EXPECT_EQ(m_comm.ErrorText, "");
}

// The handle is kept because the device is still open; dropping it would leave no way to try the
// close again.
TEST_F(CommFakeTest, RefusedCloseKeepsTheHandleAndRecordsTheText) {
  OpenRecord();
  const int32_t handle = m_comm.Handle;
  m_fake.Fail(TFakeOp::Close, 0, 1);
  CommClose(m_comm);
  EXPECT_EQ(m_comm.Handle, handle);
  EXPECT_EQ(m_comm.ErrorText, "can't close the comm !!");
  EXPECT_EQ(m_fake.OpenHandles(), std::vector<int32_t>{handle});
  // The planned failure covered one call and is used up, so this retry goes through and resets the
  // handle.
  CommClose(m_comm);
  EXPECT_EQ(m_comm.Handle, -1);
  EXPECT_TRUE(m_fake.OpenHandles().empty());
}

// ---- Line settings ----

TEST(ApplyCommSettingsTest, WritesEveryTableEntry) {
  const uint32_t rates[] = {110,   300,   600,   1200,  2400,   4800,  9600,
                            14400, 19200, 38400, 56000, 115200, 256000};
  // Runs over indexes 0 to 12, the whole rate table; index 13 is the first one beyond it.
  for (uint8_t index = 0; index < std::size(rates); ++index) {
    TComm comm;
    comm.BaudIndex = index;
    ApplyCommSettings(comm);
    EXPECT_EQ(comm.Dcb.BaudRate, rates[index]) << "BaudIndex " << int{index};
  }
  // One index drives two independent tables. Parity is the index itself, while byte size is the
  // index plus 4, so index 4 gives parity 4 and 8 bits.
  for (uint8_t index = 0; index <= 4; ++index) {
    TComm comm;
    comm.ParityIndex = index;
    comm.ByteSizeIndex = index;
    ApplyCommSettings(comm);
    EXPECT_EQ(comm.Dcb.Parity, index) << "ParityIndex " << int{index};
    EXPECT_EQ(comm.Dcb.ByteSize, index + 4) << "ByteSizeIndex " << int{index};
  }
  for (uint8_t index = 0; index <= 2; ++index) {
    TComm comm;
    comm.StopBitsIndex = index;
    ApplyCommSettings(comm);
    EXPECT_EQ(comm.Dcb.StopBits, index) << "StopBitsIndex " << int{index};
  }
}

TEST(ApplyCommSettingsTest, IndexesBeyondTheirTablesLeaveTheReportedFields) {
  // These values differ from what index 0 would select, so a kept field can be told from a written
  // one. The flags are the exception to keeping: 0x1011 is replaced by 0x83 in every row.
  const TDcb reported{4800, 0x1011, 6, 3, 1};
  struct TCase {
    uint8_t Baud, Parity, ByteSize, StopBits;
    TDcb Expected;
  };
  // Each index is judged on its own. In the third row, parity index 5 is out of range and keeps
  // the reported 3, while baud index 0 still gives 110 and byte size index 0 still gives 4.
  const TCase cases[] = {
      {12, 4, 4, 2, {256000, 0x83, 8, 4, 2}},  // last entries of every table
      {13, 0, 0, 0, {4800, 0x83, 4, 0, 0}},    // baud rate beyond its table
      {0, 5, 0, 0, {110, 0x83, 4, 3, 0}},      // parity beyond its table
      {0, 0, 5, 0, {110, 0x83, 6, 0, 0}},      // byte size beyond its table
      {0, 0, 0, 3, {110, 0x83, 4, 0, 1}},      // stop bits beyond their table
      {255, 255, 255, 255, {4800, 0x83, 6, 3, 1}},
  };
  for (const auto& c : cases) {
    TComm comm;
    // Has to precede ApplyCommSettings, which overwrites Dcb in place and leaves only the
    // out-of-range fields as they were.
    comm.Dcb = reported;
    comm.BaudIndex = c.Baud;
    comm.ParityIndex = c.Parity;
    comm.ByteSizeIndex = c.ByteSize;
    comm.StopBitsIndex = c.StopBits;
    ApplyCommSettings(comm);
    EXPECT_TRUE(SameDcb(comm.Dcb, c.Expected))
        << "indexes " << int{c.Baud} << "," << int{c.Parity} << "," << int{c.ByteSize} << ","
        << int{c.StopBits} << " gave " << Describe(comm.Dcb);
  }
}

TEST_F(CommFakeTest, OutOfRangeIndexesKeepWhatThePortReportedOnOpen) {
  const TDcb reported{4800, 0x1011, 6, 3, 1};
  // The values are set in the fake, not in the record, so they can reach the applied state only
  // through the GetState call inside CommOpen.
  m_fake.SetLineState(reported);
  m_comm.BaudIndex = 13;
  m_comm.ParityIndex = 5;
  m_comm.ByteSizeIndex = 5;
  m_comm.StopBitsIndex = 3;
  ASSERT_TRUE(CommOpen(m_comm));
  const TDcb applied = m_fake.AppliedStates().at(0);
  EXPECT_TRUE(SameDcb(applied, TDcb{4800, 0x83, 6, 3, 1})) << Describe(applied);
}

TEST_F(CommFakeTest, EveryFlowIndexGivesFlags0x83AndLeavesDtrAndRtsLow) {
  // FlowIndex has no effect on the flags, even at 255.
  for (uint8_t flow : {0, 1, 2, 255}) {
    SCOPED_TRACE(int{flow});
    m_comm.FlowIndex = flow;
    ASSERT_TRUE(CommOpen(m_comm));
    EXPECT_EQ(m_fake.AppliedStates().back().Flags, 0x83U);
    EXPECT_FALSE(m_fake.Dtr());
    EXPECT_FALSE(m_fake.Rts());
    CommClose(m_comm);
  }
  // One applied state per pass, which confirms that back() above looked at the state of its own
  // open.
  EXPECT_EQ(m_fake.AppliedStates().size(), 4U);
}

// ---- Queue, write, read, purge ----

TEST_F(CommFakeTest, InQueueCountsWaitingBytesAndGivesZeroWhenItCannot) {
  EXPECT_EQ(CommInQueue(m_comm), 0);
  EXPECT_TRUE(m_fake.Calls().empty()) << "a closed record does not ask the platform";
  OpenRecord();
  m_fake.QueueInput({1, 2, 3});
  // Due five seconds from now, so it must not be counted: the queue holds 3 bytes, not 4.
  m_fake.QueueInput({4}, 5.0);
  EXPECT_EQ(CommInQueue(m_comm), 3);
  m_fake.Fail(TFakeOp::InQueue, 0, 1);
  // A failed query looks the same as an empty queue, and ErrorText does not tell them apart
  // either. The next call sees the 3 bytes again.
  EXPECT_EQ(CommInQueue(m_comm), 0);
  EXPECT_EQ(CommInQueue(m_comm), 3);
  EXPECT_EQ(m_comm.ErrorText, "");
}

TEST_F(CommFakeTest, WriteSendsTheBytesAndRecordsTheTextOfAFailure) {
  OpenRecord();
  const uint8_t frame[] = {0x0F, 0x00, 0x01, 0x69, 0x00};
  CommWrite(m_comm, frame, sizeof frame);
  EXPECT_EQ(m_fake.Written(), TFakeBytes(std::begin(frame), std::end(frame)));
  EXPECT_EQ(m_comm.ErrorText, "");

  struct TCase {
    uint32_t Error;
    const char* Text;
  };
  // The error is cut to 16 bits before the lookup: 0x00010004 becomes 4, the parity error. A code
  // without a text of its own, such as 3, is given by number. The trailing spaces belong to the
  // texts.
  const TCase cases[] = {
      {0x8000, "Requested mode unsupported "},
      {0x00010004, "Receive Parity Error "},  // only the low 16 bits count
      {3, "General error 3"},
  };
  for (const auto& c : cases) {
    m_fake.Fail(TFakeOp::Write, c.Error, 1);
    CommWrite(m_comm, frame, 1);
    EXPECT_EQ(m_comm.ErrorText, c.Text);
    EXPECT_GE(m_comm.Handle, 0);
  }
}

// Unlike CommInQueue, CommRead and CommPurge, CommWrite does not check for a closed record. The
// call goes out with handle -1, and the platform's refusal supplies the error text.
TEST_F(CommFakeTest, WriteOnAClosedRecordFailsAtThePlatform) {
  const uint8_t byte = 0x55;
  CommWrite(m_comm, &byte, 1);
  const auto calls = m_fake.Calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].Op, TFakeOp::Write);
  EXPECT_EQ(calls[0].Handle, -1);
  EXPECT_EQ(m_comm.ErrorText, CommErrorText(EBADF));
  EXPECT_EQ(m_comm.Handle, -1);
}

TEST_F(CommFakeTest, ReadTakesWaitingBytesAndRecordsTheTextOfAFailure) {
  // The 0xEE filler shows whether a read touched the buffer.
  uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // Queued before the open and read after it, which also shows that opening does not discard
  // waiting input.
  m_fake.QueueInput({0x10, 0x20, 0x30});
  m_comm.ErrorText = "unchanged";
  CommRead(m_comm, buffer, 2);
  EXPECT_TRUE(m_fake.Calls().empty()) << "a closed record reads nothing";
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(m_comm.ErrorText, "unchanged");

  OpenRecord();
  CommRead(m_comm, buffer, 2);
  EXPECT_EQ(buffer[0], 0x10);
  EXPECT_EQ(buffer[1], 0x20);
  EXPECT_EQ(CommInQueue(m_comm), 1);

  m_fake.Fail(TFakeOp::Read, 0x0008, 1);
  CommRead(m_comm, buffer, 1);
  EXPECT_EQ(m_comm.ErrorText, "Receive Framing error ");
  EXPECT_GE(m_comm.Handle, 0);
  // The failed read consumed nothing, so the last of the three bytes is still waiting.
  EXPECT_EQ(CommInQueue(m_comm), 1);
}

TEST_F(CommFakeTest, PurgeDiscardsWhatHasArrivedOnly) {
  CommPurge(m_comm);
  EXPECT_TRUE(m_fake.Calls().empty()) << "a closed record returns at once";
  OpenRecord();
  // A 16-bit count reaches 65535 at most, so 70000 bytes need at least two reads and the purge has
  // to loop.
  m_fake.QueueInput(TFakeBytes(70000, 0xA5));  // more than one read of the 16-bit count
  m_fake.QueueInput({1, 2}, 5.0);
  CommPurge(m_comm);
  EXPECT_EQ(CommInQueue(m_comm), 0);
  EXPECT_EQ(m_fake.PendingInput(), 2U);
  EXPECT_EQ(m_comm.ErrorText, "");
}

TEST_F(CommFakeTest, PurgeStopsWhenTheReadFails) {
  OpenRecord();
  m_fake.QueueInput({1, 2, 3});
  // Given without a count, the failure applies to every read. A purge that looped until the queue
  // was empty would never return.
  m_fake.Fail(TFakeOp::Read, 3);
  CommPurge(m_comm);
  EXPECT_EQ(m_comm.ErrorText, "General error 3");
  EXPECT_EQ(m_fake.PendingInput(), 3U);
}

// ---- Waiting for input ----

TEST_F(CommFakeTest, ReadCharReturnsTheNextByteOrNothingAfterTheTimeOut) {
  struct TArrival {
    TFakeBytes Bytes;
    double Delay;
  };
  struct TCase {
    const char* Name;
    std::vector<TArrival> Arrivals;
    double Timeout;
    // A std::string rather than a C string, because a received zero byte is a string of length one
    // and must differ from the empty result of a time-out.
    std::string Expected;
    double Seconds;  // how long the call takes (at least; at most plus scheduling slack)
    bool Waits;      // whether it has to wait for input at all
  };
  const TCase cases[] = {
      {"byte waiting, time-out 0", {{{0x41, 0x42}, 0.0}}, 0.0, "A", 0.0, false},
      {"zero byte", {{{0x00}, 0.0}}, 0.0, std::string(1, '\0'), 0.0, false},
      {"silence", {}, 0.2, "", 0.2, true},
      {"byte arriving during the wait", {{{0xC3}, 0.1}}, 1.0, "\xC3", 0.09, true},
      {"byte arriving after the time-out", {{{0x01}, 0.3}}, 0.1, "", 0.1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeSerialPlatform fake;
    TComm comm;
    comm.Platform = &fake;
    ASSERT_TRUE(CommOpen(comm));
    for (const auto& arrival : c.Arrivals) fake.QueueInput(arrival.Bytes, arrival.Delay);
    // CPU time of this thread is measured beside elapsed time: a blocking wait uses almost none, a
    // spinning one uses about as much as the time that passes.
    const double cpuStart = ThreadCpuSeconds();
    const TStamp stamp = TimeStamp();
    const std::string got = CommReadChar(comm, c.Timeout);
    const double elapsed = SecondsSince(stamp);
    EXPECT_EQ(got, c.Expected);
    // An empty result may come only after more than the full time-out has passed, hence the strict
    // comparison.
    if (c.Expected.empty()) {
      EXPECT_GT(elapsed, c.Timeout);
    }
    EXPECT_GE(elapsed, c.Seconds);
    EXPECT_LT(elapsed, c.Seconds + SchedulingSlack);
    // A byte already in the queue must be returned without any platform wait.
    EXPECT_EQ(CountOps(fake.Ops(), TFakeOp::WaitForInput) > 0, c.Waits);
    EXPECT_LT(ThreadCpuSeconds() - cpuStart, 0.02) << "the wait spun instead of blocking";
    EXPECT_LE(CountOps(fake.Ops(), TFakeOp::InQueue), 8U) << "the wait polled the queue";
  }
}

TEST_F(CommFakeTest, ReadCharOnAClosedRecordSleepsTheTimeOutOut) {
  // The waiting byte shows that a closed record does not look at the queue. The call still takes
  // its full time-out, so a caller polling in a loop does not spin.
  m_fake.QueueInput({0x41});
  const double cpuStart = ThreadCpuSeconds();
  const TStamp stamp = TimeStamp();
  EXPECT_EQ(CommReadChar(m_comm, 0.1), "");
  EXPECT_GT(SecondsSince(stamp), 0.1);
  EXPECT_LT(SecondsSince(stamp), 0.1 + SchedulingSlack);
  EXPECT_LT(ThreadCpuSeconds() - cpuStart, 0.02);
  EXPECT_TRUE(m_fake.Calls().empty());
}

TEST_F(CommFakeTest, ReadCharGivesNothingWhenTheReadFails) {
  OpenRecord();
  m_fake.QueueInput({0x41});
  m_fake.Fail(TFakeOp::Read, 2, 1);
  // A failed read returns the same empty string as a time-out; only ErrorText tells them apart.
  EXPECT_EQ(CommReadChar(m_comm, 0.0), "");
  EXPECT_EQ(m_comm.ErrorText, "Receive Overrun Error ");
  EXPECT_EQ(CommReadChar(m_comm, 0.0), "A") << "the byte is still there";
}

TEST_F(CommFakeTest, ReadCharDoesNotSpinWhenTheQueueQueryFails) {
  // The platform reports input that the failing status query never shows.
  OpenRecord();
  m_fake.QueueInput({0x41});
  // With every query failing, the count stays 0 while WaitForInput reports input at once. Without
  // a back-off the loop would go round at full speed until the time-out.
  m_fake.Fail(TFakeOp::InQueue);
  const double cpuStart = ThreadCpuSeconds();
  const TStamp stamp = TimeStamp();
  EXPECT_EQ(CommReadChar(m_comm, 0.1), "");
  EXPECT_GT(SecondsSince(stamp), 0.1);
  EXPECT_LT(SecondsSince(stamp), 0.1 + SchedulingSlack);
  EXPECT_LT(ThreadCpuSeconds() - cpuStart, 0.05);
  // About two status queries per millisecond of back-off; a spin would make many thousands.
  EXPECT_LT(CountOps(m_fake.Ops(), TFakeOp::InQueue), 400U);
}

TEST_F(CommFakeTest, WaitInputWaitsForMoreThanTheKnownCount) {
  OpenRecord();
  m_fake.QueueInput({1, 2});
  m_fake.QueueInput({3}, 0.1);
  EXPECT_TRUE(CommWaitInput(m_comm, 1, 0.0)) << "already more than 1 waiting";
  EXPECT_EQ(CountOps(m_fake.Ops(), TFakeOp::WaitForInput), 0U);

  TStamp stamp = TimeStamp();
  // Two bytes are waiting and the known count is 2, so the call has to block until the third
  // arrives. The lower bound is 0.09 rather than 0.1 because the delay began before the stamp was
  // taken.
  EXPECT_TRUE(CommWaitInput(m_comm, 2, 1.0));
  EXPECT_GE(SecondsSince(stamp), 0.09);
  EXPECT_LT(SecondsSince(stamp), 0.1 + SchedulingSlack);
  EXPECT_EQ(CommInQueue(m_comm), 3);

  stamp = TimeStamp();
  // Three waiting is not more than three known, so this runs to the time-out although the queue is
  // not empty.
  EXPECT_FALSE(CommWaitInput(m_comm, 3, 0.1));
  EXPECT_GT(SecondsSince(stamp), 0.1);
  EXPECT_LT(SecondsSince(stamp), 0.1 + SchedulingSlack);
}

TEST_F(CommFakeTest, WaitInputOnAClosedRecordSleepsTheTimeOutOut) {
  const double cpuStart = ThreadCpuSeconds();
  const TStamp stamp = TimeStamp();
  EXPECT_FALSE(CommWaitInput(m_comm, 0, 0.1));
  EXPECT_GT(SecondsSince(stamp), 0.1);
  EXPECT_LT(SecondsSince(stamp), 0.1 + SchedulingSlack);
  EXPECT_LT(ThreadCpuSeconds() - cpuStart, 0.02);
}

}  // namespace
