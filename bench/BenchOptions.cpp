#include "BenchOptions.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

constexpr panelmodels::EModel AllPaths[] = {panelmodels::EModel::Large, panelmodels::EModel::Small,
                                            panelmodels::EModel::T4, panelmodels::EModel::Uze7};
// The longest latency timer the drivers accept (ftdi_sio: 255 ms).
constexpr double LongestAdapterMilliseconds = 255;
// Ports COM1 to COM64.
constexpr double MostPanelsAtOnce = 64;

bool ParseNumber(const std::string& text, double low, double high, double& value) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !(v >= low && v <= high)) return false;
  value = v;
  return true;
}

bool ParsePaths(const std::string& text, std::vector<panelmodels::EModel>& paths) {
  paths.clear();
  if (text == "none") return true;
  if (text == "all") {
    paths.assign(std::begin(AllPaths), std::end(AllPaths));
    return true;
  }
  std::stringstream list(text);
  std::string name;
  while (std::getline(list, name, ',')) {
    bool known = false;
    for (panelmodels::EModel path : AllPaths) {
      if (name == PathName(path)) {
        paths.push_back(path);
        known = true;
      }
    }
    if (!known) return false;
  }
  return !paths.empty();
}

// "plain,1,16": the plain line and adapters at 1 and 16 ms.
bool ParseLines(const std::string& text, bool& plain, bool& traced, std::vector<double>& adapters) {
  plain = false;
  traced = false;
  adapters.clear();
  if (text == "none") return true;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    if (item == "plain") {
      plain = true;
      continue;
    }
    if (item == "trace") {
      traced = true;
      continue;
    }
    double milliseconds = 0.0;
    if (!ParseNumber(item, 1, LongestAdapterMilliseconds, milliseconds)) return false;
    adapters.push_back(milliseconds / 1e3);
  }
  return plain || traced || !adapters.empty();
}

// "1,2,4,8,16,32": panels at once; "none".
bool ParseCounts(const std::string& text, std::vector<int>& counts) {
  counts.clear();
  if (text == "none") return true;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    double count = 0.0;
    if (!ParseNumber(item, 1, MostPanelsAtOnce, count) || count != static_cast<int>(count)) return false;
    counts.push_back(static_cast<int>(count));
  }
  return !counts.empty();
}

// "off,on", "off", "on".
bool ParseVerify(const std::string& text, bool& off, bool& on) {
  off = false;
  on = false;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    if (item == "off") {
      off = true;
    } else if (item == "on") {
      on = true;
    } else {
      return false;
    }
  }
  return off || on;
}

// "cli,windows", "cli", "windows", "none".
bool ParsePrograms(const std::string& text, bool& cli, bool& windows) {
  cli = false;
  windows = false;
  if (text == "none") return true;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    if (item == "cli") {
      cli = true;
    } else if (item == "windows") {
      windows = true;
    } else {
      return false;
    }
  }
  return cli || windows;
}

// "busy,burst", "busy", "none".
bool ParseLoads(const std::string& text, std::vector<ELoad>& loads) {
  loads.clear();
  if (text == "none") return true;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    ELoad load = ELoad::None;
    if (!ParseLoad(item, load) || load == ELoad::None) return false;
    loads.push_back(load);
  }
  return !loads.empty();
}

}  // namespace

TOptions DefaultOptions() {
  TOptions options;
  // The bench is <build>/bench/uze-bench; the programs are built beside it.
  std::error_code error;
  const std::filesystem::path build =
      std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path();
  if (!error) {
    options.Programs.PanelSim = (build / "tools/panel-sim/uze-panel-sim").string();
    options.Programs.Cli = (build / "src/uze-upgrade-cli").string();
    options.Programs.Windows = (build / "src/uze-upgrade").string();
  }
  return options;
}

EParse ParseOptions(int argc, char** argv, TOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") return EParse::Help;
    if (arg == "--limits") {
      options.LimitsOnly = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "uze-bench: %s needs a value (or is unknown)\n", arg.c_str());
      return EParse::Error;
    }
    const std::string value = argv[++i];
    double number = 0.0;
    bool ok = true;
    if (arg == "--paths") {
      ok = ParsePaths(value, options.Paths);
    } else if (arg == "--lines") {
      ok = ParseLines(value, options.PlainLine, options.TracedLine, options.Adapters);
    } else if (arg == "--verify") {
      ok = ParseVerify(value, options.VerifyOff, options.VerifyOn);
    } else if (arg == "--load") {
      ok = ParseLoads(value, options.Loads);
    } else if (arg == "--runs") {
      ok = ParseNumber(value, 1, 100, number);
      options.Runs = static_cast<int>(number);
    } else if (arg == "--erase") {
      ok = ParseNumber(value, 0, 0.9, options.Times.EraseSeconds);
    } else if (arg == "--restart") {
      ok = ParseNumber(value, 0, 20, options.Times.RestartSeconds);
    } else if (arg == "--reply-delay") {
      ok = ParseNumber(value, 0, 0.09, options.Times.ReplyDelaySeconds);
    } else if (arg == "--programs") {
      ok = ParsePrograms(value, options.ByCli, options.ByWindows);
    } else if (arg == "--cli") {
      options.Programs.Cli = value;
    } else if (arg == "--windows") {
      options.Programs.Windows = value;
    } else if (arg == "--panel-sim") {
      options.Programs.PanelSim = value;
    } else if (arg == "--panels") {
      ok = ParseCounts(value, options.PanelCounts);
    } else if (arg == "--launches") {
      ok = ParseNumber(value, 1, 100, number);
      options.Launches = static_cast<int>(number);
    } else if (arg == "--history") {
      ok = value == "none" ? (number = 0, true) : ParseNumber(value, 1, 10000000, number);
      options.HistoryAttempts = static_cast<std::size_t>(number);
    } else {
      std::fprintf(stderr, "uze-bench: unknown option %s\n", arg.c_str());
      return EParse::Error;
    }
    if (!ok) {
      std::fprintf(stderr, "uze-bench: bad value for %s: %s\n", arg.c_str(), value.c_str());
      return EParse::Error;
    }
  }
  return EParse::Run;
}

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: uze-bench [options]\n"
               "Whole upgrades by the installed programs, each in its own process, against the\n"
               "simulated panel (uze-panel-sim) in another, with wire time, beside the physical limit\n"
               "of the line: on a plain line and through emulated USB adapters, with the programs' CPU\n"
               "and reaction time; the windowed program's start-up; several panels at once.\n"
               "\n"
               "  --paths LIST        comma-separated: UZER2 (large boot loader), UZE32 (small boot\n"
               "                      loader), UZET4, UZE7 (service mode); 'all' (the default);\n"
               "                      'none' (start-up only)\n"
               "  --lines LIST        the lines each path runs on from the terminal program,\n"
               "                      comma-separated: 'plain', 'trace' (the plain line with the\n"
               "                      trace of the line written), and emulated USB adapters by their\n"
               "                      latency timer in ms (1-255); 'none'. Default plain,1,16. The\n"
               "                      windowed program runs on the plain line only, when it is listed\n"
               "  --verify LIST       the terminal program's runs on the plain line: 'off' (without\n"
               "                      read-back verification), 'on' (with --verify), comma-separated;\n"
               "                      default off,on (the cost of the verification beside its limit)\n"
               "  --load LIST         each path once more on the plain line by each program beside\n"
               "                      a load on the machine, comma-separated: busy (two busy loops\n"
               "                      per core), burst (8 processes of 3 ms of work every 50 ms);\n"
               "                      default none. Judged against the adapter's goal (<= 1.03)\n"
               "  --programs LIST     which programs run the single upgrades: cli, windows (default\n"
               "                      both; the windows need an X display and xdotool), or none\n"
               "  --runs N            whole upgrades per program, path and line (default 1)\n"
               "  --erase S           the panel's flash erase time (default 0.2)\n"
               "  --restart S         the panel's restart time (default 1.5)\n"
               "  --reply-delay S     the panel's delay before each answer (default 0)\n"
               "  --launches N        launches for the windowed program's start-up (default 5; it\n"
               "                      is measured when the windows are, on an X display)\n"
               "  --history N         the History window opened on a record file of N attempts\n"
               "                      (default 100000), or 'none'\n"
               "  --panels LIST       how many panels at once the terminal program upgrades, each in a\n"
               "                      process of its own, comma-separated (default 1,2,4,8,16,32),\n"
               "                      or 'none'; the first path of --paths is upgraded\n"
               "  --cli PATH          the terminal program (default: <build>/src/uze-upgrade-cli)\n"
               "  --windows PATH      the windowed program (default: <build>/src/uze-upgrade)\n"
               "  --panel-sim PATH    the simulated panel (default:\n"
               "                      <build>/tools/panel-sim/uze-panel-sim)\n"
               "  --limits            print the limits of the paths stage by stage and stop\n"
               "  --help              this text\n");
}
