// Time stamps, WaitSeconds and SleepMs: steady seconds, strict time-outs, waits in the kernel.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "SerialTestUtil.h"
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
    const TStamp stamp = TimeStamp();
    WaitSeconds(stamp, seconds);
    const double elapsed = SecondsSince(stamp);
    EXPECT_GT(elapsed, seconds);
    EXPECT_LT(elapsed, seconds + SchedulingSlack);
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
  TStamp stamp = TimeStamp();
  SleepMs(40);
  EXPECT_GE(SecondsSince(stamp), 0.04);
  EXPECT_LT(SecondsSince(stamp), 0.04 + SchedulingSlack);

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

}  // namespace
