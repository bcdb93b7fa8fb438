#pragma once
// Several panels upgraded at once by the terminal program: N simulated panels in this process,
// each on its own pseudo-terminal with wire time, published as COM1..COMN, and one run of the
// program with --port 1 ... --port N --yes, which upgrades each in a process of its own. Each
// upgrade's wall time runs from the launch to the line in which the program reports that panel's
// completion; the processor time is that of the program and all its processes.

#include <string>
#include <vector>

#include "LineLimit.h"

struct TPanelsAtOnceFigures {
  int Count = 0;
  bool Completed = false;       // every panel reported completion and holds the new version
  std::string Outcome;          // when not: what went wrong, first
  std::vector<double> Walls;    // seconds, per panel; negative where it did not complete
  double ProgramSeconds = 0.0;  // launch -> the program's exit
  double CpuSeconds = 0.0;      // user and system time of the program and all its processes
};

TPanelsAtOnceFigures RunPanelsAtOnce(const std::string& program, int count, panelmodels::EModel path,
                                     const TPanelTimes& times);
