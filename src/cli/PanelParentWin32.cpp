// Several panels at once on Windows: the program started again per panel (CreateProcess, with
// --panel-child), talking to this one over two pipes and stopped by an event this one sets when it
// is interrupted; a thread per pipe blocks in its reads and this thread sleeps on their queue.

#include "cli/PanelParent.h"

#include <fcntl.h>
#include <io.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "app/Interrupt.h"
#include "cli/Console.h"

#include <windows.h>

namespace {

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
// inheritable while it starts. process: the child's process, once started.
bool StartChild(TChild& child, HANDLE& process, std::size_t index, const TCliOptions& options, HANDLE stop) {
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
  process = started.hProcess;
  child.Events = _open_osfhandle(reinterpret_cast<intptr_t>(eventsRead), _O_RDONLY | _O_BINARY);
  child.Answers = _open_osfhandle(reinterpret_cast<intptr_t>(answersWrite), _O_WRONLY | _O_BINARY);
  return true;
}

}  // namespace

// The parent never answers "H" on Windows: its terminal cannot be lost there.
bool ReadParentAnswer(int fd, bool, std::string& answer) {
  answer.clear();
  return ReadAnswerLine(fd);
}

bool TakeChildOptions(const std::vector<std::string>& arguments, std::size_t& index, TCliOptions& options) {
  if (arguments[index] != "--panel-child") return false;
  const auto number = [](const std::string& text, auto& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
  };
  int32_t child = -1;
  if (index + 1 >= arguments.size() || !number(arguments[index + 1], child) || child < 0) {
    options.Error = "option --panel-child needs a panel's index";
    return true;
  }
  options.ChildIndex = child;
  std::size_t taken = 2;
  if (index + 3 < arguments.size() && arguments[index + 2] == "--panel-stop") {
    if (!number(arguments[index + 3], options.StopEvent) || options.StopEvent == 0) {
      options.Error = "option --panel-stop needs an event's handle";
      return true;
    }
    taken = 4;
  }
  const auto first = options.Arguments.begin() + static_cast<std::ptrdiff_t>(index);
  options.Arguments.erase(first, first + static_cast<std::ptrdiff_t>(taken));
  index += taken - 1;
  return true;
}

std::optional<int> RunAsChild(const TCliOptions& options) {
  if (options.ChildIndex < 0) return std::nullopt;
  if (options.StopEvent != 0) InterruptOnEvent(reinterpret_cast<void*>(options.StopEvent));
  return RunChild(options.Targets[static_cast<std::size_t>(options.ChildIndex)], options, STDOUT_FILENO,
                  STDIN_FILENO);
}

// Several panels on Windows: one child process per panel (this program with --panel-child), a
// thread per pipe that blocks in its reads, and this thread asleep on their queue.
int RunSeveral(const TCliOptions& options) {
  std::vector<TChild> children = ChildrenOf(options);
  std::vector<HANDLE> processes(children.size(), nullptr);
  std::fflush(nullptr);
  // Set when this process is interrupted: the children stop too, also when the Ctrl-C did not come
  // from the console they share (the console's reaches every one of them by itself).
  const HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (stop == nullptr || !StartChild(children[i], processes[i], i, options, stop)) {
      WriteAll(STDERR_FILENO, std::string(CliProgramName) + ": cannot start the run for " +
                                  children[i].Target.Label() + " (error " + std::to_string(GetLastError()) +
                                  ")\n");
      for (std::size_t k = 0; k < children.size(); ++k) {
        if (processes[k] == nullptr) continue;
        TerminateProcess(processes[k], ExitNoReport);
        CloseHandle(processes[k]);
        _close(children[k].Events);
        _close(children[k].Answers);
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
  for (const HANDLE process : processes) {
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
  }
  return parent.Conclude(children);
}
