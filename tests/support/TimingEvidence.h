#pragma once
// Evidence of which side was late, in the output of every failed test that ran the simulated
// panel: the panel's log beside the trace of the line of the program that talked to it, on one time
// line (both keep the machine's steady clock), and each of the program's last waits that ended with
// nothing taken apart: when the program wrote the request, when the panel took it and answered,
// when the program gave up, how late each side woke. A miss then says who was late: the panel (its
// thread woke late, or the request reached it late), the program (it woke late, or the answer was
// on the line before it gave up), or both at once (the machine).
//
// Nothing of it is in the tests themselves:
// - the tests' main (TestMain.cpp) installs a GoogleTest listener (Install);
// - every TPanelSim of the process tells the listener when it starts and when it stops
//   (TPanelSim::SetWatcher), which keeps its log and the times its thread woke late;
// - a program in the test's own process gets the trace of the line as soon as a panel runs (the
//   trace decorator over the system's ports as the default platform, as --trace installs it);
// - a program in a process of its own gets a trace file through UZE_TRACE from the code that
//   starts it (TCliBench, the runs under Wine), which asks ProgramTrace for one.
// Passed tests print nothing, and their trace files are removed.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "PanelTypes.h"

namespace timingevidence {

// The clock a program's trace is stamped on: the steady clock of this system (CLOCK_MONOTONIC, as
// the panel's log), or Wine's (a Windows program's QueryPerformanceCounter, which Wine takes from
// CLOCK_MONOTONIC_RAW; the two drift apart by the clock's corrections, 0.2 s seen).
enum class ETraceClock { Monotonic, MonotonicRaw };

// A trace file for a program that runs in a process of its own (give it as UZE_TRACE), shown in the
// evidence of the test that asked for it; asked for outside a test (a suite's set-up), of every test
// of the suite. Removed at the end of that test or suite. label names the program's run.
std::filesystem::path ProgramTrace(const std::string& label, ETraceClock clock = ETraceClock::Monotonic);
// A trace the test asked for itself (--trace FILE), shown in the evidence likewise; not removed.
// A run of several ports writes FILE.COMn for each: those are read too.
void AddProgramTrace(const std::filesystem::path& file, const std::string& label,
                     ETraceClock clock = ETraceClock::Monotonic);

// Installs the listener; the tests' main calls it before running the tests.
void Install();

// What the evidence is made of, and the text made of it (for the listener, and for the test of
// the evidence itself).
struct TPanelRecord {
  std::string Name;  // "COM1 (UZE32   2.05)"
  std::vector<int> Coms;
  std::vector<panelsim::TLogEntry> Log;
  std::vector<std::pair<panelsim::TClock::time_point, panelsim::TClock::duration>> Stalls;
  std::string Priority;  // what its thread got (TPanelSim::ThreadPriority)
};
struct TTraceRecord {
  std::string Label;
  std::string Text;          // the whole file
  double ClockOffset = 0.0;  // seconds that turn its clock's readings into the panel's
};
// The panels' logs beside the traces that name their COM numbers; "" when there is no panel.
std::string EvidenceText(const std::vector<TPanelRecord>& panels, const std::vector<TTraceRecord>& traces);

}  // namespace timingevidence
