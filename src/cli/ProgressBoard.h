#pragma once
// What the parent of several panels shows: on a terminal, a block of progress lines at the bottom,
// one per panel, and the prompt waiting first, with the messages scrolling above it; elsewhere
// plain lines.

#include <cstddef>
#include <string>
#include <vector>

#include "cli/CliOptions.h"

// One panel's line on the board.
struct TPanelProgress {
  TCliTarget Target;
  std::string Status;
  int Percent = 0;
};

class TProgressBoard {
 public:
  // rows: the panels, in the order shown; they outlive the board.
  explicit TProgressBoard(std::vector<const TPanelProgress*> rows);

  // A message of panel: each of its lines, labelled, above the block.
  void Message(const TPanelProgress& panel, const std::string& text);
  // A panel's status or percentage has changed.
  void Changed();
  // The block's last drawing, left in place.
  void Finish();
  // waiting prompts, first the one Enter answers next (nullptr when none waits).
  void SetWaiting(std::size_t waiting, const TPanelProgress* first);

 private:
  // Clears the block, writes above (lines already ended) and draws the block again below it.
  void Redraw(const std::string& above, bool withBlock = true);

  std::vector<const TPanelProgress*> m_rows;
  bool m_tty;
  std::size_t m_labelWidth = 0;
  int m_drawn = 0;
  std::size_t m_waiting = 0;
  const TPanelProgress* m_firstWaiting = nullptr;
};
