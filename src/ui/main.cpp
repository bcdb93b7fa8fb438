// The UZE Unit firmware upgrade tool: the windowed program. The command line is read before any
// window exists, so --help, --version and --list-ports need no display.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/LineTrace.h"
#include "app/Options.h"
#include "serial/PortDiagnostics.h"
#include "ui/History.h"
#include "ui/Program.h"
#include "upgrade/Upgrade.h"

#ifndef _WIN32
#include "app/Interrupt.h"
#include "ui/InterruptibleRun.h"
#else
#include "ui/Main.h"
#endif

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const TProgramOptions options = ParseProgramOptions(arguments, std::getenv(LineTraceVariable));
  const std::string name = arguments.empty() ? std::string("uze-upgrade") : arguments[0];
  switch (options.Action) {
    case EProgramAction::Help:
      std::fputs(HelpText(name).c_str(), stdout);
      return 0;
    case EProgramAction::Version:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case EProgramAction::ListPorts:
      std::fputs(PortListingText(SystemPortRoots()).c_str(), stdout);
      return 0;
    case EProgramAction::Error:
      std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", name.c_str(),
                   options.Error.c_str(), name.c_str());
      return 2;
    case EProgramAction::Windows:
    case EProgramAction::History:
      break;
  }

  // No line is opened by the History window: nothing to trace there.
  if (!options.TracePath.empty() && options.Action == EProgramAction::Windows) {
    std::string error;
    if (!StartLineTrace(options.TracePath, error)) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
      return 1;
    }
  }
  // The windows get argv[0] and Qt's own options.
  std::vector<std::string> remaining = options.Remaining;
  std::vector<char*> windowArguments;
  for (std::string& argument : remaining) windowArguments.push_back(argument.data());
  windowArguments.push_back(nullptr);
  int windowCount = static_cast<int>(remaining.size());
  // The History window alone: the records are read, no port is opened, nothing is recorded.
  if (options.Action == EProgramAction::History)
    return RunHistoryWindow(windowCount, windowArguments.data(), options.RecordFiles);
  // Every attempt is recorded; with a trace, the run also notes what the technician was shown.
  // Read-back verification is the windows' "Verify after upgrade", on for this run with --verify.
  const bool tracing = !options.TracePath.empty();
#ifndef _WIN32
  // SIGTERM, SIGHUP and SIGINT end a run at its next safe point, recorded as interrupted, and then
  // the program; without a run the program quits at once.
  InstallInterruptHandlers(EHangUp::Interrupts);
  const int status = RunWindows(
      windowCount, windowArguments.data(),
      [tracing](TUpgradeUi& ui) { RunInterruptibleAttempt(ui, tracing); }, InterruptDescriptor(),
      options.Verify);
#else
  const int status = RunWindows(
      windowCount, windowArguments.data(), [tracing](TUpgradeUi& ui) { RunRecordedAttempt(ui, tracing); }, -1,
      options.Verify);
#endif
  StopLineTrace();
  return status;
}
