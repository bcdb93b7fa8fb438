#pragma once
// The tool's version, "2.12": the main window's "v. 2.12", --version, the trace and the record.
// Its one definition is the project's version in the top CMakeLists.txt, which the build writes
// into upgrade/ToolVersionText.h (from ToolVersionText.h.in).

#include "upgrade/ToolVersionText.h"

inline const char* ToolVersion() {
  return ToolVersionText;
}
