#pragma once
// The trace of the line for the programs: one call starts it for every port record that uses the
// system's serial ports (PanelComm included), and notes the notices shown to the technician.
//
//   std::string error;
//   if (!StartLineTrace(path, error)) { report error; }
//   ... RunUpgradeWithTrace(ui) in place of RunUpgrade(ui): the trace then also has the status
//   texts and ends with what the technician was left with ...
//   StopLineTrace();   // at exit; also done by the destructor of static objects
//
// Nothing is installed while no trace runs: the serial layer then talks to the ports directly.

#include <functional>
#include <string>

#include "upgrade/UpgradeUi.h"

// The environment variable that names a trace file when no option does.
inline constexpr char LineTraceVariable[] = "UZE_TRACE";

// Starts writing the trace to path. False, with why in error, when the file cannot be written.
// A trace already running is ended first.
bool StartLineTrace(const std::string& path, std::string& error);
// Ends the trace: the system's serial ports are used directly again, the file is complete.
void StopLineTrace();
bool LineTraceRunning();
// Writes a line of text into the trace, when one runs.
void NoteLineTrace(const std::string& text);

// run(ui), with the status texts it shows noted in the trace as they change, its start ("what
// started on COM 3") and, at its end, the status line and the last notice the technician was left
// with ("what ended; ..."). Without a trace running this is run(ui).
void RunWithTrace(TUpgradeUi& ui, const std::function<void(TUpgradeUi&)>& run, const std::string& what);
// RunWithTrace of RunUpgrade, noted as the "upgrade".
void RunUpgradeWithTrace(TUpgradeUi& ui);
