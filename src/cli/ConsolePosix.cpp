// The terminal program's console on POSIX: file descriptors, termios for the terminal's state and
// its input, TIOCGWINSZ for its width.

#include "cli/Console.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "app/Interrupt.h"

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

void DiscardTypedAhead(int fd) {
  tcflush(fd, TCIFLUSH);
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool ReadAnswerLine(int fd, std::string* text) {
  for (;;) {
    ThrowIfInterrupted();
    char byte = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 1 && (byte == '\n' || byte == '\r')) return true;
    if (n == 1 && text != nullptr) text->push_back(byte);
    if (n == 0) {
      errno = 0;
      return false;
    }
    if (n < 0 && errno != EINTR) return false;
    // A signal: SIGHUP says the terminal is gone, even while it still lets the read wait.
    if (n < 0 && TerminalLost()) return false;
  }
}

bool TerminalGone(int fd) {
  if (errno == EIO) return true;
  termios settings{};
  return tcgetattr(fd, &settings) != 0 && errno == EIO;
}

int TerminalWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

struct TQuietInput::TSaved {
  termios Settings{};
};

TQuietInput::TQuietInput() {
  termios saved{};
  if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0) m_saved = std::make_unique<TSaved>(TSaved{saved});
}

TQuietInput::~TQuietInput() {
  if (m_saved) tcsetattr(STDIN_FILENO, TCSANOW, &m_saved->Settings);
}
