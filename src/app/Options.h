#pragma once
// The program's command line. It is read before any window (or any connection to a display)
// exists, so --help, --version and --list-ports work on a bare terminal.
//
//   uze-upgrade                    the window
//   uze-upgrade --trace FILE       the window, with the trace of the line written to FILE
//                                  (UZE_TRACE=FILE in the environment does the same)
//   uze-upgrade --verify           the window; each run reads the written regions back
//   uze-upgrade --list-ports       the COM numbers that name a port now, and each port's state
//   uze-upgrade --history [--record FILE|FOLDER]...
//                                  the History window alone: the attempts of the user's record
//                                  file, or of the files and folders given
//   uze-upgrade --help | --version
//
// Qt's own options (-platform offscreen, -display :1, -style ...) are passed on to the windows.

#include <string>
#include <vector>

enum class EProgramAction { Windows, History, ListPorts, Help, Version, Error };

struct TProgramOptions {
  EProgramAction Action = EProgramAction::Windows;
  std::string TracePath;                 // "" when no trace
  bool Verify = false;                   // --verify: read-back verification after the writes
  std::vector<std::string> RecordFiles;  // for History: the files and folders given, in order
  std::vector<std::string> Remaining;    // argv[0] and the options for the windows
  std::string Error;                     // for Error: what was wrong
};

// Reads argv, then UZE_TRACE (from traceEnvironment, nullptr when unset) when --trace is not given.
TProgramOptions ParseProgramOptions(const std::vector<std::string>& arguments, const char* traceEnvironment);

std::string ProgramVersion();  // the project's version, "2.12"
// Which build this is: the commit the sources were built from and its date ("0123456789 of
// 2025-01-31"), from the build (app/BuildText.h).
std::string ProgramBuild();
std::string HelpText(const std::string& programName);
std::string VersionText();
