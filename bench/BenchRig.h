#pragma once
// One whole upgrade against the simulated panel at wire speed, timed.
//
// The panel runs on its own thread in this process, in auto mode (a technician who follows the
// dialogs), published as COM1 under a private UZE_PORT_DIR. The tool runs RunUpgrade on the calling
// thread with a bare UI that answers every prompt at once, exactly as the program would with a
// technician who clicks instantly. The tool's serial calls go to the system's POSIX back end through
// a thin layer that only notes when each write returned.

#include <string>
#include <vector>

#include "LineLimit.h"
#include "LogFigures.h"

// Processor time, in seconds.
struct TCpuTimes {
  double ToolThread = 0.0;  // the thread that runs RunUpgrade
  double Process = 0.0;     // user + system of the whole process: the tool and the simulated panel
};

// How busy the machine was, from /proc/stat, over one interval.
struct TMachineBusy {
  double AllCores = 0.0;   // fraction of the time of all cores spent busy (anyone)
  double Others = 0.0;     // the same without this process
  long ToolPreempted = 0;  // times the tool's thread was switched out while it could have run
};

struct TRunFigures {
  TBenchPath Path = TBenchPath::LargeBootLoader;
  bool Completed = false;  // the completion report came and the panel reports the new version
  std::string Outcome;     // the last dialog's caption and text, or the status line
  double WallSeconds = 0.0;
  TCpuTimes Cpu;
  TMachineBusy Busy;
  TLogFigures Log;
  std::vector<std::string> LogTail;  // the panel's last log entries, when the upgrade did not complete
};

TRunFigures RunWholeUpgrade(TBenchPath path, const TPanelTimes& times);
