// A USB adapter that all but stops sending, for a build of the terminal program made for the tests
// only (uze-upgrade-cli-crawling, see tests/CMakeLists.txt): the port's system calls are wrapped at
// link time. Once a write of at least UZE_CRAWL_FROM_BYTES bytes has gone to a terminal, that
// terminal's output queue (TIOCOUTQ) reads as holding those bytes and moving by one byte every
// CrawlSecondsPerByte, far slower than any line, until TCOFLUSH discards them. The bytes themselves
// go on through the pseudo-terminal at once, so the simulated panel receives the whole frame, as it
// would through an adapter that stalls after sending it. When UZE_CRAWL_LOG names a file, the write
// and the discard are appended to it with their CLOCK_MONOTONIC times: "write <count> <seconds>",
// "discard <seconds>".

#include <fcntl.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

extern "C" {
int __real_ioctl(int fd, unsigned long request, ...);
int __real_tcflush(int fd, int queue);
ssize_t __real_write(int fd, const void* bytes, size_t count);
}

namespace {

constexpr double CrawlSecondsPerByte = 0.1;

std::mutex Mutex;
int CrawlingFd = -1;  // the terminal whose queue crawls, once a large write went to it
std::size_t Queued = 0;
double WrittenAt = 0;

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::size_t CrawlFrom() {
  const char* text = std::getenv("UZE_CRAWL_FROM_BYTES");
  return text == nullptr ? 0 : static_cast<std::size_t>(std::strtoul(text, nullptr, 10));
}

void Log(const std::string& line) {
  const char* path = std::getenv("UZE_CRAWL_LOG");
  if (path == nullptr) return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

// The bytes still queued now; the caller holds Mutex.
std::size_t QueuedNow() {
  const auto sent = static_cast<std::size_t>((Now() - WrittenAt) / CrawlSecondsPerByte);
  return sent >= Queued ? 0 : Queued - sent;
}

}  // namespace

extern "C" {

ssize_t __wrap_write(int fd, const void* bytes, size_t count) {
  const ssize_t written = __real_write(fd, bytes, count);
  const std::size_t from = CrawlFrom();
  if (written > 0 && from > 0 && static_cast<std::size_t>(written) >= from && isatty(fd) == 1) {
    std::lock_guard lock(Mutex);
    CrawlingFd = fd;
    Queued = static_cast<std::size_t>(written);
    WrittenAt = Now();
    Log("write " + std::to_string(written) + " " + std::to_string(WrittenAt));
  }
  return written;
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (request == TIOCOUTQ) {
    std::lock_guard lock(Mutex);
    if (fd == CrawlingFd) {
      *static_cast<int*>(argument) = static_cast<int>(QueuedNow());
      return 0;
    }
  }
  return __real_ioctl(fd, request, argument);
}

int __wrap_tcflush(int fd, int queue) {
  {
    std::lock_guard lock(Mutex);
    if (fd == CrawlingFd && (queue == TCOFLUSH || queue == TCIOFLUSH)) {
      if (QueuedNow() > 0) Log("discard " + std::to_string(Now()));
      Queued = 0;
    }
  }
  return __real_tcflush(fd, queue);
}

}  // extern "C"
