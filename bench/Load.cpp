// Load beside a measurement (see Load.h).

#include "Load.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Spins for `work` of this process's processor time, then ends: one process of a burst.
[[noreturn]] void Work(std::chrono::microseconds work) {
  timespec start{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  const long long until = start.tv_sec * 1000000000LL + start.tv_nsec + work.count() * 1000LL;
  for (unsigned long spin = 0;; ++spin) {
    // The work: a count the compiler must keep, looked at now and then against the clock.
    asm volatile("" : "+r"(spin));
    if ((spin & 0x3FF) != 0) continue;
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    if (now.tv_sec * 1000000000LL + now.tv_nsec >= until) _exit(0);
  }
}

void AddNanoseconds(timespec& time, long long nanoseconds) {
  nanoseconds += time.tv_nsec;
  time.tv_sec += static_cast<time_t>(nanoseconds / 1000000000LL);
  time.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
}

}  // namespace

bool ParseLoad(const std::string& name, ELoad& kind) {
  if (name == "none")
    kind = ELoad::None;
  else if (name == "busy")
    kind = ELoad::Busy;
  else if (name == "burst")
    kind = ELoad::Burst;
  else
    return false;
  return true;
}

const char* LoadName(ELoad kind) {
  switch (kind) {
    case ELoad::None:
      return "none";
    case ELoad::Busy:
      return "busy";
    case ELoad::Burst:
      return "burst";
  }
  return "?";
}

std::string LoadText(const TLoadPlan& load) {
  char text[96];
  switch (load.Kind) {
    case ELoad::None:
      return "no load";
    case ELoad::Busy:
      std::snprintf(text, sizeof text, "%d busy loops per core (%ld)", load.BusyPerCore,
                    load.BusyPerCore * sysconf(_SC_NPROCESSORS_ONLN));
      return text;
    case ELoad::Burst:
      std::snprintf(text, sizeof text, "%d processes of %.0f ms every %.0f ms", load.BurstProcesses,
                    static_cast<double>(load.BurstWork.count()) / 1e3,
                    static_cast<double>(load.BurstPeriod.count()) / 1e3);
      return text;
  }
  return "?";
}

void RunBursts(const TLoadPlan& load) {
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    for (int i = 0; i < load.BurstProcesses; ++i) {
      const pid_t pid = fork();
      if (pid == 0) Work(load.BurstWork);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    AddNanoseconds(next, load.BurstPeriod.count() * 1000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
    // The ones of the last burst that have ended (a burst that outlasts the period is not waited
    // for: the next one starts on time all the same).
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
}

TLoad::TLoad(const TLoadPlan& load) {
  if (load.Kind == ELoad::None) return;
  const pid_t leader = fork();
  if (leader < 0) return;
  if (leader == 0) {
    // A process group of its own, so that the load ends as a whole.
    setpgid(0, 0);
    if (load.Kind == ELoad::Burst) RunBursts(load);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    const long loops = load.BusyPerCore * sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 1; i < loops; ++i) {
      if (fork() == 0) break;
    }
    execlp("yes", "yes", static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(leader, leader);
  m_group = leader;
}

TLoad::~TLoad() {
  if (m_group <= 0) return;
  kill(-m_group, SIGKILL);
  // The leader is this process's child; the others are reparented and reaped by the system.
  waitpid(m_group, nullptr, 0);
}
