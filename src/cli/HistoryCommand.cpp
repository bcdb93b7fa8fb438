#include "cli/HistoryCommand.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "records/RecordFile.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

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

// The outcome in the table's words: "never ended" without a closing line, "recovered" for a
// recovery that completed (its version before is not known).
std::string OutcomeText(const TAttempt& attempt) {
  std::string outcome = attempt.Ended ? attempt.Outcome : "never ended";
  if (outcome.empty()) outcome = "?";
  if (outcome == "upgraded" && !attempt.RecoveryModel.empty()) outcome = "recovered";
  return outcome;
}

TRow RowOf(const TAttempt& attempt, bool utc) {
  return {MinuteText(attempt.Start, utc),
          attempt.Host.empty() ? "-" : Cut(attempt.Host, HostWidth, false),
          Cut(PortText(attempt), PortWidth, true),
          attempt.Model.empty() ? "-" : attempt.Model,
          VersionText(attempt),
          Cut(OutcomeText(attempt), OutcomeWidth, false),
          TookText(attempt),
          attempt.Verified ? "yes" : "no"};
}

// A CSV field: quoted, its quotes doubled, when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The windows' line breaks (carriage returns) as line feeds, which spreadsheets take for a line
// break within a cell.
std::string LineFeeds(const std::string& text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      lines += text[i];
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      lines += '\n';
    }
  }
  return lines;
}

std::string SecondsText(const TAttempt& attempt) {
  if (!attempt.Ended || !attempt.Seconds) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", *attempt.Seconds);
  return text;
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

// Why the export may not be written to options.ExportPath, if it may not: it would replace a record
// file just read, or land in a folder of record files as one of them.
std::string ExportRefusal(const TCliOptions& options, const THistoryFiles& files) {
  namespace fs = std::filesystem;
  if (options.ExportPath == "-") return {};
  const fs::path target(options.ExportPath);
  std::error_code error;
  for (const THistorySource& source : files.Sources) {
    if (source.Found && fs::equivalent(target, source.Path, error))
      return options.ExportPath + " is a record file read here: write the export elsewhere";
  }
  if (!IsRecordFileName(target.filename().string())) return {};
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  for (const std::string& given : options.RecordFiles) {
    if (fs::is_directory(given, error) && fs::equivalent(folder, given, error)) {
      return options.ExportPath + " would be read as a record file of " + given +
             ": write the export elsewhere";
    }
  }
  return {};
}

// Writes the export to its file, or to standard output for "-", byte for byte (the CSV's CRLF too).
bool WriteExport(const std::string& path, const std::string& text) {
  if (path == "-") {
    std::cout.flush();
#ifdef _WIN32
    // The console's text mode would make every line feed a CRLF.
    const int mode = _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::cout << text;
    std::cout.flush();
#ifdef _WIN32
    if (mode != -1) _setmode(_fileno(stdout), mode);
#endif
    return static_cast<bool>(std::cout);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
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

std::string HistoryCsv(const std::vector<TAttempt>& attempts) {
  std::string text =
      "When (UTC),Host,Port,Model,Version before,Version after,Outcome,Seconds,Verified,Attempt,Program,"
      "Failure\r\n";
  for (const TAttempt& attempt : attempts) {
    const std::string& after = attempt.VersionAfter.empty() ? attempt.VersionAnnounced : attempt.VersionAfter;
    const std::string fields[] = {HistoryTimeText(attempt.Start),
                                  attempt.Host,
                                  PortText(attempt) == "-" ? std::string() : PortText(attempt),
                                  attempt.Model,
                                  attempt.VersionBefore,
                                  after,
                                  OutcomeText(attempt),
                                  SecondsText(attempt),
                                  attempt.Verified ? "yes" : "no",
                                  attempt.Attempt,
                                  attempt.Program,
                                  LineFeeds(attempt.FailureText)};
    std::string line;
    for (const std::string& field : fields) line += (line.empty() ? "" : ",") + CsvField(field);
    text += line + "\r\n";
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
    if (const std::string refusal = ExportRefusal(options, files); !refusal.empty()) {
      std::cerr << CliProgramName << ": " << refusal << "\n";
      return ExitNoReport;
    }
    const std::string text =
        options.ExportFormat == "csv" ? HistoryCsv(attempts) : HistoryJsonLines(attempts);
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
