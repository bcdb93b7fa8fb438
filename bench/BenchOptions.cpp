#include "BenchOptions.h"

#include <cstdlib>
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

// "1,2,4,8": panels at once.
bool ParseCounts(const std::string& text, std::vector<int>& counts) {
  counts.clear();
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    double count = 0.0;
    if (!ParseNumber(item, 1, MostPanelsAtOnce, count) || count != static_cast<int>(count)) return false;
    counts.push_back(static_cast<int>(count));
  }
  return !counts.empty();
}

}  // namespace

TOptions DefaultOptions() {
  TOptions options;
#ifdef UZE_BENCH_WINDOWS
  options.Ui = EUi::Windows;
#endif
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
    } else if (arg == "--runs") {
      ok = ParseNumber(value, 1, 100, number);
      options.Runs = static_cast<int>(number);
    } else if (arg == "--erase") {
      ok = ParseNumber(value, 0, 0.9, options.Times.EraseSeconds);
    } else if (arg == "--restart") {
      ok = ParseNumber(value, 0, 20, options.Times.RestartSeconds);
    } else if (arg == "--reply-delay") {
      ok = ParseNumber(value, 0, 0.09, options.Times.ReplyDelaySeconds);
    } else if (arg == "--program") {
      options.Program = value;
    } else if (arg == "--cli") {
      options.Cli = value;
    } else if (arg == "--panels") {
      ok = ParseCounts(value, options.PanelCounts);
    } else if (arg == "--ui") {
      ok = value == "bare" || value == "windows";
      options.Ui = value == "bare" ? EUi::Bare : EUi::Windows;
#ifndef UZE_BENCH_WINDOWS
      if (options.Ui == EUi::Windows) {
        std::fprintf(stderr, "uze-bench: built without Qt; only --ui bare is available\n");
        return EParse::Error;
      }
#endif
    } else if (arg == "--launches") {
      ok = ParseNumber(value, 1, 100, number);
      options.Launches = static_cast<int>(number);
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
               "Whole upgrades against the simulated panel with wire-time emulation, beside the\n"
               "physical limit of the line, on a plain line and through emulated USB adapters; CPU\n"
               "and reaction time of the tool; start-up of the program.\n"
               "\n"
               "  --paths LIST        comma-separated: UZER2 (large boot loader), UZE32 (small boot\n"
               "                      loader), UZET4, UZE7 (service mode); 'all'; 'none' (start-up\n"
               "                      only). Default UZER2,UZE32,UZE7\n"
               "  --lines LIST        the lines each path runs on, comma-separated: 'plain',\n"
               "                      'trace' (the plain line with the trace of the line written),\n"
               "                      and emulated USB adapters by their latency timer in ms (1-255).\n"
               "                      'none': no single upgrades (several panels at once only).\n"
               "                      Default plain,trace,1,16\n"
               "  --runs N            whole upgrades per path and line (default 1)\n"
               "  --erase S           the panel's flash erase time (default 0.2)\n"
               "  --restart S         the panel's restart time (default 1.5)\n"
               "  --reply-delay S     the panel's delay before each answer (default 0)\n"
               "  --program PATH      measure the start-up of this program (needs an X display)\n"
               "  --launches N        launches for the start-up (default 5)\n"
               "  --cli PATH          the terminal program: upgrade the first path on several\n"
               "                      panels at once with it, each in a process of its own\n"
               "  --panels LIST       how many panels at once, comma-separated (default 1,2,4,8)\n"
               "  --ui windows|bare   drive the upgrades from the program's windows (the default\n"
               "                      where the bench is built with Qt; offscreen without a display)\n"
               "                      or from a stand-in that draws nothing\n"
               "  --limits            print the limits of the paths stage by stage and stop\n"
               "  --help              this text\n");
}
