/*
 * Turns the status, gauge and modal windows of an upgrade into terminal output. TCliUi remembers
 * the last status and percentage and passes only changes to its TRunView, while every prompt goes
 * straight through. TTerminalView draws both as one line rewritten in place, and m_lineShown tells
 * whether that line must be ended or erased before other text is written. Lost terminals and
 * closed input are remembered from one prompt to the next.
 */
#include "cli/TerminalUi.h"

#include <algorithm>
#include <cerrno>

#include "app/Interrupt.h"
#include "cli/CliOptions.h"
#include "cli/Console.h"
#include "records/UpgradeRecord.h"

#include <unistd.h>

bool NeedsTheTechnician(const std::string& caption, const std::string& text) {
  // The whole text must match, so Prompt passes it as received, before TerminalText changes its
  // line breaks.
  return (caption.empty() && text == JumperInstructionsText) ||
         (caption == CaptionWarning && text == PromptServJumper) ||
         (caption.empty() && text == PromptPrgRemoval);
}

std::string TerminalLostNote(const std::string& text) {
  return "the terminal was lost; the run ended at a prompt that needs the technician: " +
         text.substr(0, text.find('\r'));
}

void TCliUi::SetStatusText(const std::string& text) {
  // m_status starts without a value, so the first status is passed on even when it is empty.
  if (m_status && *m_status == text) return;
  m_status = text;
  m_view.Status(text);
}

void TCliUi::ShowJumperInstructions() {
  m_view.Prompt("", JumperInstructionsText);
}

void TCliUi::SetMax(int max) {
  m_max = std::max(0, max);
  // A smaller maximum pulls the position down with it, and a maximum of 0 shows as 0 percent.
  m_progress = std::min(m_progress, m_max);
  ShowPercent();
}

void TCliUi::SetProgress(int progress) {
  m_progress = std::clamp(progress, 0, m_max);
  ShowPercent();
}

void TCliUi::ShowPercent() {
  // Multiplied as long long so that a large position cannot overflow; the division rounds down, so
  // 199 of 200 is 99.
  const int percent = m_max == 0 ? 0 : static_cast<int>(static_cast<long long>(m_progress) * 100 / m_max);
  if (percent == m_percent) return;
  m_percent = percent;
  m_view.Percent(percent);
}

std::string TerminalText(const std::string& text) {
  std::string result = text;
  std::replace(result.begin(), result.end(), '\r', '\n');
  return result;
}

std::string ProgressLine(const std::string& label, int percent, const std::string& status, int width) {
  constexpr int BarWidth = 30;
  // Rounded down as well: 45 percent fills 13 of the 30 cells.
  const int filled = std::clamp(percent, 0, 100) * BarWidth / 100;
  std::string line = label.empty() ? std::string() : label + "  ";
  line += '[';
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(BarWidth - filled), '-');
  line += "] ";
  const std::string number = std::to_string(percent) + "%";
  line += std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') + number + "  " + status;
  // One column stays free so that the line does not wrap, since a carriage return could not go
  // back over a wrapped line. A width of 1 or less cuts nothing.
  if (width > 1 && static_cast<int>(line.size()) > width - 1)
    line.resize(static_cast<std::size_t>(width - 1));
  return line;
}

TTerminalView::TTerminalView(bool yes) : m_yes(yes), m_tty(IsTerminal(STDOUT_FILENO)) {}

TTerminalView::~TTerminalView() {
  Done();
}

void TTerminalView::ClearLine() {
  if (m_tty && m_lineShown) WriteAll(STDOUT_FILENO, "\r\x1b[K");
  m_lineShown = false;
}

void TTerminalView::Draw() {
  if (!m_tty) return;
  std::string text = "\r";
  text += ProgressLine("", m_percent, m_status, TerminalWidth(STDOUT_FILENO));
  text += "\x1b[K";
  WriteAll(STDOUT_FILENO, text);
  m_lineShown = true;
}

void TTerminalView::Done() {
  if (m_tty && m_lineShown) WriteAll(STDOUT_FILENO, "\n");
  m_lineShown = false;
}

void TTerminalView::Status(const std::string& text) {
  m_status = text;
  if (m_tty) {
    Draw();
  } else if (!text.empty()) {
    WriteAll(STDOUT_FILENO, text + "\n");
  }
}

void TTerminalView::Percent(int percent) {
  m_percent = percent;
  Draw();
}

void TTerminalView::Prompt(const std::string& caption, const std::string& text) {
  Done();
  std::string shown = caption.empty() ? std::string() : caption + "\n";
  shown += TerminalText(text) + "\n";
  const bool needsTechnician = !m_yes && NeedsTheTechnician(caption, text);
  m_terminalLost = m_terminalLost || TerminalLost();
  // Thrown before anything is printed; with --yes needsTechnician is false, so the run goes on.
  if (m_terminalLost && needsTechnician) throw TRunAbandoned{TerminalLostNote(text)};
  if (m_yes || m_inputClosed || m_terminalLost) {
    WriteAll(STDOUT_FILENO, shown);
  } else {
    // Keys pressed before the prompt appears must not answer it; a key pressed once it shows
    // must never be lost, so the discarding comes before the prompt is written.
    if (IsTerminal(STDIN_FILENO)) DiscardTypedAhead(STDIN_FILENO);
    // On a terminal the Enter typed ends the line; elsewhere the line ends here.
    WriteAll(STDOUT_FILENO, shown + (m_tty ? "Press Enter to continue... " : "Press Enter to continue...\n"));
    // A failed read has two meanings: with the terminal gone, an instruction ends the run and a
    // report counts as answered; otherwise the input has merely ended, and this and later prompts
    // are printed without waiting.
    if (!ReadAnswerLine(STDIN_FILENO)) {
      if (TerminalLost() || TerminalGone(STDIN_FILENO)) {
        // Nobody is there any more: a report needs no answer, an instruction ends the run.
        m_terminalLost = true;
        if (needsTechnician) throw TRunAbandoned{TerminalLostNote(text)};
      } else {
        m_inputClosed = true;
        Warning("standard input is closed: every prompt is answered at once from here on");
      }
    }
  }
  if (m_tty) Draw();
}

void TTerminalView::Warning(const std::string& text) {
  // The progress line is erased first, so the warning does not run into it, and is drawn again
  // below.
  ClearLine();
  WriteAll(STDERR_FILENO, std::string(CliProgramName) + ": " + text + "\n");
  if (m_tty) Draw();
}
