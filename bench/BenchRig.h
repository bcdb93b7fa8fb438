#pragma once
// One whole upgrade against the simulated panel at wire speed, timed.
//
// The test rig (tests/support/UpgradeRig.h) sets the scene: the panel on its own thread in this
// process, in auto mode (a technician who follows the dialogs), published as COM1 under a private
// UZE_PORT_DIR, and its recording stand-in for the windows. A driver then runs the upgrade on the
// calling thread: from the program's real windows (WindowDriver.h) or from the rig's stand-in,
// either answering every prompt at once, as a technician who clicks instantly. The tool's serial
// calls go to the system's POSIX back end through a thin layer that only notes when each read and
// each write returned.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LineLimit.h"
#include "LogFigures.h"
#include "PanelSim.h"

class TUpgradeRig;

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

// The line between the tool and the panel.
struct TLineSetup {
  // Latency timer of the emulated USB adapter in front of the panel, in seconds; 0: a plain line.
  double AdapterLatencySeconds = 0.0;
  // The trace of the line written during the run (to a scratch file), as a technician's --trace
  // would: it must leave the upgrade's timing as it is.
  bool Traced = false;
};

struct TRunFigures {
  bool Completed = false;  // the completion report came and the panel reports the new version
  std::string Outcome;     // the last dialog's caption and text, or the status line
  double WallSeconds = 0.0;
  TCpuTimes Cpu;
  TMachineBusy Busy;
  TLogFigures Log;
  std::vector<std::string> LogTail;  // the panel's last log entries, when the upgrade did not complete
};

// The simulated panel of a path as the bench runs it: wire time on, a technician following the
// dialogs, the slow parts as given, behind the line given.
panelsim::TConfig BenchPanelConfig(panelmodels::EModel path, const TPanelTimes& times,
                                   const TLineSetup& line);
// The version the panel of a path reports after a completed upgrade.
std::string UpgradedVersion(panelmodels::EModel path);
// User and system time so far, in seconds, of RUSAGE_SELF or RUSAGE_CHILDREN (the children waited for).
double CpuSeconds(int who);
// Makes the simulated panel's thread, and with it the simulated line, keep its times to the
// nanosecond rather than to the kernel's default timer slack of 50 us, for the lifetime of
// the object: the panel's thread inherits the slack of the thread that creates it. The calling
// thread gets its own slack back afterwards, so the tool runs as it does in the program.
class TPreciseThreads {
 public:
  TPreciseThreads();
  ~TPreciseThreads();
  TPreciseThreads(const TPreciseThreads&) = delete;
  TPreciseThreads& operator=(const TPreciseThreads&) = delete;

 private:
  int m_slack;
};

// Runs one whole upgrade on the calling thread against the port COM1.
class TUpgradeDriver {
 public:
  virtual ~TUpgradeDriver() = default;
  // Returns how it ended: the last notice's caption and text (line breaks as spaces), or the status
  // line when none came.
  virtual std::string Run() = 0;
};

// Makes the driver once the rig is up, so that the notice handler the driver installs is the one
// the run uses.
using TDriverFactory = std::function<std::unique_ptr<TUpgradeDriver>(TUpgradeRig& rig)>;

// RunUpgrade through the rig's stand-in for the windows: nothing is drawn and every modal window
// returns at once.
std::unique_ptr<TUpgradeDriver> MakeBareDriver(TUpgradeRig& rig);

TRunFigures RunWholeUpgrade(panelmodels::EModel path, const TPanelTimes& times, const TLineSetup& line,
                            const TDriverFactory& makeDriver);
