#include "cli/PanelLink.h"

namespace {

std::string Escape(const std::string& text) {
  std::string result;
  for (char c : text) {
    switch (c) {
      case '\\':
        result += "\\\\";
        break;
      case '\t':
        result += "\\t";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\r':
        result += "\\r";
        break;
      default:
        result.push_back(c);
    }
  }
  return result;
}

std::string Unescape(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      result.push_back(text[i]);
      continue;
    }
    const char next = text[++i];
    result.push_back(next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next);
  }
  return result;
}

}  // namespace

std::string StatusEvent(const std::string& text) {
  return "S\t" + Escape(text) + "\n";
}

std::string PercentEvent(int percent) {
  return "G\t" + std::to_string(percent) + "\n";
}

std::string PromptEvent(const std::string& caption, const std::string& text, bool waits) {
  return "N\t" + Escape(caption) + "\t" + Escape(text) + "\t" + (waits ? "1" : "0") + "\n";
}

std::string WarningEvent(const std::string& text) {
  return "W\t" + Escape(text) + "\n";
}

std::string DoneEvent(EUpgradeOutcome outcome, const std::string& failure) {
  return std::string("D\t") + OutcomeName(outcome) + "\t" + Escape(failure) + "\n";
}

std::vector<std::string> EventFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', from);
    fields.push_back(Unescape(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from)));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

EUpgradeOutcome OutcomeFromName(const std::string& name) {
  for (auto outcome :
       {EUpgradeOutcome::Upgraded, EUpgradeOutcome::PortNotOpened, EUpgradeOutcome::PanelNotIdentified,
        EUpgradeOutcome::TransferFailed, EUpgradeOutcome::ConfigurationFailed,
        EUpgradeOutcome::PanelDidNotComeBack, EUpgradeOutcome::Interrupted, EUpgradeOutcome::Error}) {
    if (name == OutcomeName(outcome)) return outcome;
  }
  return EUpgradeOutcome::NoReport;
}

std::string AnswerLine(bool terminalLost) {
  return terminalLost ? "H\n" : "\n";
}

bool AnswerSaysTerminalLost(const std::string& answer) {
  return answer == "H";
}
