#pragma once
// Load beside a measurement, as a technician's laptop has it: busy loops that never sleep (a
// compile, a scan), or bursts of short-lived processes that wake together (an update, a video
// call's helpers, a build's compiler starts). The processes are children of their own and end with
// the object (SIGKILL to their process group).
//
//   busy:  perCore `yes > /dev/null` processes for each core
//   burst: every period, `processes` processes started at once, each working `work` of processor
//          time and ending

#include <sys/types.h>

#include <chrono>
#include <string>

enum class ELoad { None, Busy, Burst };

struct TLoadPlan {
  ELoad Kind = ELoad::None;
  int BusyPerCore = 2;
  std::chrono::microseconds BurstPeriod{50000};
  int BurstProcesses = 8;
  std::chrono::microseconds BurstWork{3000};
};

// "none", "busy", "burst"; false when the name is none of these.
bool ParseLoad(const std::string& name, ELoad& kind);
const char* LoadName(ELoad kind);
// "2 busy loops per core (4)", "8 processes of 3 ms every 50 ms", "no load".
std::string LoadText(const TLoadPlan& load);

class TLoad {
 public:
  explicit TLoad(const TLoadPlan& load);
  ~TLoad();
  TLoad(const TLoad&) = delete;
  TLoad& operator=(const TLoad&) = delete;

 private:
  pid_t m_group = -1;  // the process group of the load's processes
};

// The burst load's loop, in the calling process, until it is killed.
[[noreturn]] void RunBursts(const TLoadPlan& load);
