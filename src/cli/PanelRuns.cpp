#include "cli/PanelRuns.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>
#include <vector>

#include "app/AppHooks.h"
#include "app/LineTrace.h"
#include "cli/Interrupt.h"
#include "records/RecordFile.h"
#include "serial/PortNames.h"
#include "serial/Ports.h"
#include "serial/SComm.h"
#include "upgrade/Upgrade.h"

namespace {

// --- The link from a child to its parent: one event per line, fields separated by tabs ---
//   S text                 a new status text
//   G percent              the gauge's percentage
//   N caption text wait    a modal window; wait 1: the child waits for a line on its answer pipe
//   W text                 a warning of the program
//   D outcome failure      the run has ended

std::string Escape(const std::string& text) {
  std::string result;
  for (char c : text) {
    switch (c) {
      case '\\':
        result += "\\\\";
        break;
      case '\t':
        result += "\\t";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\r':
        result += "\\r";
        break;
      default:
        result.push_back(c);
    }
  }
  return result;
}

std::string Unescape(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      result.push_back(text[i]);
      continue;
    }
    const char next = text[++i];
    result.push_back(next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next);
  }
  return result;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', from);
    fields.push_back(Unescape(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from)));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

class TChildView final : public TRunView {
 public:
  TChildView(int events, int answers, bool yes) : m_events(events), m_answers(answers), m_yes(yes) {}
  void Status(const std::string& text) override { WriteAll(m_events, "S\t" + Escape(text) + "\n"); }
  void Percent(int percent) override { WriteAll(m_events, "G\t" + std::to_string(percent) + "\n"); }
  void Prompt(const std::string& caption, const std::string& text) override {
    WriteAll(m_events, "N\t" + Escape(caption) + "\t" + Escape(text) + "\t" + (m_yes ? "0" : "1") + "\n");
    // Without a parent to answer, nobody can: the run is abandoned.
    if (!m_yes && !ReadAnswerLine(m_answers)) throw TRunAbandoned{};
  }
  void Warning(const std::string& text) override { WriteAll(m_events, "W\t" + Escape(text) + "\n"); }

 private:
  int m_events;
  int m_answers;
  bool m_yes;
};

struct TChild {
  TCliTarget Target;
  pid_t Pid = -1;
  int Events = -1;
  int Answers = -1;
  std::string Pending;  // input not yet ended by a line feed
  std::string Status;
  int Percent = 0;
  bool Reported = false;
  TPanelResult Result;
};

// What the parent shows: a block of progress lines at the bottom of a terminal with the messages
// scrolling above it, or plain lines.
class TBoard {
 public:
  TBoard(std::vector<TChild>& children) : m_children(children), m_tty(isatty(STDOUT_FILENO) == 1) {
    for (const auto& child : children) m_labelWidth = std::max(m_labelWidth, child.Target.Label().size());
  }

  void Message(const TChild& child, const std::string& text) {
    std::string lines;
    std::size_t from = 0;
    const std::string shown = TerminalText(text);
    for (;;) {
      const std::size_t end = shown.find('\n', from);
      lines += child.Target.Label() + ": " +
               shown.substr(from, end == std::string::npos ? std::string::npos : end - from) + "\n";
      if (end == std::string::npos) break;
      from = end + 1;
    }
    if (m_tty) {
      Redraw(lines);
    } else {
      WriteAll(STDOUT_FILENO, lines);
    }
  }

  void Changed() {
    if (m_tty) Redraw({});
  }

  void Finish() {
    if (m_tty) Redraw({}, false);
  }

  void SetWaiting(std::size_t waiting, const TChild* first) {
    m_waiting = waiting;
    m_firstWaiting = first;
    if (m_tty) {
      Redraw({});
    } else if (first != nullptr) {
      WriteAll(STDOUT_FILENO, first->Target.Label() + ": Press Enter to continue...\n");
    }
  }

 private:
  // Clears the block, writes above (lines already ended) and draws the block again below it.
  void Redraw(const std::string& above, bool withBlock = true) {
    std::string out = "\r";
    if (m_drawn > 0) out += "\x1b[" + std::to_string(m_drawn) + "A";
    out += "\x1b[J" + above;
    m_drawn = 0;
    if (withBlock) {
      const int width = TerminalWidth(STDOUT_FILENO);
      for (const auto& child : m_children) {
        std::string label = child.Target.Label();
        label.resize(m_labelWidth, ' ');
        out += ProgressLine(label, child.Percent, child.Status, width) + "\n";
        ++m_drawn;
      }
      if (m_firstWaiting != nullptr) {
        out += "Press Enter to continue on " + m_firstWaiting->Target.Label() +
               (m_waiting > 1 ? " (" + std::to_string(m_waiting) + " waiting)" : std::string()) + "\n";
        ++m_drawn;
      }
    }
    WriteAll(STDOUT_FILENO, out);
  }

  std::vector<TChild>& m_children;
  bool m_tty;
  std::size_t m_labelWidth = 0;
  int m_drawn = 0;
  std::size_t m_waiting = 0;
  const TChild* m_firstWaiting = nullptr;
};

// Standard input without echo and line editing while the board runs, so that an Enter answers at
// once and does not move the block; Ctrl-C still raises SIGINT.
class TQuietInput {
 public:
  TQuietInput() {
    if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
    termios quiet = m_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    m_active = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  ~TQuietInput() {
    if (m_active) tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
  }
  TQuietInput(const TQuietInput&) = delete;
  TQuietInput& operator=(const TQuietInput&) = delete;

 private:
  termios m_saved{};
  bool m_active = false;
};

int CombinedExitCode(const std::vector<TChild>& children, bool interrupted) {
  if (interrupted) return ExitInterrupted;
  std::set<int> codes;
  for (const auto& child : children) codes.insert(ExitCodeOf(child.Result.Outcome));
  return codes.size() == 1 ? *codes.begin() : ExitMixedOutcomes;
}

[[noreturn]] void RunChild(const TChild& child, const TCliOptions& options, int events, int answers) {
  int code = ExitNoReport;
  {
    TChildView view(events, answers, options.Yes);
    const TPanelResult result = RunPanel(child.Target, options, view);
    WriteAll(events,
             std::string("D\t") + OutcomeName(result.Outcome) + "\t" + Escape(result.FailureText) + "\n");
    code = ExitCodeOf(result.Outcome);
  }
  _exit(code);
}

EUpgradeOutcome OutcomeFromName(const std::string& name) {
  for (auto outcome :
       {EUpgradeOutcome::Upgraded, EUpgradeOutcome::PortNotOpened, EUpgradeOutcome::PanelNotIdentified,
        EUpgradeOutcome::TransferFailed, EUpgradeOutcome::ConfigurationFailed,
        EUpgradeOutcome::PanelDidNotComeBack, EUpgradeOutcome::Interrupted}) {
    if (name == OutcomeName(outcome)) return outcome;
  }
  return EUpgradeOutcome::NoReport;
}

int RunSeveral(const TCliOptions& options) {
  std::vector<TChild> children;
  for (const auto& target : options.Targets) {
    TChild child;
    child.Target = target;
    children.push_back(child);
  }
  std::fflush(nullptr);
  for (std::size_t i = 0; i < children.size(); ++i) {
    int events[2];
    int answers[2];
    if (pipe2(events, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
      std::perror(CliProgramName);
      return ExitNoReport;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror(CliProgramName);
      return ExitNoReport;
    }
    if (pid == 0) {
      close(events[0]);
      close(answers[1]);
      for (std::size_t k = 0; k < i; ++k) {
        close(children[k].Events);
        close(children[k].Answers);
      }
      RunChild(children[i], options, events[1], answers[0]);
    }
    close(events[1]);
    close(answers[0]);
    children[i].Pid = pid;
    children[i].Events = events[0];
    children[i].Answers = answers[1];
  }

  TQuietInput quietInput;
  TBoard board(children);
  board.Changed();
  std::deque<TChild*> waiting;  // prompts in the order they appeared
  std::set<std::string> warned;
  bool inputOpen = true;
  bool inputNoted = false;  // the closed input has been mentioned
  bool forwarded = false;
  const auto updateWaiting = [&] {
    board.SetWaiting(waiting.size(), waiting.empty() ? nullptr : waiting.front());
  };
  const auto answer = [&](TChild& child) { WriteAll(child.Answers, "\n"); };

  for (;;) {
    if (Interrupted() && !forwarded) {
      // The terminal's Ctrl-C reaches every child by itself; a signal sent to this process alone
      // is passed on.
      forwarded = true;
      for (const auto& child : children) {
        if (child.Events >= 0) kill(child.Pid, SIGINT);
      }
    }
    std::vector<pollfd> fds;
    std::vector<TChild*> owners;
    for (auto& child : children) {
      if (child.Events < 0) continue;
      fds.push_back({child.Events, POLLIN, 0});
      owners.push_back(&child);
    }
    if (fds.empty()) break;
    const bool readInput = inputOpen && !Interrupted();
    if (readInput) fds.push_back({STDIN_FILENO, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (readInput && fds.back().revents != 0) {
      char bytes[256];
      const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
      if (n <= 0 && !(n < 0 && errno == EINTR)) {
        inputOpen = false;
        if (!waiting.empty()) {
          board.Message(*waiting.front(),
                        "standard input is closed: every prompt is answered at once from here on");
        }
        for (TChild* child : waiting) answer(*child);
        waiting.clear();
        updateWaiting();
      }
      for (ssize_t k = 0; k < n; ++k) {
        // Enter answers the oldest prompt; with none waiting it is dropped, so that a key pressed
        // early never answers a later prompt.
        if ((bytes[k] == '\n' || bytes[k] == '\r') && !waiting.empty()) {
          answer(*waiting.front());
          waiting.pop_front();
          updateWaiting();
        }
      }
    }
    for (std::size_t k = 0; k < owners.size(); ++k) {
      if (fds[k].revents == 0) continue;
      TChild& child = *owners[k];
      char bytes[4096];
      const ssize_t n = read(child.Events, bytes, sizeof bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(child.Events);
        close(child.Answers);
        child.Events = -1;
        waiting.erase(std::remove(waiting.begin(), waiting.end(), &child), waiting.end());
        updateWaiting();
        continue;
      }
      child.Pending.append(bytes, static_cast<std::size_t>(n));
      for (std::size_t end; (end = child.Pending.find('\n')) != std::string::npos;) {
        const std::vector<std::string> fields = Fields(child.Pending.substr(0, end));
        child.Pending.erase(0, end + 1);
        const std::string& kind = fields[0];
        if (kind == "S" && fields.size() >= 2) {
          child.Status = fields[1];
          if (isatty(STDOUT_FILENO) == 1) {
            board.Changed();
          } else if (!child.Status.empty()) {
            board.Message(child, child.Status);
          }
        } else if (kind == "G" && fields.size() >= 2) {
          child.Percent = std::atoi(fields[1].c_str());
          board.Changed();
        } else if (kind == "N" && fields.size() >= 4) {
          board.Message(child, fields[1].empty() ? fields[2] : fields[1] + "\r" + fields[2]);
          if (fields[3] == "1") {
            if (inputOpen) {
              waiting.push_back(&child);
              updateWaiting();
            } else {
              if (!inputNoted)
                board.Message(child, "standard input is closed: every prompt is answered at once");
              inputNoted = true;
              answer(child);
            }
          }
        } else if (kind == "W" && fields.size() >= 2) {
          if (warned.insert(fields[1]).second) {
            WriteAll(STDERR_FILENO,
                     std::string(CliProgramName) + ": " + child.Target.Label() + ": " + fields[1] + "\n");
          }
        } else if (kind == "D" && fields.size() >= 3) {
          child.Reported = true;
          child.Result = {OutcomeFromName(fields[1]), fields[2]};
        }
      }
    }
  }

  for (auto& child : children) {
    int status = 0;
    while (waitpid(child.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!child.Reported) {
      child.Result.Outcome = Interrupted() ? EUpgradeOutcome::Interrupted : EUpgradeOutcome::NoReport;
    }
  }
  board.Finish();
  std::string summary;
  for (const auto& child : children) summary += ResultLine(child.Target, child.Result) + "\n";
  WriteAll(STDOUT_FILENO, summary);
  return CombinedExitCode(children, Interrupted());
}

}  // namespace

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

}  // namespace

TPanelResult RunPanel(const TCliTarget& target, const TCliOptions& options, TRunView& view) {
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
  const TUpgradeRecord record = RunRecordedUpgrade(
      ui, CliProgramName, target.Device.empty() ? std::optional<int32_t>(port) : std::nullopt,
      tracing ? &RunUpgradeWithTrace : &RunUpgrade, targets);
  ResetPanelComm(nullptr);
  if (tracing) StopLineTrace();
  SetNoticeHandler(nullptr);
  SetMessagePump(nullptr);
  SetSleepHook(nullptr);
  return {record.Outcome, record.Failure ? record.Failure->Text : std::string()};
}

std::string ResultLine(const TCliTarget& target, const TPanelResult& result) {
  std::string line = target.Label() + ": " + OutcomeWords(result.Outcome);
  if (!result.FailureText.empty()) line += ": " + TerminalText(result.FailureText);
  return line;
}

int RunPanels(const TCliOptions& options) {
  InstallInterruptHandlers();
  if (options.Targets.size() > 1) return RunSeveral(options);
  TPanelResult result;
  {
    TTerminalView view(options.Yes);
    result = RunPanel(options.Targets.front(), options, view);
  }
  WriteAll(STDOUT_FILENO, ResultLine(options.Targets.front(), result) + "\n");
  return ExitCodeOf(result.Outcome);
}
