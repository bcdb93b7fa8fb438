#include "cli/PanelRuns.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>

#include "app/Interrupt.h"
#include "app/LineTrace.h"
#include "cli/Console.h"
#include "cli/PanelParent.h"
#include "firmware/ModelCatalogue.h"
#include "hooks/AppHooks.h"
#include "records/DeviceInfo.h"
#include "records/History.h"
#include "records/RecordFile.h"
#include "serial/PortNames.h"
#include "serial/Ports.h"
#include "serial/SComm.h"
#include "upgrade/InfoNotice.h"
#include "upgrade/Recovery.h"
#include "upgrade/Upgrade.h"

namespace {

// Starts the trace of the line for one panel's run; false when none is asked for or it cannot be
// written (said once; the upgrade goes on without it).
bool StartTrace(const TCliTarget& target, const TCliOptions& options, TRunView& view) {
  std::string path = options.TracePath;
  if (path.empty()) {
    const char* variable = std::getenv(LineTraceVariable);
    if (variable != nullptr) path = variable;
  }
  if (path.empty()) return false;
  if (options.Targets.size() > 1) {
    std::string label = target.Label();
    for (char& character : label) {
      if (character == '/') character = '_';
    }
    path += "." + label;
  }
  std::string error;
  if (StartLineTrace(path, error)) return true;
  view.Warning("no trace of the line: " + error);
  return false;
}

// The history that --recover and --history read: the --record file when one is given.
std::string HistoryFile(const TCliOptions& options) {
  return options.RecordFiles.empty() ? DefaultRecordPath() : options.RecordFiles.front();
}

}  // namespace

std::optional<TRecoveryRequest> ResolveRecovery(const TCliTarget& target, const TCliOptions& options,
                                                std::string& why, std::string* described) {
  if (!options.RecoverModel.empty()) return TRecoveryRequest{options.RecoverModel, {}};
  const THistory history = ReadHistory(HistoryFile(options));
  TAttemptPlace place;
  std::string device = target.Device;
  if (target.Device.empty()) {
    place.Com = target.Port;
    device = ComDevicePath(target.Port);
  } else {
    place.Device = target.Device;
  }
  // The adapter that the port leads to now, and this computer: what the records must match.
  const TDeviceInfo now = DescribeDevice(device);
  place.RealPath = now.RealPath;
  place.ById = now.ById;
  place.Identity = now.Identity;
  place.Host = HostName();
  const TRecoveryVouch vouch = VouchForRecovery(history, place);
  if (!vouch.Attempt) {
    why = target.Label() + ": " + vouch.Refusal + " in " + HistoryFile(options) +
          "; give the model: --recover=MODEL (e.g. --recover=UZER2)";
    return std::nullopt;
  }
  const TAttempt& attempt = *vouch.Attempt;
  const TRecoveryModel model = CheckRecoveryModel(attempt.Model);
  if (!model.Problem.empty()) {
    why = target.Label() + ": the last unfinished attempt recorded (" + MinuteText(attempt.Start) +
          ") was on a " + attempt.Model + ": " + model.Problem;
    return std::nullopt;
  }
  if (described != nullptr) {
    *described = "the unfinished attempt " + attempt.Attempt + " (" + MinuteText(attempt.Start) + ", a " +
                 attempt.Model + ") " + WhereItStopped(attempt);
  }
  return TRecoveryRequest{model.Model, attempt.Attempt};
}

namespace {

// A small model's family is confirmed by the technician before anything reaches the panel: at the
// prompt, or by --yes when the model came from a record of this computer. False when it was not.
bool FamilyConfirmed(const TCliTarget& target, const TRecoveryRequest& request, const TCliOptions& options) {
  const TRecoveryModel model = CheckRecoveryModel(request.Model);
  if (!model.NeedsFamilyConfirmation) return true;
  const std::string question = TerminalText(SmallFamilyQuestion(model.Model)) + "\n";
  if (options.Yes && !request.FromAttempt.empty()) {
    WriteAll(STDOUT_FILENO,
             question + target.Label() + ": --yes: the record of this computer names the model\n");
    return true;
  }
  WriteAll(STDOUT_FILENO, question + target.Label() + ": recover it with " + KindFirmwareWords(model.Kind) +
                              "? Type yes to go on: ");
  if (IsTerminal(STDIN_FILENO)) DiscardTypedAhead(STDIN_FILENO);
  std::string answer;
  if (!ReadAnswerLine(STDIN_FILENO, &answer)) answer.clear();
  for (char& c : answer) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (answer == "yes" || answer == "y") return true;
  WriteAll(STDERR_FILENO,
           target.Label() + ": not recovered: the small models' firmware was not confirmed" +
               (options.Yes ? " (--yes does not confirm a model typed on the command line)" : "") + "\n");
  return false;
}

}  // namespace

TPanelResult RunPanel(const TCliTarget& target, const TCliOptions& options, TRunView& view) {
  // A recovery's model, before anything is set up: RunPanels has looked before any run, so none is
  // found here only when the records changed since.
  std::optional<TRecoveryRequest> recovery;
  if (options.Recover) {
    std::string why;
    recovery = ResolveRecovery(target, options, why);
    if (!recovery) return {EUpgradeOutcome::NoReport, why};
  }

  // A device given by its path is named as COM1 of this process.
  const int32_t port = target.Device.empty() ? target.Port : 1;
  if (!target.Device.empty()) NameComDevice(port, target.Device);

  // The trace, when asked for, sits under the interruption and sees every call that reaches the port.
  const bool tracing = StartTrace(target, options, view);
  TInterruptiblePlatform platform(DefaultSerialPlatform());
  ResetPanelComm(&platform);
  SetNoticeHandler(
      [&view](const std::string& caption, const std::string& text, int32_t) { view.Prompt(caption, text); });
  SetMessagePump(&ThrowIfInterrupted);
  SetSleepHook(&InterruptibleSleep);

  TRecordTargets targets{{DefaultRecordPath()},
                         [&view](const std::string& message) { view.Warning(message); }};
  targets.Files.insert(targets.Files.end(), options.RecordFiles.begin(), options.RecordFiles.end());

  TCliUi ui(view, std::to_string(port));
  TPanelResult result;
  std::function<void(TUpgradeUi&)> run = tracing ? &RunUpgradeWithTrace : &RunUpgrade;
  if (recovery) {
    run = [model = recovery->Model](TUpgradeUi& ui) {
      RunWithTrace(
          ui, [&model](TUpgradeUi& traced) { RunRecovery(traced, model); }, "recovery");
    };
  }
  try {
    const TUpgradeRecord record = RunRecordedUpgrade(
        ui, CliProgramName, target.Device.empty() ? std::optional<int32_t>(port) : std::nullopt, run, targets,
        recovery);
    result = {record.Outcome, record.Failure ? record.Failure->Text : std::string()};
  } catch (const std::exception& error) {
    // Recorded as "error" with this text, the port closed: the run ends here with its own code.
    result = {EUpgradeOutcome::Error, error.what()};
  } catch (...) {
    result = {EUpgradeOutcome::Error, "an exception that is not a std::exception"};
  }
  ResetPanelComm(nullptr);
  if (tracing) StopLineTrace();
  SetNoticeHandler(nullptr);
  SetMessagePump(nullptr);
  SetSleepHook(nullptr);
  return result;
}

std::string ResultLine(const TCliTarget& target, const TPanelResult& result) {
  std::string line = target.Label() + ": " + OutcomeWords(result.Outcome);
  // One line per port: a report of several lines (the read-back's) joins them with spaces.
  std::string failure = result.FailureText;
  std::replace(failure.begin(), failure.end(), '\r', ' ');
  if (!failure.empty()) line += ": " + failure;
  return line;
}

int RunPanels(const TCliOptions& options) {
  // SIGHUP: the terminal is gone, the runs go on while they need nobody.
  InstallInterruptHandlers(EHangUp::LosesTerminal);
  // On Windows a child for one panel of several is this program started again.
  if (const std::optional<int> exitCode = RunAsChild(options)) return *exitCode;
  // The general information of the window's "Info...", with its words, once per program run and
  // before anything reaches a panel: printed, not a prompt.
  if (options.Recover) {
    // Every port's model is known before anything reaches a panel.
    std::string problems;
    for (const TCliTarget& target : options.Targets) {
      std::string why;
      std::string described;
      const std::optional<TRecoveryRequest> request = ResolveRecovery(target, options, why, &described);
      if (!request) {
        problems += why + "\n";
      } else if (options.RecoverModel.empty()) {
        WriteAll(STDOUT_FILENO, target.Label() + ": recovering a " + request->Model +
                                    " panel, the model of " + described + "\n");
      }
    }
    if (!problems.empty()) {
      WriteAll(STDERR_FILENO, problems);
      return ExitUsage;
    }
    // Then the small models' family, confirmed once per port before any run begins.
    for (const TCliTarget& target : options.Targets) {
      std::string why;
      const std::optional<TRecoveryRequest> request = ResolveRecovery(target, options, why);
      if (request && !FamilyConfirmed(target, *request, options)) return ExitUsage;
    }
  }
  WriteAll(STDOUT_FILENO, std::string(InfoNoticeCaption) + "\n" + TerminalText(InfoNotice));
  if (options.Targets.size() > 1) return RunSeveral(options);
  TPanelResult result;
  {
    TTerminalView view(options.Yes);
    result = RunPanel(options.Targets.front(), options, view);
  }
  WriteAll(STDOUT_FILENO, ResultLine(options.Targets.front(), result) + "\n");
  return ExitCodeOf(result.Outcome);
}
