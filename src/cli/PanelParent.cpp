#include "cli/PanelParent.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "app/Interrupt.h"
#include "cli/Console.h"
#include "cli/PanelLink.h"
#include "cli/TerminalUi.h"

namespace {

// The view of a run in a child process: what it shows goes to the parent as events.
class TChildView final : public TRunView {
 public:
  TChildView(int events, int answers, bool yes) : m_events(events), m_answers(answers), m_yes(yes) {}
  void Status(const std::string& text) override { WriteAll(m_events, StatusEvent(text)); }
  void Percent(int percent) override { WriteAll(m_events, PercentEvent(percent)); }
  void Prompt(const std::string& caption, const std::string& text) override {
    const bool needsTechnician = !m_yes && NeedsTheTechnician(caption, text);
    if (needsTechnician && TerminalLost()) throw TRunAbandoned{TerminalLostNote(text)};
    WriteAll(m_events, PromptEvent(caption, text, !m_yes));
    if (m_yes) return;
    std::string answer;
    // Without a parent to answer, nobody can: the run is abandoned.
    if (!ReadParentAnswer(m_answers, needsTechnician, answer)) throw TRunAbandoned{};
    if (AnswerSaysTerminalLost(answer)) throw TRunAbandoned{TerminalLostNote(text)};
  }
  void Warning(const std::string& text) override { WriteAll(m_events, WarningEvent(text)); }

 private:
  int m_events;
  int m_answers;
  bool m_yes;
};

int CombinedExitCode(const std::vector<TChild>& children, bool interrupted) {
  if (interrupted) return ExitInterrupted;
  std::set<int> codes;
  for (const auto& child : children) codes.insert(ExitCodeOf(child.Result.Outcome));
  return codes.size() == 1 ? *codes.begin() : ExitMixedOutcomes;
}

std::vector<const TPanelProgress*> RowsOf(const std::vector<TChild>& children) {
  std::vector<const TPanelProgress*> rows;
  for (const auto& child : children) rows.push_back(&child);
  return rows;
}

}  // namespace

int RunChild(const TCliTarget& target, const TCliOptions& options, int events, int answers) {
  TChildView view(events, answers, options.Yes);
  const TPanelResult result = RunPanel(target, options, view);
  WriteAll(events, DoneEvent(result.Outcome, result.FailureText));
  return ExitCodeOf(result.Outcome);
}

std::vector<TChild> ChildrenOf(const TCliOptions& options) {
  std::vector<TChild> children;
  for (const auto& target : options.Targets) {
    TChild child;
    child.Target = target;
    children.push_back(child);
  }
  return children;
}

TParent::TParent(std::vector<TChild>& children) : m_board(RowsOf(children)) {
  m_board.Changed();
}

void TParent::Input(const char* bytes, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    if ((bytes[k] == '\n' || bytes[k] == '\r') && !m_waiting.empty()) {
      Answer(*m_waiting.front());
      m_waiting.pop_front();
      UpdateWaiting();
    }
  }
}

void TParent::InputClosed() {
  m_inputOpen = false;
  if (!m_waiting.empty()) {
    m_board.Message(*m_waiting.front(),
                    "standard input is closed: every prompt is answered at once from here on");
  }
  for (TChild* child : m_waiting) Answer(*child);
  m_waiting.clear();
  UpdateWaiting();
}

void TParent::TerminalLost() {
  if (m_terminalLost) return;
  m_terminalLost = true;
  m_inputOpen = false;
  for (TChild* child : m_waiting) Answer(*child);
  m_waiting.clear();
}

void TParent::Ended(TChild& child) {
  m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), &child), m_waiting.end());
  UpdateWaiting();
}

void TParent::Events(TChild& child, const char* bytes, std::size_t count) {
  child.Pending.append(bytes, count);
  for (std::size_t end; (end = child.Pending.find('\n')) != std::string::npos;) {
    const std::vector<std::string> fields = EventFields(child.Pending.substr(0, end));
    child.Pending.erase(0, end + 1);
    const std::string& kind = fields[0];
    if (kind == "S" && fields.size() >= 2) {
      child.Status = fields[1];
      if (IsTerminal(STDOUT_FILENO)) {
        m_board.Changed();
      } else if (!child.Status.empty()) {
        m_board.Message(child, child.Status);
      }
    } else if (kind == "G" && fields.size() >= 2) {
      child.Percent = std::atoi(fields[1].c_str());
      m_board.Changed();
    } else if (kind == "N" && fields.size() >= 4) {
      m_board.Message(child, fields[1].empty() ? fields[2] : fields[1] + "\r" + fields[2]);
      child.PromptNeedsTechnician = NeedsTheTechnician(fields[1], fields[2]);
      if (fields[3] == "1") {
        if (m_terminalLost) {
          Answer(child);
        } else if (m_inputOpen) {
          m_waiting.push_back(&child);
          UpdateWaiting();
        } else {
          if (!m_inputNoted)
            m_board.Message(child, "standard input is closed: every prompt is answered at once");
          m_inputNoted = true;
          Answer(child);
        }
      }
    } else if (kind == "W" && fields.size() >= 2) {
      if (m_warned.insert(fields[1]).second) {
        WriteAll(STDERR_FILENO,
                 std::string(CliProgramName) + ": " + child.Target.Label() + ": " + fields[1] + "\n");
      }
    } else if (kind == "D" && fields.size() >= 3) {
      child.Reported = true;
      child.Result = {OutcomeFromName(fields[1]), fields[2]};
    }
  }
}

int TParent::Conclude(std::vector<TChild>& children) {
  for (auto& child : children) {
    if (!child.Reported) {
      child.Result.Outcome = Interrupted() ? EUpgradeOutcome::Interrupted : EUpgradeOutcome::NoReport;
    }
  }
  m_board.Finish();
  std::string summary;
  for (const auto& child : children) summary += ResultLine(child.Target, child.Result) + "\n";
  WriteAll(STDOUT_FILENO, summary);
  return CombinedExitCode(children, Interrupted());
}

void TParent::UpdateWaiting() {
  m_board.SetWaiting(m_waiting.size(), m_waiting.empty() ? nullptr : m_waiting.front());
}

void TParent::Answer(TChild& child) const {
  if (child.Answers < 0) return;
  WriteAll(child.Answers, AnswerLine(m_terminalLost && child.PromptNeedsTechnician));
}
