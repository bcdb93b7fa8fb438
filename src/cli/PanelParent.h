#pragma once
// Several panels at once: one child process per panel (the procedures keep one port's state per
// process), each reporting over the link of PanelLink.h, and the parent that shows them all on one
// board and answers their prompts in the order they appear. What both systems share is here; how
// the children are started and waited for is each system's: PanelParentPosix.cpp (fork, poll,
// waitpid), PanelParentWin32.cpp (the program started again per panel, threads that block in the
// pipes' reads).

#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/PanelRuns.h"
#include "cli/ProgressBoard.h"

// The parent's view of one child.
struct TChild : TPanelProgress {
  int Events = -1;                     // the child's events, read here
  int Answers = -1;                    // the answers to its prompts, written here
  std::string Pending;                 // input not yet ended by a line feed
  bool PromptNeedsTechnician = false;  // the prompt it waits at, if any
  bool Reported = false;
  TPanelResult Result;
};

// One child, not yet started, for each panel of the options.
std::vector<TChild> ChildrenOf(const TCliOptions& options);

// The parent's side of several runs: what it does with what the technician types and with what each
// child reports, whichever way the system hands these over.
class TParent {
 public:
  explicit TParent(std::vector<TChild>& children);

  bool InputOpen() const { return m_inputOpen; }
  bool Lost() const { return m_terminalLost; }

  // Enter answers the oldest prompt; with none waiting it is dropped, so that a key pressed early
  // never answers a later prompt.
  void Input(const char* bytes, std::size_t count);
  void InputClosed();
  // The terminal is gone (SIGHUP, or its input hung up): nobody reads the board or answers any
  // more. The runs go on; a prompt that needs the technician ends its run, a report is answered at
  // once.
  void TerminalLost();
  // The child's link has ended (its descriptors are closed by the caller).
  void Ended(TChild& child);
  void Events(TChild& child, const char* bytes, std::size_t count);
  // Every child has been waited for: the closing lines and the exit code.
  int Conclude(std::vector<TChild>& children);

 private:
  void UpdateWaiting();
  void Answer(TChild& child) const;

  TProgressBoard m_board;
  std::deque<TChild*> m_waiting;  // prompts in the order they appeared
  std::set<std::string> m_warned;
  bool m_inputOpen = true;
  bool m_inputNoted = false;    // the closed input has been mentioned
  bool m_terminalLost = false;  // nobody reads or answers any more
};

// One panel's run in a child process: its view writes events to the parent and waits for the
// parent's answers; the exit code is the outcome's.
int RunChild(const TCliTarget& target, const TCliOptions& options, int events, int answers);

// Each system's:
// Several panels at once, each in a child process: returns the program's exit code.
int RunSeveral(const TCliOptions& options);
// The child's wait for the parent's answer to one prompt (the line without its line feed). False
// when the parent has closed the pipe.
bool ReadParentAnswer(int fd, bool needsTechnician, std::string& answer);
// When this process was started as a child for one panel (on Windows), that panel's run and its
// exit code; nothing otherwise (on POSIX the child is a fork and never comes here).
std::optional<int> RunAsChild(const TCliOptions& options);
