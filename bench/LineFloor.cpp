#include "LineFloor.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

// Closes a descriptor when it goes out of scope.
class TFd {
 public:
  explicit TFd(int fd = -1) : m_fd(fd) {}
  ~TFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return m_fd; }
  int* Out() { return &m_fd; }

 private:
  int m_fd;
};

// Blocks until fd has a byte, then reads it; false on a failure or after a second of silence.
bool AwaitByte(int fd) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, 1000) != 1) return false;
  char byte = 0;
  return ::read(fd, &byte, 1) == 1;
}

}  // namespace

TFloorFigures MeasureLineFloor(int exchanges) {
  TFloorFigures figures;
  TFd master;
  TFd slave;
  termios raw{};
  cfmakeraw(&raw);
  if (::openpty(master.Out(), slave.Out(), nullptr, &raw, nullptr) != 0) {
    figures.Why = "no pseudo-terminal";
    return figures;
  }
  // Both sides block in poll until input arrives, as the panel's and the tool's threads do.
  std::thread tool([&] {
    for (int i = 0; i < exchanges; ++i) {
      if (!AwaitByte(slave.Get())) return;
      const char reply = 'r';
      if (::write(slave.Get(), &reply, 1) != 1) return;
    }
  });
  figures.Turnarounds.reserve(static_cast<std::size_t>(exchanges));
  for (int i = 0; i < exchanges; ++i) {
    // A pause between exchanges, as between the panel's answers, lets both sides go idle.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    const char answer = 'a';
    const auto start = TClock::now();
    if (::write(master.Get(), &answer, 1) != 1 || !AwaitByte(master.Get())) {
      figures.Why = "the echo failed";
      break;
    }
    figures.Turnarounds.push_back(std::chrono::duration<double>(TClock::now() - start).count());
  }
  tool.join();
  figures.Measured = figures.Why.empty();
  return figures;
}
