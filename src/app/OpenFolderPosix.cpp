// Showing a folder on Linux: xdg-open, found on PATH and started as a process of its own with the
// folder as its one argument; no shell sees the path.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "app/OpenFolder.h"
#include "records/RecordFile.h"

extern char** environ;

namespace fs = std::filesystem;

std::string OpenFolder(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return "not an absolute path: " + folder;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return "cannot create " + folder + ": " + error.message();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: the file manager it starts outlives this program and its terminal. The
  // signals this program catches or ignores are the defaults again there, none blocked.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program = "xdg-open";
  std::string argument = folder;
  char* const arguments[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, program.c_str(), &actions, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return "cannot start xdg-open: " + std::string(std::strerror(spawned));
  // xdg-open may wait for the file manager it starts: reaped aside, the window goes on at once.
  std::thread([child] { waitpid(child, nullptr, 0); }).detach();
  return {};
}

std::string RecordsFolder() {
  return fs::path(DefaultRecordPath()).parent_path().string();
}
