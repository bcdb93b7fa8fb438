#pragma once
// What the table's heading says about the machine and the moment of the run, and how busy its
// cores were over an interval.

#include <string>

std::string LoadAverage();  // "0.16 0.20 0.31": over 1, 5 and 15 minutes
std::string CpuModel();     // the first processor's model name
std::string Now();          // "2026-12-15 08:01 UTC"
std::string SystemName();   // "Linux 6.18.0"

// Busy and total time of all cores so far, in seconds, from the first line of /proc/stat.
struct TCoreTimes {
  double Busy = 0.0;
  double Total = 0.0;
};

TCoreTimes ReadCoreTimes();
