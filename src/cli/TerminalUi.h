#pragma once
// The procedures' UI seam for a terminal. The status line and the gauge become one progress line;
// every modal window (the notices and the jumper instructions) becomes a prompt printed with the
// same words that waits for Enter. What a run shows goes to a view: the terminal itself for one
// panel, or the link to the parent process when several panels run at once.

#include <optional>
#include <string>

#include "cli/Console.h"  // what the views write and read with
#include "protocol/Gauge.h"
#include "upgrade/UpgradeTexts.h"
#include "upgrade/UpgradeUi.h"

// A prompt that needs the technician's hands before the run can go on: the jumper instructions,
// "Put on SERV jumper before proceeding..." and "Remove program jumper (PRG)...". The other
// modal windows (the errors, the warnings, the completion report) only report.
bool NeedsTheTechnician(const std::string& caption, const std::string& text);
// The record's note when such a prompt comes after the terminal was lost.
std::string TerminalLostNote(const std::string& text);

class TRunView {
 public:
  virtual ~TRunView() = default;
  virtual void Status(const std::string& text) = 0;  // a new status text
  virtual void Percent(int percent) = 0;             // the gauge's whole percentage changed
  // A modal window: returns when it has been answered (at once with --yes). Throws TRunAbandoned
  // when the run is interrupted while it waits, or when the terminal is gone and the prompt needs
  // the technician; a report is then answered at once (nobody can read it).
  virtual void Prompt(const std::string& caption, const std::string& text) = 0;
  virtual void Warning(const std::string& text) = 0;  // a problem of the program, not of the upgrade
};

class TCliUi final : public TUpgradeUi, private TGauge {
 public:
  TCliUi(TRunView& view, std::string portText) : m_view(view), m_portText(std::move(portText)) {}

  std::string PortText() override { return m_portText; }
  void SetStatusText(const std::string& text) override;
  void SetStatusColor(TStatusColor) override {}
  void RepaintStatus() override {}
  TGauge& Gauge() override { return *this; }
  void RepaintMainWindow() override {}
  void EnableTimer2() override {}
  void ShowJumperInstructions() override;
  // The terminal has no tutorial window: it stays hidden, its pages switch unseen.
  bool TutorialVisible() override { return false; }
  void ShowTutorial() override {}
  void HideTutorial() override {}
  void RepaintTutorial() override {}
  void PlaceTutorialBesideMain(bool) override {}
  void TutorialStep1AtStart() override {}
  void TutorialStep3() override {}
  void TutorialIntro() override {}

 private:
  int Max() const override { return m_max; }
  int Progress() const override { return m_progress; }
  void SetMax(int max) override;
  void SetProgress(int progress) override;
  void RepaintNow() override {}
  void ShowPercent();

  TRunView& m_view;
  std::string m_portText;
  std::optional<std::string> m_status;
  int m_max = 100;
  int m_progress = 0;
  int m_percent = 0;
};

// Carriage returns (the windows' line breaks) as line feeds.
std::string TerminalText(const std::string& text);
// "[#####-----]  45%  Downloading file..." cut to width columns.
std::string ProgressLine(const std::string& label, int percent, const std::string& status, int width);

// The view of a single run on this process's own terminal (or plain lines when standard output is
// not a terminal).
class TTerminalView final : public TRunView {
 public:
  explicit TTerminalView(bool yes);
  ~TTerminalView() override;
  void Status(const std::string& text) override;
  void Percent(int percent) override;
  void Prompt(const std::string& caption, const std::string& text) override;
  void Warning(const std::string& text) override;
  // Ends the progress line before the closing words.
  void Done();

 private:
  void Draw();
  void ClearLine();

  bool m_yes;
  bool m_tty;
  bool m_lineShown = false;
  bool m_inputClosed = false;
  bool m_terminalLost = false;
  std::string m_status;
  int m_percent = 0;
};
