#pragma once
// Small helpers shared by the serial tests.

#include <time.h>

// How late a thread that a wait releases may get to run on a busy test machine (two cores shared
// with parallel builds). Upper bounds of timing tests add it; lower bounds never do.
inline constexpr double SchedulingSlack = 0.25;

// CPU time that the calling thread has used, in seconds: a wait that blocks in the kernel uses
// almost none of it, a wait that spins uses all of it.
inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
