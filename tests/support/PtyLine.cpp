/*
 * Plays the device's end of a serial line over a pseudo-terminal: the tool opens the slave through
 * a comN link in a temporary folder, and the test reads and writes the master. The environment
 * variable is set last and put back first, so it points at the folder only while the link is
 * there. The master does not block; Read and Write wait with poll instead.
 */
#include "PtyLine.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "serial/TermiosSpeeds.h"

TPtyLine::TPtyLine(int comNumber) {
  char name[256] = {};
  if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  m_slavePath = name;
  termios tio{};
  tcgetattr(m_slave, &tio);
  // Raw mode stops the terminal layer from echoing or translating bytes, which would spoil binary
  // data.
  cfmakeraw(&tio);
  cfsetspeed(&tio, B1200);  // a speed no preset uses: the line's idle state
  tcsetattr(m_slave, TCSANOW, &tio);
  fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);

  char dirTemplate[] = "/tmp/uze-pty-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_dir = dirTemplate;
  std::filesystem::create_symlink(m_slavePath, m_dir / ("com" + std::to_string(comNumber)));

  m_portDir.emplace("UZE_PORT_DIR", m_dir.string());
}

TPtyLine::~TPtyLine() {
  m_portDir.reset();
  std::error_code ignored;
  std::filesystem::remove_all(m_dir, ignored);
  close(m_slave);
  close(m_master);
}

std::vector<uint8_t> TPtyLine::Read(std::size_t count, double timeout) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole call, however many pieces the bytes come in.
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
  std::vector<uint8_t> bytes;
  while (bytes.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) break;
    pollfd pfd{m_master, POLLIN, 0};
    // The cast drops fractions, so with 0.4 ms left the added 1 keeps poll from returning at once
    // and spinning.
    if (poll(&pfd, 1, static_cast<int>(left) + 1) <= 0) continue;
    uint8_t buffer[4096];
    const ssize_t n = read(m_master, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (n > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    if (n < 0 && errno != EAGAIN) {
      // The slave side is between openings of the tool; wait a little instead of spinning.
      poll(nullptr, 0, 1);
    }
  }
  return bytes;
}

std::vector<uint8_t> TPtyLine::Drain(double quiet) {
  std::vector<uint8_t> all;
  for (;;) {
    // Each round has its own time-out, so bytes that keep coming keep this going; the first empty
    // round ends it.
    auto more = Read(4096, quiet);
    if (more.empty()) return all;
    all.insert(all.end(), more.begin(), more.end());
  }
}

void TPtyLine::Write(const std::vector<uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      // The line has no room: wait up to 10 ms for some, then offer the rest again.
      pollfd pfd{m_master, POLLOUT, 0};
      poll(&pfd, 1, 10);
    }
  }
}

uint32_t TPtyLine::Baud() const {
  termios tio{};
  // On Linux the master reports the settings made on the slave; 0 means they could not be read.
  if (tcgetattr(m_master, &tio) != 0) return 0;
  return BaudRateOf(cfgetospeed(&tio));
}
