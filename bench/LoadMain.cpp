// uze-load: the bench's load (Load.h) on its own, beside a command or until it is stopped; how the
// tests that keep real time are tried on a busy machine (scripts/load.sh).
//
//   uze-load busy [--per-core N] [-- COMMAND...]
//   uze-load burst [--period-ms P] [--processes N] [--work-ms W] [-- COMMAND...]
//
// With a command: runs it beside the load and exits with its status. Without: runs until SIGTERM
// or SIGINT.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Load.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: uze-load busy [--per-core N] [-- COMMAND...]\n"
               "       uze-load burst [--period-ms P] [--processes N] [--work-ms W] [-- COMMAND...]\n");
  return 2;
}

volatile sig_atomic_t Stopped = 0;
void OnStop(int) {
  Stopped = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  TLoadPlan plan;
  if (!ParseLoad(argv[1], plan.Kind)) return Usage();
  int at = 2;
  for (; at < argc; ++at) {
    const std::string option = argv[at];
    if (option == "--") {
      ++at;
      break;
    }
    if (at + 1 >= argc) return Usage();
    const long value = std::strtol(argv[++at], nullptr, 10);
    if (value <= 0) return Usage();
    if (option == "--per-core")
      plan.BusyPerCore = static_cast<int>(value);
    else if (option == "--period-ms")
      plan.BurstPeriod = std::chrono::milliseconds(value);
    else if (option == "--processes")
      plan.BurstProcesses = static_cast<int>(value);
    else if (option == "--work-ms")
      plan.BurstWork = std::chrono::milliseconds(value);
    else
      return Usage();
  }
  std::fprintf(stderr, "uze-load: %s\n", LoadText(plan).c_str());

  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  const TLoad load(plan);
  if (at >= argc) {
    while (Stopped == 0) pause();
    return 0;
  }
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[at], argv + at);
    std::fprintf(stderr, "uze-load: cannot run %s: %s\n", argv[at], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (Stopped != 0) kill(child, SIGTERM);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
