#include "cli/HistoryCommand.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "records/RecordFile.h"

namespace {

enum EColumn { When, Port, Model, Version, Outcome, Took, Verified, ColumnCount };
using TRow = std::array<std::string, ColumnCount>;

// The widest outcome shown whole ("panel-did-not-come-back"); a longer one is cut.
constexpr std::size_t OutcomeWidth = 23;
// A device's name is cut to this, keeping its end, which tells devices apart (ttyUSB1, port0);
// further, to the narrowest, when the table would not fit otherwise.
constexpr std::size_t PortWidth = 12;
constexpr std::size_t NarrowPort = 8;
constexpr std::size_t NarrowestPort = 4;

std::string Cut(const std::string& text, std::size_t width, bool keepEnd) {
  if (text.size() <= width) return text;
  if (keepEnd) return "~" + text.substr(text.size() - (width - 1));
  return text.substr(0, width - 1) + "~";
}

// The device's own name, without its folder (either separator: Windows names such as \\.\COM4).
std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? path : name;
}

// COMn; for a device given by its path, the device it led to (ttyUSB0), else the path's last name.
std::string PortText(const TAttempt& attempt) {
  if (attempt.Com) return "COM" + std::to_string(*attempt.Com);
  if (!attempt.RealPath.empty()) return BaseName(attempt.RealPath);
  if (!attempt.Device.empty()) return BaseName(attempt.Device);
  return "-";
}

// Before -> after; after as read from the panel, else as the completion report named it (the
// service-mode path reads back only part of the identity).
std::string VersionText(const TAttempt& attempt) {
  const std::string& after = attempt.VersionAfter.empty() ? attempt.VersionAnnounced : attempt.VersionAfter;
  if (attempt.VersionBefore.empty() && after.empty()) return "-";
  const auto known = [](const std::string& version) { return version.empty() ? std::string("?") : version; };
  return known(attempt.VersionBefore) + " -> " + known(after);
}

// Minutes and seconds ("4:07"); hours and minutes from an hour on ("1h02"), at most five characters.
std::string TookText(const TAttempt& attempt) {
  if (!attempt.Ended || !attempt.Seconds || *attempt.Seconds < 0) return "-";
  const auto total = static_cast<long long>(std::llround(*attempt.Seconds));
  if (total >= 100 * 3600) return ">99h";
  const auto twoDigits = [](long long value) { return (value < 10 ? "0" : "") + std::to_string(value); };
  if (total >= 3600) return std::to_string(total / 3600) + "h" + twoDigits(total / 60 % 60);
  return std::to_string(total / 60) + ":" + twoDigits(total % 60);
}

TRow RowOf(const TAttempt& attempt, bool utc) {
  std::string outcome = attempt.Ended ? attempt.Outcome : "never ended";
  if (outcome.empty()) outcome = "?";
  // A recovery that completed is told apart from an upgrade: its version before is not known.
  if (outcome == "upgraded" && !attempt.RecoveryModel.empty()) outcome = "recovered";
  return {MinuteText(attempt.Start, utc),
          Cut(PortText(attempt), PortWidth, true),
          attempt.Model.empty() ? "-" : attempt.Model,
          VersionText(attempt),
          Cut(outcome, OutcomeWidth, false),
          TookText(attempt),
          attempt.Verified ? "yes" : "no"};
}

}  // namespace

std::string HistoryTable(const std::vector<TAttempt>& attempts, bool utc) {
  std::vector<TRow> rows = {{"When", "Port", "Model", "Version", "Outcome", "Took", "Verified"}};
  for (const TAttempt& attempt : attempts) rows.push_back(RowOf(attempt, utc));
  std::array<std::size_t, ColumnCount> widths{};
  for (const TRow& row : rows) {
    for (int column = 0; column < ColumnCount; ++column)
      widths[column] = std::max(widths[column], row[column].size());
  }
  // Two spaces between columns; when the table is too wide, the port column gives way down to a
  // narrow one, then one space, then the port column down to the narrowest.
  const auto total = [&](std::size_t gap) {
    std::size_t sum = gap * (ColumnCount - 1);
    for (const std::size_t width : widths) sum += width;
    return sum;
  };
  const std::size_t limit = HistoryTableWidth;
  const auto narrowPort = [&](std::size_t gap, std::size_t narrowest) {
    if (total(gap) > limit)
      widths[Port] = std::max(narrowest, widths[Port] - std::min(widths[Port], total(gap) - limit));
  };
  std::size_t gap = 2;
  narrowPort(gap, std::min(widths[Port], NarrowPort));
  if (total(gap) > limit) {
    gap = 1;
    narrowPort(gap, NarrowestPort);
  }
  for (TRow& row : rows) row[Port] = Cut(row[Port], widths[Port], true);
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
  const std::string path = options.RecordFiles.empty() ? DefaultRecordPath() : options.RecordFiles.front();
  if (path.empty()) {
    std::cerr << CliProgramName << ": no record file: the user's state folder is not known\n";
    return ExitNoReport;
  }
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  const THistory history = exists ? ReadHistory(path) : THistory{};
  if (exists && !history.FileRead) {
    std::cerr << CliProgramName << ": cannot read " << path << "\n";
    return ExitNoReport;
  }
  const std::vector<TAttempt> attempts = NewestFirst(history);
  if (options.HistoryJson) {
    std::cout << HistoryJson(attempts);
  } else if (attempts.empty()) {
    std::cout << "No attempt recorded in " << path << "\n";
  } else {
    std::cout << HistoryTable(attempts);
  }
  if (!history.UnreadLines.empty()) {
    // A torn last line is what a crash in the middle of a write leaves; say which lines were skipped.
    std::string lines;
    for (const std::size_t line : history.UnreadLines)
      lines += (lines.empty() ? "" : ", ") + std::to_string(line);
    std::cerr << CliProgramName << ": " << path << ": passed over "
              << (history.UnreadLines.size() == 1 ? "line " : "lines ") << lines << " (not a whole record)\n";
  }
  return ExitUpgraded;
}
