// A shared library for LD_PRELOAD that makes the file system's sync slow or failing: fsync and
// fdatasync wait UZE_SLOW_SYNC_MS milliseconds (unset, empty or not a number: no wait) before they
// do their work, as on a loaded SD card or a network share; with UZE_FAILED_SYNC_ERRNO set to an
// error number they then fail with it instead, as a storage that has gone away does. Built for the
// tests only.

#include <dlfcn.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace {

using TSync = int (*)(int);

// A positive number from the environment; 0 when unset, empty or not one.
long PositiveNumber(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return (*end == '\0' && value > 0) ? value : 0;
}

long DelayMs() {
  static const long delay = PositiveNumber("UZE_SLOW_SYNC_MS");
  return delay;
}

void Delay() {
  timespec wait{DelayMs() / 1000, (DelayMs() % 1000) * 1000000L};
  // The whole delay, whatever signal comes meanwhile.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

int Forward(const char* name, int fd) {
  const int saved = errno;
  Delay();
  if (const long failure = PositiveNumber("UZE_FAILED_SYNC_ERRNO"); failure != 0) {
    errno = static_cast<int>(failure);
    return -1;
  }
  errno = saved;
  const auto real = reinterpret_cast<TSync>(dlsym(RTLD_NEXT, name));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd);
}

}  // namespace

extern "C" int fdatasync(int fd) {
  return Forward("fdatasync", fd);
}

extern "C" int fsync(int fd) {
  return Forward("fsync", fd);
}
