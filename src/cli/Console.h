#pragma once
// The terminal program's console: writing, reading an answer, the width and the state of the
// terminal, and its input made quiet while several panels run. One file per system:
// ConsolePosix.cpp (file descriptors and termios), ConsoleWin32.cpp (the console API, the
// descriptors' system handles written and read directly).

#include <memory>
#include <string>

// Reads one line (up to a line feed) from fd, throwing TRunAbandoned when interrupted while it
// waits. False at the end of the input, on an error (errno says which; 0 at the end) and, on
// POSIX, once the terminal is lost (SIGHUP) while it waits. The line's characters, without its
// end, are appended to text when it is given.
bool ReadAnswerLine(int fd, std::string* text = nullptr);
// Writes all of text to fd, going on after short writes and signals; a write that fails (the
// terminal or the reader gone: EIO, EPIPE) drops the rest silently and gives false. Bytes go out
// as they are (on Windows too: no text mode adds carriage returns).
bool WriteAll(int fd, const std::string& text);
// fd was a terminal that has been hung up (a dropped SSH session), or a read of it failed with
// EIO (errno as a failed ReadAnswerLine left it). Never on Windows.
bool TerminalGone(int fd);
// The terminal's width in columns (80 when unknown).
int TerminalWidth(int fd);
// fd is a terminal (on Windows a console; for output one that takes the progress line's cursor
// sequences).
bool IsTerminal(int fd);
// Drops what was typed on the terminal fd and not yet read.
void DiscardTypedAhead(int fd);

// Standard input without echo and line editing while the board of several panels runs, so that an
// Enter answers at once and does not move the block; Ctrl-C still raises SIGINT (on Windows, the
// console's Ctrl-C event). The input's settings come back when it ends.
class TQuietInput {
 public:
  TQuietInput();
  ~TQuietInput();
  TQuietInput(const TQuietInput&) = delete;
  TQuietInput& operator=(const TQuietInput&) = delete;

 private:
  struct TSaved;  // the system's settings of the input as they were
  std::unique_ptr<TSaved> m_saved;
};
