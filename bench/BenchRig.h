#pragma once
// One whole upgrade against the simulated panel at wire speed, timed.
//
// The panel runs on its own thread in this process, in auto mode (a technician who follows the
// dialogs), published as COM1 under a private UZE_PORT_DIR. A driver runs the upgrade on the
// calling thread: from the program's real windows (WindowDriver.h) or from a bare stand-in for
// them, either answering every prompt at once, as a technician who clicks instantly. The tool's
// serial calls go to the system's POSIX back end through a thin layer that only notes when each
// read and each write returned.

#include <functional>
#include <string>
#include <vector>

#include "LineLimit.h"
#include "LogFigures.h"

// Processor time, in seconds.
struct TCpuTimes {
  double ToolThread = 0.0;  // the thread that runs the upgrade (and, with the windows, paints them)
  double Tool = 0.0;        // the whole process less the simulated panel's thread
  double Panel = 0.0;       // the simulated panel's thread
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

// Runs one whole upgrade on the calling thread against the port COM1 and returns how it ended: the
// last notice's caption and text (carriage returns as spaces), or the status line when none came.
using TUpgradeDriver = std::function<std::string()>;

// RunUpgrade with windows reduced to what the procedures read back: nothing is drawn and every
// modal window returns at once.
std::string RunWithBareUi();

TRunFigures RunWholeUpgrade(TBenchPath path, const TPanelTimes& times, const TUpgradeDriver& drive);
