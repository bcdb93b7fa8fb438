// The back ends' decisions that do not depend on the system (serial/PortRules.h), run on Linux and,
// in the Windows test program, under Wine, whose ports report no receive errors and whose drain
// cannot be made to stall: what the Win32 back end does with the bytes received between two
// status queries, and the drain of both back ends over a scripted output queue on a manual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TestClocks.h"
#include "serial/PortRules.h"

namespace {

using TBytes = std::vector<uint8_t>;

// CE_OVERRUN and CE_RXOVER: bytes lost, none damaged.
constexpr uint32_t Overrun = 0x0002;
constexpr uint32_t QueueOverflow = 0x0001;

TEST(ReceivedBatch, ZerosGoOnlyWhenTheirQueryReportedDamageWhileZerosWithErrorsAreDropped) {
  struct TCase {
    const char* What;
    TBytes Batch;
    uint32_t Errors;
    TBytes Passed;    // zeros with errors passed on (everywhere but the link answer)
    TBytes Dropping;  // while the link answer is awaited
  };
  const TCase cases[] = {
      {"no error", {0x00, 0x41, 0x00}, 0, {0x00, 0x41, 0x00}, {0x00, 0x41, 0x00}},
      {"a framing error (a break on some adapters)", {0x00}, CommErrorFrame, {0x00}, {}},
      {"a break", {0x00}, CommErrorBreak, {0x00}, {}},
      {"a parity error", {0x00}, CommErrorRxParity, {0x00}, {}},
      {"a damaged batch keeps its other bytes",
       {0x55, 0x00, 0xAA, 0x00},
       CommErrorFrame,
       {0x55, 0x00, 0xAA, 0x00},
       {0x55, 0xAA}},
      {"an overrun damages no byte", {0x00}, Overrun | QueueOverflow, {0x00}, {0x00}},
      {"a damaged batch without zeros",
       {0x41, 0xFF},
       CommErrorRxParity | CommErrorBreak,
       {0x41, 0xFF},
       {0x41, 0xFF}},
      {"nothing received", {}, CommErrorBreak, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TBytes passed = c.Batch;
    JudgeReceivedBatch(passed, c.Errors, false);
    EXPECT_EQ(passed, c.Passed);
    TBytes dropping = c.Batch;
    JudgeReceivedBatch(dropping, c.Errors, true);
    EXPECT_EQ(dropping, c.Dropping);
  }
}

// An output queue that follows a script of the time since the drain began; it counts the calls.
class TScriptedQueue final : public TOutputQueue {
 public:
  using TScript = std::function<std::optional<std::size_t>(double seconds, bool afterSystemDrain)>;
  TScriptedQueue(TClock& clock, TScript script, bool systemDrainWorks)
      : m_clock(clock),
        m_start(clock.Now()),
        m_script(std::move(script)),
        m_systemDrainWorks(systemDrainWorks) {}

  std::optional<std::size_t> Queued() override {
    Looks.push_back(m_clock.Now() - m_start);
    return m_script(m_clock.Now() - m_start, SystemDrains > 0);
  }
  bool SystemDrain() override {
    ++SystemDrains;
    return m_systemDrainWorks;
  }
  void Discard() override {
    ++Discards;
    DiscardedAt = m_clock.Now() - m_start;
  }

  std::vector<double> Looks;  // seconds since the start of each look
  int SystemDrains = 0;
  int Discards = 0;
  double DiscardedAt = -1;

 private:
  TClock& m_clock;
  TStamp m_start;
  TScript m_script;
  bool m_systemDrainWorks;
};

std::string EndName(TDrainEnd end) {
  switch (end) {
    case TDrainEnd::Drained:
      return "drained";
    case TDrainEnd::Failed:
      return "failed";
    case TDrainEnd::Stalled:
      return "stalled";
    case TDrainEnd::Stopped:
      return "stopped";
  }
  return "?";
}

// Both back ends' drain (the Win32 one with FlushFileBuffers as the system's drain, the POSIX one
// with tcdrain): nothing is discarded while the queue moves or because the system's drain was
// refused or returned early; a queue standing still for the whole bound is discarded, and so is one
// that a stop ends once the wire time and the grace have passed. Looks come at a bounded rate.
TEST(DrainOutput, DiscardsOnlyAStandingQueueOrOneAStopEndsAfterTheWireTime) {
  using TScript = TScriptedQueue::TScript;
  const auto emptyAt = [](double when, std::size_t bytes) -> TScript {
    return [=](double t, bool) { return std::optional<std::size_t>(t < when ? bytes : 0); };
  };
  struct TCase {
    const char* What;
    TScript Queue;
    bool SystemDrainWorks;
    double Wire, Stall;
    bool Stop;
    TDrainEnd End;
    double EarliestEnd, LatestEnd;  // seconds from the start
    int SystemDrains;
  };
  const TCase cases[] = {
      {"empty at once", emptyAt(0, 0), true, 0.5, 2.0, false, TDrainEnd::Drained, 0, 0, 1},
      {"the system's drain refused, the queue empty: failed, nothing discarded", emptyAt(0, 0), false, 0.5,
       2.0, false, TDrainEnd::Failed, 0, 0, 1},
      {"the system's drain refused while bytes are queued: they are watched out first", emptyAt(0.3, 64),
       false, 0.5, 2.0, false, TDrainEnd::Failed, 0.3, 0.3 + DrainLongestLook, 1},
      {"the system's drain returns early with bytes still queued",
       [](double t, bool afterSystemDrain) {
         return std::optional<std::size_t>(afterSystemDrain && t < 0.4 ? 64 : 0);
       },
       true, 0.5, 2.0, false, TDrainEnd::Drained, 0.4, 0.4 + DrainLongestLook, 1},
      {"a queue emptying late, but moving, outlasts the stall bound",
       [](double t, bool) {
         return std::optional<std::size_t>(t < 3.0 ? 300 - static_cast<std::size_t>(t * 100) : 0);
       },
       true, 0.5, 1.0, false, TDrainEnd::Drained, 3.0, 3.0 + DrainLongestLook, 1},
      {"a stuck queue is given up after the stall bound", emptyAt(1e9, 100), true, 0.5, 1.0, false,
       TDrainEnd::Stalled, 1.0, 1.0 + 1e-6, 0},
      {"a queue that moves and then stops is given up a stall bound after its last move",
       [](double t, bool) { return std::optional<std::size_t>(t < 0.35 ? 100 : 40); }, true, 0.5, 1.0, false,
       TDrainEnd::Stalled, 1.35, 1.35 + DrainLongestLook, 0},
      {"the system does not tell the queue: its own drain decides", [](double, bool) { return std::nullopt; },
       true, 0.5, 2.0, false, TDrainEnd::Drained, 0, 0, 1},
      {"the system does not tell the queue and refuses its drain", [](double, bool) { return std::nullopt; },
       false, 0.5, 2.0, false, TDrainEnd::Failed, 0, 0, 1},
      {"a stop waits out the wire time and the grace, then ends a stuck queue", emptyAt(1e9, 100), true, 0.5,
       10.0, true, TDrainEnd::Stopped, 0.5 + DrainStopGraceSeconds,
       0.5 + DrainStopGraceSeconds + DrainLongestLook, 0},
      {"a stop does not cut a queue that empties within the wire time", emptyAt(0.45, 100), true, 0.5, 10.0,
       true, TDrainEnd::Drained, 0.45, 0.45 + DrainLongestLook, 1},
      {"a stop ends a moving queue too, once the wire time has passed",
       [](double t, bool) { return std::optional<std::size_t>(1000 - static_cast<std::size_t>(t * 10)); },
       true, 0.5, 1.0, true, TDrainEnd::Stopped, 0.5 + DrainStopGraceSeconds,
       0.5 + DrainStopGraceSeconds + DrainLongestLook, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TManualClock clock;
    TScriptedQueue queue(clock, c.Queue, c.SystemDrainWorks);
    TDrainLimits limits;
    limits.WireSeconds = c.Wire;
    limits.StallSeconds = c.Stall;
    if (c.Stop) limits.Stop = [] { return true; };
    const TStamp start = clock.Now();
    const TDrainEnd end = DrainOutput(queue, limits, 0.001, clock);
    const double took = clock.Now() - start;
    EXPECT_EQ(EndName(end), EndName(c.End));
    EXPECT_GE(took, c.EarliestEnd - 1e-6);
    EXPECT_LE(took, c.LatestEnd + 1e-6);
    EXPECT_EQ(queue.SystemDrains, c.SystemDrains);
    const bool discards = end == TDrainEnd::Stalled || end == TDrainEnd::Stopped;
    EXPECT_EQ(queue.Discards, discards ? 1 : 0);
    if (discards) {
      EXPECT_NEAR(queue.DiscardedAt, took, 1e-6) << "discarded at the end of the wait";
    }
    ASSERT_FALSE(queue.Looks.empty());
    for (std::size_t i = 1; i < queue.Looks.size(); ++i) {
      const double interval = queue.Looks[i] - queue.Looks[i - 1];
      // Back to back only around the system's drain; otherwise a sleep of a bounded length.
      if (interval == 0) continue;
      EXPECT_GE(interval, DrainShortestLook - 1e-6) << "look " << i;
      EXPECT_LE(interval, DrainLongestLook + 1e-6) << "look " << i;
    }
    EXPECT_LE(queue.Looks.size(), static_cast<std::size_t>(took / DrainShortestLook) + 3) << "the wait spun";
  }
}

}  // namespace
