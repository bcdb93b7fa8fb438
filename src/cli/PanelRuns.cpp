#include "cli/PanelRuns.h"

#include <unistd.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>
#include <vector>

#include "app/Interrupt.h"
#include "app/LineTrace.h"
#include "hooks/AppHooks.h"
#include "records/RecordFile.h"
#include "serial/PortNames.h"
#include "serial/Ports.h"
#include "serial/SComm.h"
#include "upgrade/InfoNotice.h"
#include "upgrade/Upgrade.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <windows.h>
#endif

namespace {

// --- The link from a child to its parent: one event per line, fields separated by tabs ---
//   S text                 a new status text
//   G percent              the gauge's percentage
//   N caption text wait    a modal window; wait 1: the child waits for a line on its answer pipe
//   W text                 a warning of the program
//   D outcome failure      the run has ended
// and from the parent to a child, one line per prompt that waits: an empty line for Enter, "H" when
// the terminal is gone and the prompt needs the technician (the child's run ends there).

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

#ifndef _WIN32
// The parent's answer to one prompt: "" for Enter, "H" when the terminal is gone. False when the
// parent has closed the pipe. A SIGHUP of the child's own (a shell passes it on to the whole job)
// answers "H" for a prompt that needs the technician.
bool ReadParentAnswer(int fd, bool needsTechnician, std::string& answer) {
  answer.clear();
  for (;;) {
    ThrowIfInterrupted();
    char byte = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) {
      if (byte == '\n') return true;
      answer.push_back(byte);
    } else if (n == 0 || errno != EINTR) {
      return false;
    } else if (needsTechnician && TerminalLost()) {
      answer = "H";
      return true;
    }
  }
}
#endif

class TChildView final : public TRunView {
 public:
  TChildView(int events, int answers, bool yes) : m_events(events), m_answers(answers), m_yes(yes) {}
  void Status(const std::string& text) override { WriteAll(m_events, "S\t" + Escape(text) + "\n"); }
  void Percent(int percent) override { WriteAll(m_events, "G\t" + std::to_string(percent) + "\n"); }
  void Prompt(const std::string& caption, const std::string& text) override {
    const bool needsTechnician = !m_yes && NeedsTheTechnician(caption, text);
    if (needsTechnician && TerminalLost()) throw TRunAbandoned{TerminalLostNote(text)};
    WriteAll(m_events, "N\t" + Escape(caption) + "\t" + Escape(text) + "\t" + (m_yes ? "0" : "1") + "\n");
    if (m_yes) return;
#ifdef _WIN32
    // Without a parent to answer, nobody can: the run is abandoned.
    if (!ReadAnswerLine(m_answers)) throw TRunAbandoned{};
#else
    std::string answer;
    // Without a parent to answer, nobody can: the run is abandoned.
    if (!ReadParentAnswer(m_answers, needsTechnician, answer)) throw TRunAbandoned{};
    if (answer == "H") throw TRunAbandoned{TerminalLostNote(text)};
#endif
  }
  void Warning(const std::string& text) override {
    WriteAll(m_events, "W\t" + Escape(text) + "\n");
  }

 private:
  int m_events;
  int m_answers;
  bool m_yes;
};

struct TChild {
  TCliTarget Target;
#ifdef _WIN32
  HANDLE Process = nullptr;
#else
  pid_t Pid = -1;
#endif
  int Events = -1;
  int Answers = -1;
  std::string Pending;  // input not yet ended by a line feed
  std::string Status;
  int Percent = 0;
  bool PromptNeedsTechnician = false;  // the prompt it waits at, if any
  bool Reported = false;
  TPanelResult Result;
};

// What the parent shows: a block of progress lines at the bottom of a terminal with the messages
// scrolling above it, or plain lines.
class TBoard {
 public:
  TBoard(std::vector<TChild>& children) : m_children(children), m_tty(IsTerminal(STDOUT_FILENO)) {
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
// once and does not move the block; Ctrl-C still raises SIGINT (on Windows, the console's Ctrl-C
// event).
class TQuietInput {
 public:
  TQuietInput() {
#ifdef _WIN32
    m_input = GetStdHandle(STD_INPUT_HANDLE);
    if (!GetConsoleMode(m_input, &m_saved)) return;
    m_active =
        SetConsoleMode(m_input, m_saved & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) != 0;
#else
    if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
    termios quiet = m_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    m_active = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
#endif
  }
  ~TQuietInput() {
#ifdef _WIN32
    if (m_active) SetConsoleMode(m_input, m_saved);
#else
    if (m_active) tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
#endif
  }
  TQuietInput(const TQuietInput&) = delete;
  TQuietInput& operator=(const TQuietInput&) = delete;

 private:
#ifdef _WIN32
  HANDLE m_input = nullptr;
  DWORD m_saved = 0;
#else
  termios m_saved{};
#endif
  bool m_active = false;
};

int CombinedExitCode(const std::vector<TChild>& children, bool interrupted) {
  if (interrupted) return ExitInterrupted;
  std::set<int> codes;
  for (const auto& child : children) codes.insert(ExitCodeOf(child.Result.Outcome));
  return codes.size() == 1 ? *codes.begin() : ExitMixedOutcomes;
}

// One panel's run in a child process: its view writes events to the parent and waits for the
// parent's answers; the exit code is the outcome's.
int RunChild(const TCliTarget& target, const TCliOptions& options, int events, int answers) {
  TChildView view(events, answers, options.Yes);
  const TPanelResult result = RunPanel(target, options, view);
  WriteAll(events,
           std::string("D\t") + OutcomeName(result.Outcome) + "\t" + Escape(result.FailureText) + "\n");
  return ExitCodeOf(result.Outcome);
}

EUpgradeOutcome OutcomeFromName(const std::string& name) {
  for (auto outcome :
       {EUpgradeOutcome::Upgraded, EUpgradeOutcome::PortNotOpened, EUpgradeOutcome::PanelNotIdentified,
        EUpgradeOutcome::TransferFailed, EUpgradeOutcome::ConfigurationFailed,
        EUpgradeOutcome::PanelDidNotComeBack, EUpgradeOutcome::Interrupted, EUpgradeOutcome::Error}) {
    if (name == OutcomeName(outcome)) return outcome;
  }
  return EUpgradeOutcome::NoReport;
}

// The parent's side of several runs: what it does with what the technician types and with what each
// child reports, whichever way the system hands these over.
// One child, not yet started, for each panel of the options.
std::vector<TChild> ChildrenOf(const TCliOptions& options) {
  std::vector<TChild> children;
  for (const auto& target : options.Targets) {
    TChild child;
    child.Target = target;
    children.push_back(child);
  }
  return children;
}

class TParent {
 public:
  explicit TParent(std::vector<TChild>& children) : m_board(children) { m_board.Changed(); }

  bool InputOpen() const { return m_inputOpen; }
  bool Lost() const { return m_terminalLost; }

  // Enter answers the oldest prompt; with none waiting it is dropped, so that a key pressed early
  // never answers a later prompt.
  void Input(const char* bytes, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      if ((bytes[k] == '\n' || bytes[k] == '\r') && !m_waiting.empty()) {
        Answer(*m_waiting.front());
        m_waiting.pop_front();
        UpdateWaiting();
      }
    }
  }

  void InputClosed() {
    m_inputOpen = false;
    if (!m_waiting.empty()) {
      m_board.Message(*m_waiting.front(),
                      "standard input is closed: every prompt is answered at once from here on");
    }
    for (TChild* child : m_waiting) Answer(*child);
    m_waiting.clear();
    UpdateWaiting();
  }

  // The terminal is gone (SIGHUP, or its input hung up): nobody reads the board or answers any
  // more. The runs go on; a prompt that needs the technician ends its run, a report is answered at
  // once.
  void TerminalLost() {
    if (m_terminalLost) return;
    m_terminalLost = true;
    m_inputOpen = false;
    for (TChild* child : m_waiting) Answer(*child);
    m_waiting.clear();
  }

  // The child's link has ended (its descriptors are closed by the caller).
  void Ended(TChild& child) {
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), &child), m_waiting.end());
    UpdateWaiting();
  }

  void Events(TChild& child, const char* bytes, std::size_t count) {
    child.Pending.append(bytes, count);
    for (std::size_t end; (end = child.Pending.find('\n')) != std::string::npos;) {
      const std::vector<std::string> fields = Fields(child.Pending.substr(0, end));
      child.Pending.erase(0, end + 1);
      const std::string& kind = fields[0];
      if (kind == "S" && fields.size() >= 2) {
        child.Status = fields[1];
        if (IsTerminal(STDOUT_FILENO)) {
          m_board.Changed();
        } else if (!child.Status.empty()) {
          m_board.Message(child, child.Status);
        }
      } else if (kind == "G" && fields.size() >= 2) {
        child.Percent = std::atoi(fields[1].c_str());
        m_board.Changed();
      } else if (kind == "N" && fields.size() >= 4) {
        m_board.Message(child, fields[1].empty() ? fields[2] : fields[1] + "\r" + fields[2]);
        child.PromptNeedsTechnician = NeedsTheTechnician(fields[1], fields[2]);
        if (fields[3] == "1") {
          if (m_terminalLost) {
            Answer(child);
          } else if (m_inputOpen) {
            m_waiting.push_back(&child);
            UpdateWaiting();
          } else {
            if (!m_inputNoted)
              m_board.Message(child, "standard input is closed: every prompt is answered at once");
            m_inputNoted = true;
            Answer(child);
          }
        }
      } else if (kind == "W" && fields.size() >= 2) {
        if (m_warned.insert(fields[1]).second) {
          WriteAll(STDERR_FILENO,
                   std::string(CliProgramName) + ": " + child.Target.Label() + ": " + fields[1] + "\n");
        }
      } else if (kind == "D" && fields.size() >= 3) {
        child.Reported = true;
        child.Result = {OutcomeFromName(fields[1]), fields[2]};
      }
    }
  }

  // Every child has been waited for: the closing lines and the exit code.
  int Conclude(std::vector<TChild>& children) {
    for (auto& child : children) {
      if (!child.Reported) {
        child.Result.Outcome = Interrupted() ? EUpgradeOutcome::Interrupted : EUpgradeOutcome::NoReport;
      }
    }
    m_board.Finish();
    std::string summary;
    for (const auto& child : children) summary += ResultLine(child.Target, child.Result) + "\n";
    WriteAll(STDOUT_FILENO, summary);
    return CombinedExitCode(children, Interrupted());
  }

 private:
  void UpdateWaiting() {
    m_board.SetWaiting(m_waiting.size(), m_waiting.empty() ? nullptr : m_waiting.front());
  }
  void Answer(TChild& child) const {
    if (child.Answers < 0) return;
    WriteAll(child.Answers, m_terminalLost && child.PromptNeedsTechnician ? "H\n" : "\n");
  }

  TBoard m_board;
  std::deque<TChild*> m_waiting;  // prompts in the order they appeared
  std::set<std::string> m_warned;
  bool m_inputOpen = true;
  bool m_inputNoted = false;    // the closed input has been mentioned
  bool m_terminalLost = false;  // nobody reads or answers any more
};

#ifdef _WIN32

// What the reading threads hand to the parent's thread, in the order it came.
struct TLinkEvent {
  enum EKind { Input, InputClosed, ChildEvents, ChildEnded } Kind;
  TChild* Child = nullptr;
  std::string Bytes;
};

struct TLinkQueue {
  std::mutex Mutex;
  std::condition_variable Ready;
  std::deque<TLinkEvent> Events;

  void Push(TLinkEvent event) {
    {
      std::lock_guard lock(Mutex);
      Events.push_back(std::move(event));
    }
    Ready.notify_one();
  }
};

// Reads handle until its end, handing each piece to the queue; then the end.
void ReadInto(HANDLE handle, TChild* child, TLinkEvent::EKind piece, TLinkEvent::EKind end,
              const std::shared_ptr<TLinkQueue>& queue) {
  char bytes[4096];
  DWORD got = 0;
  while (ReadFile(handle, bytes, sizeof bytes, &got, nullptr) && got > 0)
    queue->Push({piece, child, std::string(bytes, got)});
  queue->Push({end, child, {}});
}

// "argument" as the C library of the child splits its command line back into arguments.
std::string QuotedArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// Starts this program again for panel index, its standard input and output the ends of two pipes
// and its standard error this one's; stop, set, interrupts it. Only those four handles are
// inheritable while it starts.
bool StartChild(TChild& child, std::size_t index, const TCliOptions& options, HANDLE stop) {
  char program[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  if (length == 0 || length >= sizeof program) return false;
  std::string commandLine = QuotedArgument(program) + " --panel-child " + std::to_string(index) +
                            " --panel-stop " + std::to_string(reinterpret_cast<uintptr_t>(stop));
  for (const std::string& argument : options.Arguments) commandLine += " " + QuotedArgument(argument);

  HANDLE eventsRead = nullptr, eventsWrite = nullptr, answersRead = nullptr, answersWrite = nullptr;
  if (!CreatePipe(&eventsRead, &eventsWrite, nullptr, 0)) return false;
  if (!CreatePipe(&answersRead, &answersWrite, nullptr, 0)) {
    CloseHandle(eventsRead);
    CloseHandle(eventsWrite);
    return false;
  }
  HANDLE errors = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &errors, 0, TRUE,
                  DUPLICATE_SAME_ACCESS);
  SetHandleInformation(eventsWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(answersRead, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(stop, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = answersRead;
  startup.hStdOutput = eventsWrite;
  startup.hStdError = errors;
  PROCESS_INFORMATION started{};
  const bool done = CreateProcessA(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                   &startup, &started) != 0;
  SetHandleInformation(stop, HANDLE_FLAG_INHERIT, 0);
  CloseHandle(eventsWrite);
  CloseHandle(answersRead);
  if (errors != nullptr) CloseHandle(errors);
  if (!done) {
    CloseHandle(eventsRead);
    CloseHandle(answersWrite);
    return false;
  }
  CloseHandle(started.hThread);
  child.Process = started.hProcess;
  child.Events = _open_osfhandle(reinterpret_cast<intptr_t>(eventsRead), _O_RDONLY | _O_BINARY);
  child.Answers = _open_osfhandle(reinterpret_cast<intptr_t>(answersWrite), _O_WRONLY | _O_BINARY);
  return true;
}

// Several panels on Windows: one child process per panel (this program with --panel-child), a
// thread per pipe that blocks in its reads, and this thread asleep on their queue.
int RunSeveral(const TCliOptions& options) {
  std::vector<TChild> children = ChildrenOf(options);
  std::fflush(nullptr);
  // Set when this process is interrupted: the children stop too, also when the Ctrl-C did not come
  // from the console they share (the console's reaches every one of them by itself).
  const HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (stop == nullptr || !StartChild(children[i], i, options, stop)) {
      WriteAll(STDERR_FILENO, std::string(CliProgramName) + ": cannot start the run for " +
                                  children[i].Target.Label() + " (error " + std::to_string(GetLastError()) +
                                  ")\n");
      for (auto& started : children) {
        if (started.Process == nullptr) continue;
        TerminateProcess(started.Process, ExitNoReport);
        CloseHandle(started.Process);
        _close(started.Events);
        _close(started.Answers);
      }
      if (stop != nullptr) CloseHandle(stop);
      return ExitNoReport;
    }
  }

  const auto queue = std::make_shared<TLinkQueue>();
  SetInterruptWaker([queue] {
    std::lock_guard lock(queue->Mutex);
    queue->Ready.notify_all();
  });
  std::vector<std::thread> readers;
  for (auto& child : children) {
    readers.emplace_back(ReadInto, reinterpret_cast<HANDLE>(_get_osfhandle(child.Events)), &child,
                         TLinkEvent::ChildEvents, TLinkEvent::ChildEnded, queue);
  }
  // Standard input is read by a thread of its own that may stay blocked to the end of the program:
  // it shares nothing but the queue.
  std::thread(ReadInto, GetStdHandle(STD_INPUT_HANDLE), nullptr, TLinkEvent::Input, TLinkEvent::InputClosed,
              queue)
      .detach();

  TQuietInput quietInput;
  TParent parent(children);
  std::size_t running = children.size();
  bool forwarded = false;
  while (running > 0) {
    TLinkEvent event;
    {
      std::unique_lock lock(queue->Mutex);
      queue->Ready.wait(lock, [&] { return !queue->Events.empty() || (Interrupted() && !forwarded); });
      if (Interrupted() && !forwarded) {
        // Every child stops at its next safe point; one waiting for an answer is also released by
        // the end of its answer pipe.
        forwarded = true;
        SetEvent(stop);
        for (auto& child : children) {
          if (child.Answers >= 0) _close(child.Answers);
          child.Answers = -1;
        }
        continue;
      }
      event = std::move(queue->Events.front());
      queue->Events.pop_front();
    }
    const bool readInput = parent.InputOpen() && !Interrupted();
    switch (event.Kind) {
      case TLinkEvent::Input:
        if (readInput) parent.Input(event.Bytes.data(), event.Bytes.size());
        break;
      case TLinkEvent::InputClosed:
        if (readInput) parent.InputClosed();
        break;
      case TLinkEvent::ChildEvents:
        parent.Events(*event.Child, event.Bytes.data(), event.Bytes.size());
        break;
      case TLinkEvent::ChildEnded:
        _close(event.Child->Events);
        if (event.Child->Answers >= 0) _close(event.Child->Answers);
        event.Child->Events = -1;
        event.Child->Answers = -1;
        parent.Ended(*event.Child);
        --running;
        break;
    }
  }
  SetInterruptWaker(nullptr);
  CloseHandle(stop);
  for (auto& reader : readers) reader.join();
  for (auto& child : children) {
    WaitForSingleObject(child.Process, INFINITE);
    CloseHandle(child.Process);
  }
  return parent.Conclude(children);
}

#else

int RunSeveral(const TCliOptions& options) {
  std::vector<TChild> children = ChildrenOf(options);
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
      _exit(RunChild(children[i].Target, options, events[1], answers[0]));
    }
    close(events[1]);
    close(answers[0]);
    children[i].Pid = pid;
    children[i].Events = events[0];
    children[i].Answers = answers[1];
  }

  TQuietInput quietInput;
  TParent parent(children);
  bool forwarded = false;
  for (;;) {
    if (Interrupted() && !forwarded) {
      // The terminal's Ctrl-C reaches every child by itself; a signal sent to this process alone
      // is passed on.
      forwarded = true;
      for (const auto& child : children) {
        if (child.Events >= 0) kill(child.Pid, SIGINT);
      }
    }
    if (TerminalLost()) parent.TerminalLost();
    std::vector<pollfd> fds;
    std::vector<TChild*> owners;
    for (auto& child : children) {
      if (child.Events < 0) continue;
      fds.push_back({child.Events, POLLIN, 0});
      owners.push_back(&child);
    }
    if (fds.empty()) break;
    const bool readInput = parent.InputOpen() && !Interrupted();
    if (readInput) fds.push_back({STDIN_FILENO, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (readInput && fds.back().revents != 0) {
      char bytes[256];
      const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
      if (n == 0) errno = 0;
      if (n <= 0 && !(n < 0 && errno == EINTR)) {
        if (TerminalLost() || TerminalGone(STDIN_FILENO)) {
          parent.TerminalLost();
        } else {
          parent.InputClosed();
        }
      }
      if (n > 0) parent.Input(bytes, static_cast<std::size_t>(n));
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
        parent.Ended(child);
        continue;
      }
      parent.Events(child, bytes, static_cast<std::size_t>(n));
    }
  }

  for (auto& child : children) {
    int status = 0;
    while (waitpid(child.Pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return parent.Conclude(children);
}

#endif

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
  TPanelResult result;
  try {
    const TUpgradeRecord record = RunRecordedUpgrade(
        ui, CliProgramName, target.Device.empty() ? std::optional<int32_t>(port) : std::nullopt,
        tracing ? &RunUpgradeWithTrace : &RunUpgrade, targets);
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
  if (!result.FailureText.empty()) line += ": " + TerminalText(result.FailureText);
  return line;
}

int RunPanels(const TCliOptions& options) {
  // SIGHUP: the terminal is gone, the runs go on while they need nobody.
  InstallInterruptHandlers(EHangUp::LosesTerminal);
#ifdef _WIN32
  if (options.ChildIndex >= 0) {
    if (options.StopEvent != 0) InterruptOnEvent(reinterpret_cast<void*>(options.StopEvent));
    return RunChild(options.Targets[static_cast<std::size_t>(options.ChildIndex)], options, STDOUT_FILENO,
                    STDIN_FILENO);
  }
#endif
  // The general information of the window's "Info...", with its words, once per program run and
  // before anything reaches a panel: printed, not a prompt.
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
