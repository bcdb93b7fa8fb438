// The UZE Unit firmware upgrade tool: the terminal program.

#include <iostream>
#include <string>
#include <vector>

#include "app/RunningMark.h"
#include "cli/CliOptions.h"
#include "cli/HistoryCommand.h"
#include "cli/PanelRuns.h"
#include "serial/PortDiagnostics.h"
#include "upgrade/UpgradeSteps.h"

int main(int argc, char* argv[]) {
  // The Windows setup refuses to replace or remove the programs while this exists.
  const TRunningMark running;
  const TCliOptions options = ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.Error.empty()) {
    std::cerr << CliProgramName << ": " << options.Error << "\nTry '" << CliProgramName << " --help'.\n";
    return ExitUsage;
  }
  if (options.Help) {
    std::cout << CliUsage();
    return ExitUpgraded;
  }
  if (options.Version) {
    std::cout << CliProgramName << " " << ToolVersion() << "\n";
    return ExitUpgraded;
  }
  if (options.ListPorts) {
    std::cout << PortListingText(SystemPortRoots());
    return ExitUpgraded;
  }
  if (options.History) return RunHistory(options);
  SetReadBackVerification(options.Verify);
  return RunPanels(options);
}
