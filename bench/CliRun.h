#pragma once
// A whole upgrade by the terminal program, as a bench fixture runs it: `uze-upgrade-cli --port 1
// --yes` (with --trace FILE when the line is traced, --verify when the run reads the memory back),
// every prompt answered at once by the program itself. The wall time runs from the launch to the
// program's exit on the steady clock; the processor time is the process's own, from wait4, over
// the same span.

#include <chrono>
#include <string>

#include "WholeUpgrade.h"

TToolRun RunCliUpgrade(const std::string& program, const TRunPlace& place, const TLineSetup& line,
                       std::chrono::seconds timeout);
