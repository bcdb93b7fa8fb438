// Time stamps, WaitSeconds and SleepMs: steady seconds, strict time-outs, waits in the kernel; the
// clocks that tests install in place of the steady one.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakePlatform.h"
#include "SerialTestUtil.h"
#include "TestClocks.h"
#include "serial/SComm.h"

namespace {

TEST(TimeStampTest, CountsSecondsOfTheSteadyClock) {
  const auto steadyStart = std::chrono::steady_clock::now();
  const TStamp stamp = TimeStamp();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const double elapsed = SecondsSince(stamp);
  const double steadyElapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - steadyStart).count();
  EXPECT_GE(elapsed, 0.06);
  EXPECT_LE(elapsed, steadyElapsed);
  EXPECT_LT(elapsed, 0.06 + SchedulingSlack);
}

TEST(WaitSecondsTest, ReturnsOnlyAfterStrictlyMoreThanTheSecondsAndSleepsMeanwhile) {
  for (double seconds : {0.0, 0.001, 0.05, 0.2}) {
    SCOPED_TRACE(seconds);
    const double cpuStart = ThreadCpuSeconds();
    const TRunQueueWait queued;
    const TStamp stamp = TimeStamp();
    WaitSeconds(stamp, seconds);
    const double elapsed = SecondsSince(stamp);
    EXPECT_GT(elapsed, seconds);
    EXPECT_LT(elapsed - queued.Seconds(), seconds + SchedulingSlack);
    EXPECT_LT(ThreadCpuSeconds() - cpuStart, 0.02) << "the wait spun instead of sleeping";
  }
}

TEST(WaitSecondsTest, ReturnsAtOnceForAStampOlderThanTheSeconds) {
  const TStamp old = TimeStamp() - 5.0;
  const TStamp start = TimeStamp();
  WaitSeconds(old, 4.0);
  EXPECT_LT(SecondsSince(start), SchedulingSlack);
}

std::vector<uint32_t> HookedSleeps;
void RecordSleep(uint32_t milliseconds) {
  HookedSleeps.push_back(milliseconds);
}

TEST(SleepMsTest, SleepsTheGivenTimeUnlessAHookTakesIt) {
  const TRunQueueWait queued;
  TStamp stamp = TimeStamp();
  SleepMs(40);
  EXPECT_GE(SecondsSince(stamp), 0.04);
  EXPECT_LT(SecondsSince(stamp) - queued.Seconds(), 0.04 + SchedulingSlack);

  HookedSleeps.clear();
  SetSleepHook(&RecordSleep);
  stamp = TimeStamp();
  SleepMs(5000);
  SleepMs(1);
  SetSleepHook(nullptr);
  EXPECT_LT(SecondsSince(stamp), SchedulingSlack);
  EXPECT_EQ(HookedSleeps, (std::vector<uint32_t>{5000, 1}));

  stamp = TimeStamp();
  SleepMs(30);
  EXPECT_GE(SecondsSince(stamp), 0.03) << "removing the hook restores the real sleep";
  EXPECT_EQ(HookedSleeps.size(), 2U);
}

// Real seconds that f takes.
template <typename F>
double RealSecondsOf(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ManualClockTest, PausesAndSleepsMoveItExactlyAndTakeNoRealTime) {
  TManualClock clock;
  const TStamp start = TimeStamp();
  EXPECT_EQ(start, clock.Now());
  const double real = RealSecondsOf([&] {
    WaitSeconds(start, 30.0);
    EXPECT_GT(SecondsSince(start), 30.0) << "strictly more than the seconds";
    EXPECT_LT(SecondsSince(start), 30.0 + 1e-6);
    SleepMs(5000);
    EXPECT_NEAR(SecondsSince(start), 35.0, 1e-6);
    WaitSeconds(start, 10.0);  // long past: returns without moving the clock
    EXPECT_NEAR(SecondsSince(start), 35.0, 1e-6);
  });
  EXPECT_LT(real, SchedulingSlack);
  // The platforms keep waiting on the steady clock.
  EXPECT_NE(SteadyClock().Now(), clock.Now());
}

// CommReadChar on the fake line under the manual clock: a byte that arrives within the time-out,
// at its very end included, is the answer; silence gives "" only once strictly more than the
// time-out has passed. No case waits in real time.
TEST(ManualClockTest, ReadCharTimeOutEndsExactlyWhereTheClockSays) {
  struct TCase {
    const char* Name;
    double Timeout;
    std::optional<double> Arrival;  // of the byte, after the read starts
    bool Answered;
    double Ends;  // seconds on the clock when the read returns
  };
  const TCase cases[] = {
      {"silence for a long time-out", 30.0, std::nullopt, false, 30.0},
      {"silence for the shortest", 0.05, std::nullopt, false, 0.05},
      {"byte early", 1.5, 0.2, true, 0.2},
      {"byte at the last moment", 0.5, 0.5, true, 0.5},
      {"byte just too late", 0.5, 0.5001, false, 0.5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeSerialPlatform line;
    TComm comm;
    comm.Platform = &line;
    ASSERT_TRUE(CommOpen(comm));
    TManualClock clock;
    if (c.Arrival) line.QueueInput({0x06}, *c.Arrival);
    const TStamp start = clock.Now();
    std::string answer;
    EXPECT_LT(RealSecondsOf([&] { answer = CommReadChar(comm, c.Timeout); }), SchedulingSlack);
    EXPECT_EQ(answer, c.Answered ? std::string("\x06") : std::string());
    EXPECT_NEAR(clock.Now() - start, c.Ends, 1e-6);
    CommClose(comm);
  }
}

TEST(SkippedPausesTest, PausesEndAtOnceButCountOnTheClockAndClocksNest) {
  TPanelClock outer(EPauses::Skip);
  const TStamp start = TimeStamp();
  EXPECT_LT(RealSecondsOf([&] {
              WaitSeconds(start, 2.0);
              SleepMs(3000);
            }),
            SchedulingSlack);
  EXPECT_GE(SecondsSince(start), 5.0);
  EXPECT_GE(outer.Skipped(), 5.0 - SchedulingSlack);
  {
    int pauses = 0;
    TPanelClock inner(EPauses::Skip, {}, [&pauses] { ++pauses; });
    EXPECT_EQ(&CurrentClock(), &inner);
    SleepMs(100);
    EXPECT_EQ(pauses, 1) << "the inner clock took the pause";
  }
  EXPECT_EQ(&CurrentClock(), &outer) << "the outer clock is back";
  // Real time still counts: the time a wait for input takes in the platform is on the clock.
  const TStamp before = TimeStamp();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_GE(SecondsSince(before), 0.03);
}

// The hold: while the predicate says the panel is behind, the clock stands still, then runs on
// from where it stood; a hold longer than MaxHold gives way until the panel has caught up once.
TEST(SkippedPausesTest, StandsStillWhileThePanelIsBehindButNotForGood) {
  std::atomic<bool> behind{false};
  TPanelClock clock(EPauses::Keep, [&behind] { return behind.load(); });
  const TStamp start = clock.Now();
  behind = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(clock.Now(), start) << "held";
  behind = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  const double ran = clock.Now() - start;
  EXPECT_GE(ran, 0.04);
  EXPECT_LT(ran, 0.04 + SchedulingSlack) << "the held time is not counted";
  EXPECT_GE(clock.Held(), 0.08);

  behind = true;
  const TStamp held = clock.Now();
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(TPanelClock::MaxHold + 0.3);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clock.Now();
  }
  const double after = clock.Now() - held;
  EXPECT_GT(after, 0.2) << "the hold gave way after MaxHold";
  EXPECT_LT(after, 0.3 + SchedulingSlack);
}

TEST(SteadyClockTest, IsTheClockWhenNoneIsInstalled) {
  EXPECT_EQ(&CurrentClock(), &SteadyClock());
  {
    TManualClock clock;
    EXPECT_EQ(&CurrentClock(), &clock);
  }
  EXPECT_EQ(&CurrentClock(), &SteadyClock());
}

}  // namespace
