// The terminal program's console on Windows. The descriptors are the C library's; their system
// handles are written and read directly, so that no line end is translated and a Ctrl-C can cut a
// read short.

#include "cli/Console.h"

#include <io.h>
#include <unistd.h>

#include "app/Interrupt.h"

#include <windows.h>

namespace {

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

bool WriteAll(int fd, const std::string& text) {
  const HANDLE handle = HandleOf(fd);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr) ||
        written == 0)
      return false;
    done += written;
  }
  return true;
}

bool ReadAnswerLine(int fd, std::string* text) {
  const HANDLE handle = HandleOf(fd);
  for (;;) {
    ThrowIfInterrupted();
    char byte = 0;
    bool ended = false;
    // The console ends a line with CR LF: the line feed ends it, so that no half of an Enter is
    // left to answer the next prompt.
    if (ReadUnlessInterrupted(handle, byte, ended)) {
      if (byte == '\n') return true;
      if (text != nullptr && byte != '\r') text->push_back(byte);
    } else if (ended) {
      return false;
    }
  }
}

int TerminalWidth(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(HandleOf(fd), &info) && info.srWindow.Right > info.srWindow.Left)
    return info.srWindow.Right - info.srWindow.Left + 1;
  return 80;
}

// A console counts as a terminal; for output, only one that takes the cursor sequences the
// progress line uses (Windows 10 on), which are turned on here.
bool IsTerminal(int fd) {
  const HANDLE handle = HandleOf(fd);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  if (fd == STDIN_FILENO) return true;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void DiscardTypedAhead(int fd) {
  FlushConsoleInputBuffer(HandleOf(fd));
  DiscardReadAhead(HandleOf(fd));
}

bool TerminalGone(int) {
  return false;
}

struct TQuietInput::TSaved {
  HANDLE Input = nullptr;
  DWORD Mode = 0;
};

TQuietInput::TQuietInput() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) return;
  if (SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) != 0)
    m_saved = std::make_unique<TSaved>(TSaved{input, mode});
}

TQuietInput::~TQuietInput() {
  if (m_saved) SetConsoleMode(m_saved->Input, m_saved->Mode);
}
