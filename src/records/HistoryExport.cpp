/*
 * Turns attempts into short display texts and into export files. The Attempt...Text functions each
 * derive one cell from a TAttempt, and HistoryCsv builds its rows from some of them, putting its
 * own forms where a spreadsheet needs raw values. An export goes from a format name through
 * HistoryExportNamed to HistoryExportText, which builds the whole text in memory, and
 * WriteHistoryExport then puts that on disk. WriteHistoryExport doesn't consult
 * HistoryExportRefusal, so a caller has to ask it first.
 */
#include "records/HistoryExport.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// The device's own name, without its folder (either separator: Windows names such as \\.\COM4).
std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path that ends in a separator leaves no name, so it is returned whole: "/dev/" stays
  // "/dev/".
  return name.empty() ? path : name;
}

// A CSV field: quoted, its quotes doubled, when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  // a"b becomes "a""b" once the outer quotes are on.
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The windows' line breaks (carriage returns) as line feeds, which spreadsheets take for a line
// break within a cell.
std::string LineFeeds(const std::string& text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      // A carriage return before a line feed is dropped, as the line feed is copied on the next
      // turn; a lone one becomes a line feed. Both "a\r\nb" and "a\rb" give "a\nb".
      lines += text[i];
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      lines += '\n';
    }
  }
  return lines;
}

std::string SecondsText(const TAttempt& attempt) {
  // An empty cell, not the "-" of AttemptTookText, keeps the column numeric.
  if (!attempt.Ended || !attempt.Seconds) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", *attempt.Seconds);
  return text;
}

}  // namespace

std::string AttemptPortText(const TAttempt& attempt) {
  if (attempt.Com) return "COM" + std::to_string(*attempt.Com);
  if (!attempt.RealPath.empty()) return BaseName(attempt.RealPath);
  if (!attempt.Device.empty()) return BaseName(attempt.Device);
  return "-";
}

std::string AttemptVersionText(const TAttempt& attempt, const std::string& arrow) {
  const std::string& after = attempt.VersionAfter.empty() ? attempt.VersionAnnounced : attempt.VersionAfter;
  if (attempt.VersionBefore.empty() && after.empty()) return "-";
  const auto known = [](const std::string& version) { return version.empty() ? std::string("?") : version; };
  return known(attempt.VersionBefore) + arrow + known(after);
}

std::string AttemptTookText(const TAttempt& attempt) {
  if (!attempt.Ended || !attempt.Seconds || *attempt.Seconds < 0) return "-";
  // Rounded before it is split, so that 59.6 s gives "1:00" and never "0:60".
  const auto total = static_cast<long long>(std::llround(*attempt.Seconds));
  // From 100 hours on, the hours would need a third digit and break the five-character limit that
  // "99h59" just meets.
  if (total >= 100 * 3600) return ">99h";
  const auto twoDigits = [](long long value) { return (value < 10 ? "0" : "") + std::to_string(value); };
  // Leftover seconds are cut off, not rounded: 3779 s gives "1h02".
  if (total >= 3600) return std::to_string(total / 3600) + "h" + twoDigits(total / 60 % 60);
  return std::to_string(total / 60) + ":" + twoDigits(total % 60);
}

std::string AttemptOutcomeText(const TAttempt& attempt) {
  std::string outcome = attempt.Ended ? attempt.Outcome : "never ended";
  if (outcome.empty()) outcome = "?";
  // Only a completed recovery is renamed; one that ended otherwise keeps its own outcome.
  if (outcome == "upgraded" && !attempt.RecoveryModel.empty()) outcome = "recovered";
  return outcome;
}

std::string HistoryCsv(const std::vector<TAttempt>& attempts) {
  std::string text =
      "When (UTC),Host,Port,Model,Version before,Version after,Outcome,Seconds,Verified,Attempt,Program,"
      "Failure\r\n";
  for (const TAttempt& attempt : attempts) {
    const std::string& after = attempt.VersionAfter.empty() ? attempt.VersionAnnounced : attempt.VersionAfter;
    // The "-" placeholder is for display; the CSV leaves the cell empty.
    const std::string port = AttemptPortText(attempt);
    const std::string fields[] = {HistoryTimeText(attempt.Start),
                                  attempt.Host,
                                  port == "-" ? std::string() : port,
                                  attempt.Model,
                                  attempt.VersionBefore,
                                  after,
                                  AttemptOutcomeText(attempt),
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

std::optional<EHistoryExport> HistoryExportNamed(const std::string& name) {
  if (name == "csv") return EHistoryExport::Csv;
  if (name == "jsonl") return EHistoryExport::JsonLines;
  return std::nullopt;
}

std::string HistoryExportText(EHistoryExport format, const std::vector<TAttempt>& attempts) {
  // Any value other than Csv ends up as JSON Lines, so a new format needs its own branch here.
  return format == EHistoryExport::Csv ? HistoryCsv(attempts) : HistoryJsonLines(attempts);
}

std::string HistoryExportRefusal(const std::string& path, const std::vector<std::string>& given,
                                 const std::vector<THistorySource>& sources) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  std::error_code error;
  // Compared as files, not as spellings, so a link or a relative path to a source is caught too. A
  // target that doesn't exist yet sets error and compares as false, without throwing.
  for (const THistorySource& source : sources) {
    if (source.Found && fs::equivalent(target, source.Path, error))
      return path + " is a record file read here: write the export elsewhere";
  }
  if (!IsRecordFileName(target.filename().string())) return {};
  // A bare file name has no parent path, and it lands in the current folder.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  for (const std::string& place : given) {
    if (fs::is_directory(place, error) && fs::equivalent(folder, place, error))
      return path + " would be read as a record file of " + place + ": write the export elsewhere";
  }
  return {};
}

std::string WriteHistoryExport(const std::string& path, const std::string& text) {
  // Binary mode keeps the CSV's "\r\n" from being translated on Windows.
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  if (!out) return "cannot write " + path;
  out << text;
  // Closing flushes the buffer, so a write that fails only then still shows in the stream's state
  // below.
  out.close();
  return out ? std::string() : "cannot write " + path;
}
