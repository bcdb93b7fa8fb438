#include "records/RecordFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string ErrnoText(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// Closes a descriptor when it goes out of scope.
class TFile {
 public:
  explicit TFile(int fd) : m_fd(fd) {}
  ~TFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Tries for the lock every 10 ms until seconds have passed on the monotonic clock: the bound holds
// however long each try and pause take on a busy machine.
bool LockWithin(int fd, double seconds) {
  const double deadline = MonotonicSeconds() + seconds;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const double left = deadline - MonotonicSeconds();
    if (left <= 0) break;
    const double pause = std::min(left, 0.01);
    const timespec wait{0, static_cast<long>(pause * 1e9)};
    nanosleep(&wait, nullptr);
  }
  errno = EWOULDBLOCK;
  return false;
}

}  // namespace

std::string DefaultRecordPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  fs::path base;
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    base = fs::path(home) / ".local" / "state";
  } else {
    return {};
  }
  return (base / RecordFolderName / RecordFileName).string();
}

std::string RecordPlaceText() {
  return "Every attempt appends a JSON line to $XDG_STATE_HOME/uze-upgrade/upgrades.jsonl\n"
         "(~/.local/state/uze-upgrade/upgrades.jsonl when XDG_STATE_HOME is not set) when it\n"
         "starts, and its record when it ends.\n";
}

std::string AppendRecordLine(const std::string& path, const std::string& line, double lockSeconds,
                             bool* written) {
  if (written != nullptr) *written = false;
  if (path.empty()) return "no record file (neither XDG_STATE_HOME nor HOME is set)";
  std::error_code error;
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, error);
  if (error) return "cannot create " + parent.string() + ": " + error.message();

  // Read as well: the last byte tells whether an earlier line was left unfinished. Non-blocking:
  // a path that names a FIFO or a device neither holds the open nor a write that it cannot take.
  TFile file(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
  if (file.Get() < 0) return ErrnoText("cannot open", errno);
  if (!LockWithin(file.Get(), lockSeconds)) return ErrnoText("cannot lock", errno);

  struct stat status {};
  if (fstat(file.Get(), &status) != 0) return ErrnoText("cannot stat", errno);
  std::string text;
  text.reserve(line.size() + 2);
  if (status.st_size > 0) {
    char last = '\n';
    if (pread(file.Get(), &last, 1, status.st_size - 1) == 1 && last != '\n') text.push_back('\n');
  }
  text += line;
  text.push_back('\n');

  const ssize_t wrote = ::write(file.Get(), text.data(), text.size());
  if (wrote != static_cast<ssize_t>(text.size())) {
    const int cause = wrote < 0 ? errno : ENOSPC;
    // Still under the lock: nobody has appended after the part written.
    if (wrote > 0 && ftruncate(file.Get(), status.st_size) != 0) {
      return ErrnoText("written in part and not cut back", cause);
    }
    return ErrnoText("cannot write", cause);
  }
  // The lock keeps lines whole and the end-of-line check true; the sync needs no one kept out. Let
  // go first, so that the writers of many panels wait for each other's writes only, never for a
  // slow storage's syncs, which would make their waits grow with the panels times the storage's pace.
  flock(file.Get(), LOCK_UN);
  if (written != nullptr) *written = true;
  // EINVAL: a FIFO or a device in the file's place, which has nothing to sync.
  if (fdatasync(file.Get()) != 0 && errno != EINVAL) return ErrnoText("cannot sync", errno);
  return {};
}
