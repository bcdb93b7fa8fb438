/*
 * Sorts the command line into the program's own options and those left for Qt, and supplies the
 * version and help texts. ParseProgramOptions walks the arguments once, filling a TProgramOptions;
 * what Qt should see is copied to Remaining, and the first bad argument ends the walk with an
 * Error action. Rules that depend on several arguments, and the environment's trace file, are
 * settled after the walk.
 */
#include "app/Options.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/BuildText.h"
#include "upgrade/ToolVersion.h"

namespace {

// Qt's own options, as Qt reads them with one dash or two; those in the first list take a value.
constexpr std::array<std::string_view, 14> QtOptionsWithValue = {"platform",        "platformpluginpath",
                                                                 "platformtheme",   "plugin",
                                                                 "style",           "stylesheet",
                                                                 "session",         "display",
                                                                 "geometry",        "title",
                                                                 "qwindowgeometry", "qwindowicon",
                                                                 "qwindowtitle",    "name"};
// These stand alone: the argument after one of them is judged by itself, not taken as its value.
constexpr std::array<std::string_view, 6> QtFlags = {"reverse", "nograb",      "dograb",
                                                     "sync",    "widgetcount", "qmljsdebugger"};

// "platform" for "-platform", "--platform" and "--platform=x"; "" for what is no option.
std::string_view OptionName(std::string_view argument) {
  // "--platform=x" loses two dashes and is cut at "=", giving "platform"; "-platform" loses one
  // and has no "=", so the rest is kept whole. A lone "-" or "--" yields "" and is later reported
  // as an unexpected argument.
  if (argument.size() < 2 || argument[0] != '-') return {};
  argument.remove_prefix(argument[1] == '-' ? 2 : 1);
  return argument.substr(0, argument.find('='));
}

template <std::size_t N>
bool IsOneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

TProgramOptions ParseProgramOptions(const std::vector<std::string>& arguments, const char* traceEnvironment) {
  TProgramOptions options;
  // The program's name stays first, as in an argv, and the loop below therefore starts at 1. An
  // empty list skips both.
  if (!arguments.empty()) options.Remaining.push_back(arguments[0]);
  bool traceGiven = false;
  bool historyGiven = false;
  // Returns a copy of the options with whatever was gathered so far. An error replaces any action
  // already chosen, so "--help --bogus" ends as an error, not as help.
  const auto fail = [&](std::string error) {
    options.Action = EProgramAction::Error;
    options.Error = std::move(error);
    return options;
  };
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.Action = EProgramAction::Help;
    } else if (argument == "--version") {
      // The actions have a rank: help beats version, and version beats the port list and the
      // history, whatever their order. Between those last two the first one given stays, because
      // each is set only while the action is still Windows.
      if (options.Action != EProgramAction::Help) options.Action = EProgramAction::Version;
    } else if (argument == "--list-ports") {
      if (options.Action == EProgramAction::Windows) options.Action = EProgramAction::ListPorts;
    } else if (argument == "--verify") {
      options.Verify = true;
    } else if (argument == "--history") {
      if (options.Action == EProgramAction::Windows) options.Action = EProgramAction::History;
      // Kept apart from Action, since a stronger action may hide the history: "--version --history
      // --record f" is still accepted.
      historyGiven = true;
    } else if (argument == "--record" || argument.rfind("--record=", 0) == 0) {
      std::string path;
      if (argument == "--record") {
        if (i + 1 >= arguments.size()) return fail("--record needs a file or folder");
        // The next argument is consumed as the path whatever it looks like, and the loop does not
        // judge it again.
        path = arguments[++i];
      } else {
        // 9 is the length of "--record=", so "--record=a.jsonl" leaves "a.jsonl".
        path = argument.substr(9);
      }
      // Reached by "--record=" and by an empty separate argument alike.
      if (path.empty()) return fail("--record needs a file or folder");
      options.RecordFiles.push_back(path);
    } else if (argument == "--trace" || argument.rfind("--trace=", 0) == 0) {
      std::string path;
      if (argument == "--trace") {
        if (i + 1 >= arguments.size()) return fail("--trace needs a file name");
        path = arguments[++i];
      } else {
        path = argument.substr(8);
      }
      if (path.empty()) return fail("--trace needs a file name");
      // A repeated --trace replaces the earlier path, whereas each --record adds one to the list.
      options.TracePath = path;
      traceGiven = true;
    } else if (const std::string_view name = OptionName(argument); !name.empty()) {
      if (IsOneOf(name, QtOptionsWithValue)) {
        options.Remaining.push_back(argument);
        // A value written separately must travel with its option: for "-platform xcb" both go to
        // Remaining, and "xcb" is not rejected as an unexpected argument. With "=" the value is
        // already inside, and an option at the very end is passed on alone.
        if (argument.find('=') == std::string::npos && i + 1 < arguments.size()) {
          options.Remaining.push_back(arguments[++i]);
        }
      } else if (IsOneOf(name, QtFlags)) {
        options.Remaining.push_back(argument);
      } else {
        return fail("unknown option " + argument);
      }
    } else {
      return fail("unexpected argument " + argument + " (the COM number is typed into the window)");
    }
  }
  // Checked only after the loop, so --record may come before --history.
  if (!options.RecordFiles.empty() && !historyGiven) return fail("--record is read with --history only");
  // The variable counts only when no --trace was given; a null or empty one is the same as unset.
  if (!traceGiven && traceEnvironment != nullptr && *traceEnvironment != '\0') {
    options.TracePath = traceEnvironment;
  }
  return options;
}

// The version alone, used by VersionText and noted by StartLineTrace when a trace begins.
std::string ProgramVersion() {
  return ToolVersion();
}

std::string ProgramBuild() {
  return BuildText;
}

std::string VersionText() {
  return "UZE Unit Firmware Upgrade " + ProgramVersion() + "\n";
}

// The option list is plain text that nothing ties to ParseProgramOptions, so a change to one needs
// the same change in the other. The Qt options that are passed through are not listed here.
std::string HelpText(const std::string& programName) {
  return "Usage: " + programName +
         " [OPTION]...\n"
         "Upgrades the firmware of a UZE Unit alarm control panel over a serial cable: type the COM\n"
         "port number into the window and press the start arrow (or Enter).\n"
         "\n"
         "Options:\n"
         "  --list-ports    list the COM numbers that name a serial port now, with each port's\n"
         "                  device, stable name, adapter and whether you can open it; then exit\n"
         "  --trace FILE    write a trace of the serial line to FILE: every byte each way with its\n"
         "                  time, each change of speed, parity and modem lines, each open and close,\n"
         "                  and the texts the tool showed; send it to support after a failure\n"
         "  --verify        after the last write of each upgrade, read every written region back\n"
         "                  and compare it byte for byte (adds read frames; a difference ends\n"
         "                  the run with its region and address); on for this start whatever\n"
         "                  the window's \"Verify after upgrade\" (its context menu) keeps\n"
         "  --history       open the History window alone: every attempt recorded, newest first,\n"
         "                  sortable and filtered, each attempt's record, and its export\n"
         "  --record FILE   with --history, read FILE, or every *.jsonl file of a folder, instead of\n"
         "                  the user's record file; may be given several times\n"
         "  --help          show this help and exit\n"
         "  --version       show the version and exit\n"
         "\n"
         "Environment:\n"
         "  UZE_TRACE       a file for the trace, as --trace (the option wins)\n"
         "  UZE_PORT_DIR    COM n is UZE_PORT_DIR/comN (a device or a link to one) instead of the\n"
         "                  n-th serial port present (/dev/ttyUSB*, /dev/ttyACM*, onboard /dev/ttyS*)\n"
         "\n"
         "The \"Com:\" field's tooltip tells what the number names now and why a port cannot be opened.\n";
}
