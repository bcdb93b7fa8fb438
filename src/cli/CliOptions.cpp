#include "cli/CliOptions.h"

#include <algorithm>
#include <charconv>

#include "firmware/ModelCatalogue.h"
#include "records/RecordFile.h"

namespace {

bool ReadPort(const std::string& text, int32_t& port) {
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, error] = std::from_chars(first, last, port);
  return first != last && error == std::errc() && end == last;
}

// "--name=value" or "--name value" (or "-n value").
bool TakeValue(const std::vector<std::string>& arguments, std::size_t& index, const std::string& argument,
               std::string& value, std::string& error) {
  const auto equals = argument.find('=');
  if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
    value = argument.substr(equals + 1);
    return true;
  }
  if (index + 1 >= arguments.size()) {
    error = "option " + argument + " needs a value";
    return false;
  }
  value = arguments[++index];
  return true;
}

}  // namespace

std::string TCliTarget::Label() const {
  return Device.empty() ? "COM" + std::to_string(Port) : Device;
}

TCliOptions ParseCliOptions(const std::vector<std::string>& arguments) {
  TCliOptions options;
  options.Arguments = arguments;
  for (std::size_t index = 0; index < arguments.size() && options.Error.empty(); ++index) {
    const std::string& argument = arguments[index];
    const std::string name = argument.substr(0, argument.find('='));
    std::string value;
    // A child's own options come first, where the system starts children as programs.
    if (index == 0 && TakeChildOptions(arguments, index, options)) {
      if (!options.Error.empty()) break;
      continue;
    }
    if (argument == "-h" || argument == "--help") {
      options.Help = true;
    } else if (argument == "-V" || argument == "--version") {
      options.Version = true;
    } else if (argument == "--list-ports") {
      options.ListPorts = true;
    } else if (argument == "--history") {
      options.History = true;
    } else if (argument == "--json") {
      options.HistoryJson = true;
    } else if (name == "--export") {
      // A format and a file: "--export csv FILE" or "--export=csv FILE".
      if (!TakeValue(arguments, index, argument, value, options.Error)) break;
      if (value != "csv" && value != "jsonl") {
        options.Error = "--export writes csv or jsonl, not \"" + value + "\"";
        break;
      }
      options.ExportFormat = value;
      // A word that looks like an option is not taken for the file ("./-x.csv" names such a file).
      if (index + 1 >= arguments.size() ||
          (arguments[index + 1] != "-" && arguments[index + 1].rfind('-', 0) == 0)) {
        options.Error = "option --export needs a file after its format (- for standard output)";
        break;
      }
      options.ExportPath = arguments[++index];
      if (options.ExportPath.empty()) {
        options.Error = "option --export needs a file after its format (- for standard output)";
        break;
      }
    } else if (name == "--trace") {
      if (!TakeValue(arguments, index, argument, value, options.Error)) break;
      if (value.empty()) {
        options.Error = "option --trace needs a file name";
        break;
      }
      options.TracePath = value;
    } else if (argument == "-y" || argument == "--yes") {
      options.Yes = true;
    } else if (argument == "--verify") {
      options.Verify = true;
    } else if (name == "--recover") {
      // The model only as --recover=MODEL: a word after --recover would be taken for one.
      options.Recover = true;
      if (argument.size() > name.size()) {
        // Read case-insensitively and kept as the catalogue spells it.
        const TRecoveryModel model = CheckRecoveryModel(argument.substr(name.size() + 1));
        options.RecoverModel = model.Model;
        if (!model.Problem.empty()) options.Error = "--recover: " + model.Problem;
      }
    } else if (argument == "-p" || name == "--port") {
      if (!TakeValue(arguments, index, argument, value, options.Error)) break;
      // A list: "1,2,3".
      std::size_t from = 0;
      for (;;) {
        const std::size_t comma = value.find(',', from);
        const std::string item =
            value.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        int32_t port = 0;
        if (!ReadPort(item, port) || port < 1 || port > 64) {
          options.Error = "not a COM port number from 1 to 64: \"" + item + "\"";
          break;
        }
        options.Targets.push_back({port, {}});
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    } else if (argument == "-d" || name == "--device") {
      if (!TakeValue(arguments, index, argument, value, options.Error)) break;
      if (value.empty()) {
        options.Error = "option --device needs a device path";
        break;
      }
      options.Targets.push_back({0, value});
    } else if (name == "--record") {
      if (!TakeValue(arguments, index, argument, value, options.Error)) break;
      if (value.empty()) {
        options.Error = "option --record needs a file name";
        break;
      }
      options.RecordFiles.push_back(value);
    } else if (!argument.empty() && argument[0] == '-') {
      options.Error = "unknown option " + argument;
    } else {
      options.Error = "unexpected argument \"" + argument + "\"";
    }
  }
  if (options.Error.empty() && options.HistoryJson && !options.History)
    options.Error = "option --json goes with --history";
  if (options.Error.empty() && !options.ExportFormat.empty() && !options.History)
    options.Error = "option --export goes with --history";
  if (options.Error.empty() && options.History) {
    if (!options.Targets.empty()) options.Error = "--history reaches no panel: give no --port or --device";
    if (options.HistoryJson && !options.ExportFormat.empty())
      options.Error = "--history prints --json or writes --export, not both";
  }
  if (!options.Error.empty() || options.Help || options.Version || options.ListPorts || options.History)
    return options;
  if (options.Targets.empty()) {
    options.Error = "no panel given: name its port with --port N or --device PATH";
  }
  for (std::size_t i = 0; i < options.Targets.size() && options.Error.empty(); ++i) {
    if (std::find(options.Targets.begin(), options.Targets.begin() + static_cast<std::ptrdiff_t>(i),
                  options.Targets[i]) != options.Targets.begin() + static_cast<std::ptrdiff_t>(i)) {
      options.Error = options.Targets[i].Label() + " is given twice";
    }
  }
  if (options.Error.empty() && options.ChildIndex >= static_cast<int>(options.Targets.size()))
    options.Error = "no panel " + std::to_string(options.ChildIndex) + " on the command line";
  return options;
}

// --help's exit codes: every outcome's, with the bad command line's and the mixed outcomes'.
static std::string ExitCodesText() {
  struct TLine {
    int Code;
    std::string Help;
  };
  std::vector<TLine> lines = {
      {ExitUsage, "bad command line"},
      {ExitMixedOutcomes, "several panels ended in different ways (see each port's line)"}};
  for (const TOutcomeFacts& facts : OutcomeTable) lines.push_back({facts.ExitCode, facts.Help});
  std::sort(lines.begin(), lines.end(), [](const TLine& a, const TLine& b) { return a.Code < b.Code; });
  std::string text = "Exit codes:\n";
  for (const TLine& line : lines) {
    std::string code = std::to_string(line.Code);
    code.resize(5, ' ');
    std::string help;
    for (const char c : line.Help) help += c == '\n' ? std::string("\n       ") : std::string(1, c);
    text += "  " + code + help + "\n";
  }
  return text;
}

std::string CliUsage() {
  return std::string("Usage: ") + CliProgramName + " [options] --port N | --device PATH ...\n" +
         R"(
Upgrades the firmware of UZE Unit panels over RS-232 from a terminal, with the same procedures,
prompts and reports as the windowed program (uze-upgrade).

Options:
  -p, --port N[,N...]   the panel's COM port number, 1 to 64 (see "COM port numbers" in the
                        README); may be given several times or as a list
  -d, --device PATH     the panel's serial device by its path (e.g. /dev/serial/by-id/...);
                        may be given several times
  -y, --yes             answer every prompt at once (a bench fixture, a simulated panel)
      --verify          after the last write, read every written region back and compare
                        it byte for byte (adds read frames; see docs/user/verification.md)
      --recover[=MODEL] recover a boot-loader panel whose upgrade stopped during the flash
                        download and that no longer answers: no identification, the jumper
                        step and the whole download as for an upgrade of MODEL (the model as
                        the record shows it, e.g. UZER2); without MODEL, the model of the
                        last unfinished attempt recorded for the port (see
                        docs/user/recovery.md)
      --record FILE     also append the attempt's lines to FILE; with --history, read FILE,
                        or every *.jsonl file of a folder; may be given several times
      --trace FILE      write a trace of the line (every byte each way, line settings, modem
                        lines, the failure shown) to FILE, for support; with several panels
                        one file per port, FILE.COMn; UZE_TRACE names the file when this
                        option is not given
      --history         list the attempts recorded, newest first (--json: as JSON for scripts);
                        several files are merged, each attempt once
      --export FMT FILE with --history: write the attempts to FILE (- for standard output)
                        as csv (a spreadsheet) or jsonl (a database), newest first
      --list-ports      list the COM numbers that name a serial port now, with the device,
                        its stable name, the adapter and whether this user can open it
  -h, --help            this text
  -V, --version         the program's version

Several panels are upgraded at once, each in its own process, with one progress line each; the
prompts name their port and each Enter answers the oldest one waiting.

A lost terminal (SIGHUP, a dropped SSH session) does not stop a run: it goes on while it needs
nobody and ends at the first prompt that needs the technician's hands (the jumpers; with --yes
there is none). Output that cannot be written any more is dropped.

)" + RecordPlaceText() +
         "\n" + ExitCodesText();
}

int ExitCodeOf(EUpgradeOutcome outcome) {
  return FactsOf(outcome).ExitCode;
}

const char* OutcomeWords(EUpgradeOutcome outcome) {
  return FactsOf(outcome).Words;
}
