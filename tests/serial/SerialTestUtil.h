#pragma once
// Small helpers shared by the serial tests.

#include <time.h>

#include <fstream>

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

// Seconds the calling thread has waited to run since the object was made: runnable, but left
// waiting by the scheduler (Linux keeps the sum per thread in /proc's schedstat; 0 where it is not
// kept). That is the machine's part of a measured time: the upper bound of a timing test leaves it
// out, so that a thread that a busy machine kept waiting is not taken for a wait that overslept.
class TRunQueueWait {
 public:
  TRunQueueWait() : m_start(Sum()) {}
  double Seconds() const { return Sum() - m_start; }

 private:
  static double Sum() {
    std::ifstream in("/proc/thread-self/schedstat");
    unsigned long long running = 0, waiting = 0;
    return in >> running >> waiting ? static_cast<double>(waiting) * 1e-9 : 0.0;
  }
  double m_start;
};
