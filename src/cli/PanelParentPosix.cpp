// Several panels at once on POSIX: a fork per panel, the parent asleep in poll on its children's
// event pipes and the terminal, and waitpid for each child at the end.

#include "cli/PanelParent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/Interrupt.h"
#include "cli/Console.h"

// A SIGHUP of the child's own (a shell passes it on to the whole job) answers "H" for a prompt that
// needs the technician.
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
      answer.assign(1, 'H');  // not = "H": GCC 12 misreads that as an overlapping copy (-Wrestrict)
      return true;
    }
  }
}

std::optional<int> RunAsChild(const TCliOptions&) {
  return std::nullopt;
}

// The children are forks: they take no options of their own.
bool TakeChildOptions(const std::vector<std::string>&, std::size_t&, TCliOptions&) {
  return false;
}

int RunSeveral(const TCliOptions& options) {
  std::vector<TChild> children = ChildrenOf(options);
  std::vector<pid_t> pids(children.size(), -1);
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
    pids[i] = pid;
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
      for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i].Events >= 0) kill(pids[i], SIGINT);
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

  for (const pid_t pid : pids) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return parent.Conclude(children);
}
