#pragma once
// One whole upgrade, timed, with every piece in a process of its own: the simulated panel
// (PanelProcess.h) and one of the programs as they are installed, run as a technician runs them,
// the terminal program with --yes (CliRun.h) or the windowed program driven through the X display
// (WindowRun.h). Each has COM1 named through UZE_PORT_DIR pointing at a private folder where the
// panel's link lives, and writes its upgrade record into a private XDG_STATE_HOME. Nothing of the
// bench runs inside the programs.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "LineLimit.h"
#include "Load.h"
#include "LogFigures.h"

enum class EFrontEnd { Cli, Windows };

// "terminal program", "windowed program"
const char* FrontEndName(EFrontEnd front);

// The programs the bench starts.
struct TPrograms {
  std::string PanelSim;  // uze-panel-sim
  std::string Cli;       // uze-upgrade-cli
  std::string Windows;   // uze-upgrade
};

// The line between the tool and the panel.
struct TLineSetup {
  // Latency timer of the emulated USB adapter in front of the panel, in seconds; 0: a plain line.
  double AdapterLatencySeconds = 0.0;
  // The trace of the line written during the run (--trace to a scratch file), as a technician's
  // would be: it must leave the upgrade's timing as it is.
  bool Traced = false;
  // The terminal program reads the written memory back before the factory defaults (--verify).
  bool Verify = false;
  // Load on the machine beside the program, from its start to its end (Load.h).
  ELoad Load = ELoad::None;
};

// Where a run keeps its files: the port folder (UZE_PORT_DIR), the state folder (XDG_STATE_HOME)
// and the scratch folder that holds both.
struct TRunPlace {
  std::filesystem::path Scratch;
  std::filesystem::path Ports;
  std::filesystem::path State;
};

// The program's side of a run, as CliRun and WindowRun measure it.
struct TToolRun {
  bool ReportSeen = false;  // the completion report came
  std::string Outcome;      // how it ended: the report, the last notice or line, or why it did not run
  // From the start (the program's launch; for the windows, the Enter that starts the upgrade) to the
  // end (the program's exit; for the windows, the completion report on the screen).
  double WallSeconds = NAN;
  // Windows: the dialogs answered on the way, and the time from each one's appearing on the screen
  // to the bench's Enter having gone to the X server, summed (the technician's, not the tool's).
  int Dialogs = 0;
  double TechnicianSeconds = 0.0;
  // Of the Enter presses (the start and each window), those whose key event the bench got as the
  // program did; for the others it took xdotool's end as the moment.
  int KeysSeen = 0;
  double CpuSeconds = NAN;            // user and system time of the program over WallSeconds
  double WholeCpuSeconds = NAN;       // the same over the program's whole run (its start included)
  double MainThreadCpuSeconds = NAN;  // windows: of which its main thread (upgrade and painting)
  long Preempted = -1;                // times its threads (windows: its main thread) were switched out
  std::vector<std::string> OutputTail;
};

// Processor time, in seconds.
struct TCpuTimes {
  double Tool = 0.0;            // the program, all its threads
  double ToolMainThread = NAN;  // windows: the thread that runs the upgrade and paints
  double Panel = 0.0;           // the simulated panel's process
};

// How busy the machine was, from /proc/stat, over the program's run.
struct TMachineBusy {
  double AllCores = 0.0;  // fraction of the time of all cores spent busy (anyone)
  double Others = 0.0;    // the same without the program and the simulated panel
  long ToolPreempted = 0;
};

struct TRunFigures {
  bool Completed = false;  // the completion report came and the panel reports the new version
  std::string Outcome;
  double WallSeconds = 0.0;        // as measured
  double TechnicianSeconds = 0.0;  // of which the bench answering dialogs (windows)
  int Dialogs = 0;
  int KeysSeen = 0;
  TCpuTimes Cpu;
  TMachineBusy Busy;
  TLogFigures Log;
  std::vector<std::string> LogTail;  // when the upgrade did not complete: the panel's last entries
  // The tool's time: the wall time less the technician's.
  double ToolSeconds() const { return WallSeconds - TechnicianSeconds; }
};

// Long enough for any path through a slow adapter; a program that takes longer is stopped.
std::chrono::seconds RunTimeout(const TLineLimit& limit);

TRunFigures RunWholeUpgrade(const TPrograms& programs, EFrontEnd front, panelmodels::EModel path,
                            const TPanelTimes& times, const TLineSetup& line);
