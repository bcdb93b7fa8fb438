#pragma once
// The tool's version, "2.12": the main window's "v. 2.12", --version, the trace and the record.
// Its one definition is the project's version in the top CMakeLists.txt.

const char* ToolVersion();
