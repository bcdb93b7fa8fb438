/*
 * Shows several panels' runs on one standard output. On a terminal, messages, changes and waiting
 * prompts go through Redraw, which erases the block drawn before, writes any message and draws the
 * rows afresh from the TPanelProgress objects the caller keeps updating. Elsewhere only messages
 * and prompt notices are written, as plain lines.
 */
#include "cli/ProgressBoard.h"

#include <unistd.h>

#include <algorithm>

#include "cli/Console.h"
#include "cli/TerminalUi.h"

TProgressBoard::TProgressBoard(std::vector<const TPanelProgress*> rows)
    : m_rows(std::move(rows)), m_tty(IsTerminal(STDOUT_FILENO)) {
  for (const TPanelProgress* row : m_rows) m_labelWidth = std::max(m_labelWidth, row->Target.Label().size());
}

void TProgressBoard::Message(const TPanelProgress& panel, const std::string& text) {
  std::string lines;
  std::size_t from = 0;
  const std::string shown = TerminalText(text);
  for (;;) {
    const std::size_t end = shown.find('\n', from);
    // Carriage returns are line feeds by now, so "a\rb" for COM1 becomes "COM1: a" and "COM1: b".
    lines += panel.Target.Label() + ": " +
             shown.substr(from, end == std::string::npos ? std::string::npos : end - from) + "\n";
    if (end == std::string::npos) break;
    from = end + 1;
  }
  if (m_tty) {
    Redraw(lines);
  } else {
    WriteAll(STDOUT_FILENO, lines);
  }
}

void TProgressBoard::Changed() {
  if (m_tty) Redraw({});
}

void TProgressBoard::Finish() {
  if (m_tty) Redraw({}, false);
}

void TProgressBoard::SetWaiting(std::size_t waiting, const TPanelProgress* first) {
  m_waiting = waiting;
  m_firstWaiting = first;
  if (m_tty) {
    Redraw({});
  } else if (first != nullptr) {
    WriteAll(STDOUT_FILENO, first->Target.Label() + ": Press Enter to continue...\n");
  }
}

void TProgressBoard::Redraw(const std::string& above, bool withBlock) {
  std::string out = "\r";
  // Every block line ends in a line feed, which leaves the cursor just below the block: two rows
  // and a waiting prompt make m_drawn 3, so the cursor climbs three lines before everything
  // beneath is erased.
  if (m_drawn > 0) out += "\x1b[" + std::to_string(m_drawn) + "A";
  out += "\x1b[J" + above;
  m_drawn = 0;
  if (withBlock) {
    const int width = TerminalWidth(STDOUT_FILENO);
    for (const TPanelProgress* row : m_rows) {
      std::string label = row->Target.Label();
      label.resize(m_labelWidth, ' ');
      out += ProgressLine(label, row->Percent, row->Status, width) + "\n";
      ++m_drawn;
    }
    if (m_firstWaiting != nullptr) {
      out += "Press Enter to continue on " + m_firstWaiting->Target.Label() +
             (m_waiting > 1 ? " (" + std::to_string(m_waiting) + " waiting)" : std::string()) + "\n";
      ++m_drawn;
    }
  }
  WriteAll(STDOUT_FILENO, out);
}
