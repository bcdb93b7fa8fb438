#include "cli/HistoryCommand.h"

#include <algorithm>
#include <array>
#include <iostream>

#include "cli/Console.h"
#include "records/HistoryExport.h"
#include "records/RecordFile.h"

namespace {

enum EColumn { When, Host, Port, Model, Version, Outcome, Took, Verified, ColumnCount };
using TRow = std::array<std::string, ColumnCount>;

// The widest outcome shown whole ("panel-did-not-come-back"); a longer one is cut.
constexpr std::size_t OutcomeWidth = 23;
// A device's name is cut to this, keeping its end, which tells devices apart (ttyUSB1, port0); a
// computer's name keeps its start. Both give way further when the table would not fit otherwise.
constexpr std::size_t PortWidth = 12;
constexpr std::size_t HostWidth = 12;

// How the columns give way, in order, while the table is wider than the terminal: a column down to
// its narrowest. First at two spaces between columns, then at one.
struct TGiveWay {
  EColumn Column;
  std::size_t Narrowest;
};
constexpr TGiveWay AtTwoSpaces[] = {{Port, 8}, {Host, 8}};
constexpr TGiveWay AtOneSpace[] = {{Host, 6}, {Port, 5}, {Outcome, 16}, {Host, 4}};

std::string Cut(const std::string& text, std::size_t width, bool keepEnd) {
  if (text.size() <= width) return text;
  if (keepEnd) return "~" + text.substr(text.size() - (width - 1));
  return text.substr(0, width - 1) + "~";
}

TRow RowOf(const TAttempt& attempt, bool utc) {
  return {MinuteText(attempt.Start, utc),
          attempt.Host.empty() ? "-" : Cut(attempt.Host, HostWidth, false),
          Cut(AttemptPortText(attempt), PortWidth, true),
          attempt.Model.empty() ? "-" : attempt.Model,
          AttemptVersionText(attempt),
          Cut(AttemptOutcomeText(attempt), OutcomeWidth, false),
          AttemptTookText(attempt),
          attempt.Verified ? "yes" : "no"};
}

void SayUnreadLines(const THistorySource& source) {
  if (source.UnreadLines.empty()) return;
  // A torn last line is what a crash in the middle of a write leaves, or a copy taken while a run
  // appended; say which lines were skipped.
  std::string lines;
  for (const std::size_t line : source.UnreadLines)
    lines += (lines.empty() ? "" : ", ") + std::to_string(line);
  std::cerr << CliProgramName << ": " << source.Path << ": passed over "
            << (source.UnreadLines.size() == 1 ? "line " : "lines ") << lines << " (not a whole record)\n";
}

// Writes the export to its file, or to standard output for "-", byte for byte (the CSV's CRLF too).
bool WriteExport(const std::string& path, const std::string& text) {
  if (path == "-") {
    // Written to the descriptor, past the C library's text mode, which on Windows would make every
    // line feed a CRLF.
    std::cout.flush();
    return WriteAll(1, text);
  }
  return WriteHistoryExport(path, text).empty();
}

}  // namespace

std::string HistoryTable(const std::vector<TAttempt>& attempts, bool utc) {
  std::vector<TRow> rows = {{"When", "Host", "Port", "Model", "Version", "Outcome", "Took", "Vfy"}};
  for (const TAttempt& attempt : attempts) rows.push_back(RowOf(attempt, utc));
  std::array<std::size_t, ColumnCount> widths{};
  for (const TRow& row : rows) {
    for (int column = 0; column < ColumnCount; ++column)
      widths[column] = std::max(widths[column], row[column].size());
  }
  // Two spaces between columns while the table fits; else the columns give way, at two spaces and
  // then at one (AtTwoSpaces, AtOneSpace).
  const auto total = [&](std::size_t gap) {
    std::size_t sum = gap * (ColumnCount - 1);
    for (const std::size_t width : widths) sum += width;
    return sum;
  };
  const std::size_t limit = HistoryTableWidth;
  const auto giveWay = [&](std::size_t gap, const TGiveWay& step) {
    std::size_t& width = widths[step.Column];
    if (total(gap) > limit && width > step.Narrowest)
      width = std::max(step.Narrowest, width - std::min(width, total(gap) - limit));
  };
  std::size_t gap = 2;
  for (const TGiveWay& step : AtTwoSpaces) giveWay(gap, step);
  if (total(gap) > limit) {
    gap = 1;
    for (const TGiveWay& step : AtOneSpace) giveWay(gap, step);
  }
  for (TRow& row : rows) {
    row[Host] = Cut(row[Host], widths[Host], false);
    row[Port] = Cut(row[Port], widths[Port], true);
    row[Outcome] = Cut(row[Outcome], widths[Outcome], false);
  }
  std::string text;
  for (const TRow& row : rows) {
    std::string line;
    for (int column = 0; column < ColumnCount; ++column) {
      line += row[column];
      if (column + 1 < ColumnCount) line += std::string(widths[column] - row[column].size() + gap, ' ');
    }
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

int RunHistory(const TCliOptions& options) {
  std::vector<std::string> paths = options.RecordFiles;
  if (paths.empty()) paths.push_back(DefaultRecordPath());
  if (paths.front().empty()) {
    std::cerr << CliProgramName << ": no record file: the user's state folder is not known\n";
    return ExitNoReport;
  }
  const THistoryFiles files = ReadHistoryFiles(paths);
  // A file or folder that cannot be read would leave its attempts out unseen: nothing is shown.
  for (const std::string& problem : files.Problems) std::cerr << CliProgramName << ": " << problem << "\n";
  if (!files.Problems.empty()) return ExitNoReport;
  if (!options.RecordFiles.empty()) {
    for (const THistorySource& source : files.Sources) {
      if (!source.Found) std::cerr << CliProgramName << ": " << source.Path << ": no such file\n";
    }
  }
  const std::vector<TAttempt> attempts = NewestFirst(files.History);
  if (!options.ExportFormat.empty()) {
    const std::string refusal =
        options.ExportPath == "-"
            ? std::string()
            : HistoryExportRefusal(options.ExportPath, options.RecordFiles, files.Sources);
    if (!refusal.empty()) {
      std::cerr << CliProgramName << ": " << refusal << "\n";
      return ExitNoReport;
    }
    const std::string text = HistoryExportText(
        HistoryExportNamed(options.ExportFormat).value_or(EHistoryExport::JsonLines), attempts);
    if (!WriteExport(options.ExportPath, text)) {
      std::cerr << CliProgramName << ": cannot write " << options.ExportPath << "\n";
      return ExitNoReport;
    }
  } else if (options.HistoryJson) {
    std::cout << HistoryJson(attempts);
  } else if (attempts.empty()) {
    std::string names;
    for (const std::string& path : paths) names += (names.empty() ? "" : ", ") + path;
    std::cout << "No attempt recorded in " << names << "\n";
  } else {
    std::cout << HistoryTable(attempts);
  }
  for (const THistorySource& source : files.Sources) SayUnreadLines(source);
  return ExitUpgraded;
}
