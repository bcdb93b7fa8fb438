// Service frames on a real pseudo-terminal: the exact bytes that reach the panel's end of the
// line, and how each reply is judged and timed.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <numeric>
#include <vector>

#include "PtyLine.h"
#include "protocol/SERPROG.h"
#include "serial/Ports.h"
#include "serial/SComm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the panel's answer to a read. The sum covers the data alone, not the six bytes before it:
// {1, 2, 3, 4} gives eleven bytes ending in 0x0A.
Bytes ReadReply(const Bytes& data) {
  // Six bytes the tool does not look at, the data, and the data's sum.
  Bytes reply(6 + data.size() + 1, 0x00);
  reply[0] = 0xF0;
  std::copy(data.begin(), data.end(), reply.begin() + 6);
  reply.back() = static_cast<uint8_t>(std::accumulate(data.begin(), data.end(), 0u) & 0xFF);
  return reply;
}

// Opens port 1 on a pseudo-terminal whose other end the test plays through m_line. The member is
// constructed before SetUp runs and destroyed after TearDown, so the line exists for as long as
// the port is open.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPanelComm();
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without an open
    // port.
    ASSERT_TRUE(OpenServicePort(1));
  }
  void TearDown() override { ClosePort(); }

  // Runs call on its own thread, returns what reached the panel within the window.
  std::future<bool> Start(std::function<bool()> call) {
    // The async policy is needed: a deferred call would not start until get(), and the test would
    // wait for a request that nobody had sent.
    return std::async(std::launch::async, std::move(call));
  }

  TPtyLine m_line{1};
};

// Call runs on a second thread. Writes and commands leave the scratch vector empty, which tells
// the loop below that there is no read data to compare.
struct FrameCase {
  const char* Name;
  std::function<bool(std::vector<uint8_t>&)> Call;  // the scratch vector receives read data
  Bytes Request;                                    // exactly what must reach the panel
  Bytes Reply;                                      // what the panel answers
};

TEST_F(FrameTest, RequestsReachThePanelByteForByte) {
  Bytes block64(64);
  std::iota(block64.begin(), block64.end(), 0x20);
  // 71 bytes are six of header, 64 of data and one for the data's sum.
  Bytes request64(71, 0x00);
  // The address goes low byte first, then the count less one (0x3F for 64). The sixth byte is the
  // low byte of the sum of the first five: 0x0F + 0x80 + 0xF7 + 0x3F = 0x1C5, so 0xC5.
  const Bytes header64{0x0F, 0x80, 0xF7, 0x3F, 0x00, 0xC5};
  std::copy(header64.begin(), header64.end(), request64.begin());
  std::copy(block64.begin(), block64.end(), request64.begin() + 6);
  request64.back() = static_cast<uint8_t>(std::accumulate(block64.begin(), block64.end(), 0u) & 0xFF);

  const Bytes identity{'U', 'Z', 'E', 'R', '2', ' ', ' ', ' ', '2', '.', '0', '5'};
  const std::vector<FrameCase> cases = {
      {"identity read",
       [](Bytes& out) {
         out.resize(12);
         return ReadMem(out.data(), 0, 12);
       },
       {0xF0, 0x00, 0x00, 0x0B, 0x00, 0xFB},
       ReadReply(identity)},
      {"ten bytes at 1",
       [](Bytes& out) {
         out.resize(10);
         return ReadMem(out.data(), 1, 10);
       },
       {0xF0, 0x01, 0x00, 0x09, 0x00, 0xFA},
       ReadReply(Bytes(10, 0x33))},
      {"one byte at 1",
       [](Bytes& out) {
         out.resize(1);
         return ReadMem(out.data(), 1, 1);
       },
       {0xF0, 0x01, 0x00, 0x00, 0x00, 0xF1},
       ReadReply({0x7E})},
      {"0x69 at 1",
       [](Bytes&) {
         // A write carries two sums, one for the header and one for the data. With a single data
         // byte the second equals the byte itself, hence 0x69 twice.
         const uint8_t b = 0x69;
         return WriteMem(&b, 1, 1);
       },
       {0x0F, 0x01, 0x00, 0x00, 0x00, 0x10, 0x69, 0x69},
       Bytes(6, 0xAB)},
      {"0xFF at 0x8000",
       [](Bytes&) {
         const uint8_t b = 0xFF;
         return WriteMem(&b, 0x8000, 1);
       },
       {0x0F, 0x00, 0x80, 0x00, 0x00, 0x8F, 0xFF, 0xFF},
       Bytes(6, 0x00)},
      {"64 bytes at 0xF780", [&block64](Bytes&) { return WriteMem(block64.data(), 0xF780, 64); }, request64,
       Bytes(6, 0x11)},
      {"end programming",
       [](Bytes&) { return SendCommand(60, 3); },
       {0x3C, 0x03, 0x00, 0x00, 0x00, 0x3F},
       {0x3C, 0x03, 0x00, 0x00, 0x00, 0x3F}},
      {"nudge",
       [](Bytes&) { return SendCommand(60, 196); },
       {0x3C, 0xC4, 0x00, 0x00, 0x00, 0x00},
       {0x3C, 0xC4, 0x00, 0x00, 0x00, 0x00}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes data;
    auto result = Start([&] { return c.Call(data); });
    // The request must be read before the reply is written, since input already waiting when an
    // exchange begins is thrown away.
    EXPECT_EQ(m_line.Read(c.Request.size(), 1.0), c.Request);
    m_line.Write(c.Reply);
    // get() also makes data readable here: until it returns, the other thread may still be filling
    // the vector.
    EXPECT_TRUE(result.get());
    EXPECT_TRUE(m_line.Drain(0.02).empty()) << "nothing more is sent";
    if (!data.empty()) {
      EXPECT_EQ(data, Bytes(c.Reply.begin() + 6, c.Reply.end() - 1));
    }
  }
  EXPECT_EQ(request64.size(), 71u);
}

TEST_F(FrameTest, CountOutsideOneToSixtyFourSendsNothingAfterThePause) {
  Bytes buffer(65, 0x5A);
  // Counts just outside both ends of the range. The buffer holds 65 bytes, so even the refused
  // lengths stay within it.
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"write 0", [&] { return WriteMem(buffer.data(), 0x100, 0); }},
      {"write 65", [&] { return WriteMem(buffer.data(), 0x100, 65); }},
      {"read 0", [&] { return ReadMem(buffer.data(), 0x100, 0); }},
      {"read 65", [&] { return ReadMem(buffer.data(), 0x100, 65); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    const TStamp stamp = TimeStamp();
    EXPECT_FALSE(call());
    // A refused call still takes its pause before it returns false.
    EXPECT_GT(SecondsSince(stamp), 0.1);
    EXPECT_TRUE(m_line.Drain(0.02).empty());
  }
  EXPECT_EQ(buffer, Bytes(65, 0x5A));
}

TEST_F(FrameTest, UnansweredFrameEndsJustAfterPauseAndWindow) {
  const uint8_t b = 0x01;
  const TStamp stamp = TimeStamp();
  auto result = Start([&] { return WriteMem(&b, 0x10, 1); });
  // Eight bytes: the header, one data byte and its sum.
  EXPECT_EQ(m_line.Read(8, 1.0).size(), 8u);
  EXPECT_FALSE(result.get());
  const double total = SecondsSince(stamp);
  EXPECT_GT(total, FramePause + FrameReplyWindow);
  // The 0.08 s is slack for scheduling; the lower bound above is strict.
  EXPECT_LT(total, FramePause + FrameReplyWindow + 0.08);
}

TEST_F(FrameTest, AReplyInTimeIsTakenAtOnce) {
  const uint8_t b = 0x01;
  auto result = Start([&] { return WriteMem(&b, 0x10, 1); });
  m_line.Read(8, 1.0);
  // Stays silent for a while but still inside the reply window, so the call is already waiting
  // when the answer comes.
  WaitSeconds(TimeStamp(), 0.1);
  const TStamp replied = TimeStamp();
  m_line.Write(Bytes(6, 0));
  EXPECT_TRUE(result.get());
  // Taken on arrival, not when the rest of the window (about 0.2 s) has run out.
  EXPECT_LT(SecondsSince(replied), 0.1);
}

TEST_F(FrameTest, SevenByteAnswerFailsAfterTheWindowAndSixOfAnyContentPass) {
  const uint8_t b = 0x01;
  // Seven bytes do not end the wait: the frame fails only once its pause and whole window have
  // passed (measured from before the frame started, which a busy machine cannot shorten).
  const TStamp started = TimeStamp();
  auto seven = Start([&] { return WriteMem(&b, 0x10, 1); });
  m_line.Read(8, 1.0);
  m_line.Write(Bytes(7, 0x06));
  EXPECT_FALSE(seven.get());
  EXPECT_GT(SecondsSince(started), FramePause + FrameReplyWindow);

  auto six = Start([&] { return WriteMem(&b, 0x10, 1); });
  m_line.Read(8, 1.0);
  // For a write, only the number of bytes in the answer counts; the content is not compared with
  // anything.
  m_line.Write({0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x99});
  EXPECT_TRUE(six.get());
}

TEST_F(FrameTest, BadReadSumFailsAtOnceAndLeavesTheDestination) {
  Bytes destination(4, 0xEE);
  auto result = Start([&] { return ReadMem(destination.data(), 0x200, 4); });
  m_line.Read(6, 1.0);
  Bytes reply = ReadReply({1, 2, 3, 4});
  // Turns the right sum 0x0A into 0x0B while the length stays right, so only the sum can fail the
  // read.
  reply.back() ^= 0x01;
  const TStamp replied = TimeStamp();
  m_line.Write(reply);
  EXPECT_FALSE(result.get());
  EXPECT_LT(SecondsSince(replied), 0.05);
  // The sum is judged before any data is handed over, so a failed read leaves the caller's buffer
  // as it was.
  EXPECT_EQ(destination, Bytes(4, 0xEE));
}

TEST_F(FrameTest, CommandEchoDifferingInAnyByteFails) {
  const Bytes request{0x3C, 0x03, 0x00, 0x00, 0x00, 0x3F};
  // Damages one position per round, including the argument and the sum, because a command succeeds
  // only if its echo matches in all six bytes.
  for (std::size_t i = 0; i < request.size(); ++i) {
    SCOPED_TRACE(i);
    auto result = Start([] { return SendCommand(60, 3); });
    EXPECT_EQ(m_line.Read(6, 1.0), request);
    Bytes echo = request;
    echo[i] ^= 0x80;
    m_line.Write(echo);
    EXPECT_FALSE(result.get());
  }
}

TEST_F(FrameTest, InputWaitingBeforeTheRequestIsDiscarded) {
  // A late reply to an earlier request is already queued when the next exchange begins.
  m_line.Write({0x3C, 0x03, 0x00, 0x00, 0x00, 0x3F, 0x55});
  Bytes destination(2, 0);
  auto result = Start([&] { return ReadMem(destination.data(), 0x300, 2); });
  EXPECT_EQ(m_line.Read(6, 1.0), Bytes({0xF0, 0x00, 0x03, 0x01, 0x00, 0xF4}));
  // Had the seven old bytes been kept, they would stand in front of this nine-byte reply and spoil
  // both its length and its sum.
  m_line.Write(ReadReply({0x12, 0x34}));
  EXPECT_TRUE(result.get());
  EXPECT_EQ(destination, Bytes({0x12, 0x34}));
}

// Uses no fixture, so no port has been opened when the three calls are made, and each must return
// false.
TEST(FrameWithoutPort, NothingIsSentBeforeAnyPreset) {
  ResetPanelComm();
  const uint8_t b = 0;
  uint8_t out = 0;
  EXPECT_FALSE(WriteMem(&b, 0, 1));
  EXPECT_FALSE(ReadMem(&out, 0, 1));
  EXPECT_FALSE(SendCommand(60, 3));
}

}  // namespace
