#pragma once
// The floor under the reaction figures: the same turnaround as the tool's (an answer written on
// the panel's side of a pseudo-terminal, picked up on the tool's side, a byte written back and
// picked up by the panel's side), with no program code between the system calls. What it shows
// is what the kernel's pseudo-terminal and the machine's scheduling cost on their own.

#include <string>
#include <vector>

struct TFloorFigures {
  bool Measured = false;
  std::string Why;                  // when not measured
  std::vector<double> Turnarounds;  // seconds, one per exchange
};

TFloorFigures MeasureLineFloor(int exchanges);
