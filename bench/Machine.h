#pragma once
// What the table's heading says about the machine and the moment of the run.

#include <string>

std::string LoadAverage();  // "0.16 0.20 0.31": over 1, 5 and 15 minutes
std::string CpuModel();     // the first processor's model name
std::string Now();          // "2026-12-15 08:01 UTC"
std::string SystemName();   // "Linux 6.18.0"
