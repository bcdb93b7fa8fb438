#pragma once
// Start-up of the program: from its launch to its main window on the screen, painted.
//
// It needs an X display (scripts/bench.sh provides a virtual one with Xvfb). The probe watches the
// root window for a top-level window of the launched process being mapped, then reads that part
// of the screen until it is no longer one plain colour: the moment the program's first paint
// reached the screen. The program is then ended with SIGTERM. The screen is read about every
// millisecond, which bounds the resolution.

#include <string>
#include <vector>

struct TStartupFigures {
  bool Measured = false;
  std::string Why;                     // when not measured
  std::vector<double> ShownSeconds;    // launch -> main window mapped
  std::vector<double> PaintedSeconds;  // launch -> its contents on the screen
};

TStartupFigures MeasureStartup(const std::string& program, int launches);
