/*
 * Turns record lines into attempts and answers questions about them. Text goes line by line
 * through THistoryReader, which parses each line, finds or makes its attempt and merges in what
 * the line tells; the JSON helpers turn absent or mistyped fields into empty values, so the
 * merging needs few checks of its own. The merged attempts are then exported as JSON or serve the
 * recovery decision, where NewestFirst, RanAt, LastUnfinishedAttempt and FlashMayBeIncomplete
 * narrow the history for VouchForRecovery. The reader's maps hold indexes into Attempts, so
 * attempts may be appended but not removed or reordered there.
 */
#include "records/History.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <tuple>

namespace {

using nlohmann::json;

constexpr char SchemaName[] = "uze-upgrade-record";

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // belong to the year before. For 1970-01-01 this gives year 1969, era 4, year of era 369, day of
  // year 306 and day of era 135080, and 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Division truncates towards zero, so a negative year is lowered by 399 first to round down:
  // year -1 gives era -1 and year of era 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // The -3 is converted to unsigned and the sum wraps back into range, so March becomes month 0
  // and February month 11. The 153 spreads the 31 and 30 day months, 153 days for each five.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// An absent key, a null and a value of another type all read as empty. On a JSON null, find gives
// end(), so the result of Member can be passed here unchecked.
std::string Text(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<int32_t> Integer(const json& object, const char* key) {
  const auto found = object.find(key);
  // A number with a fraction or exponent, even 3.0, is not an integer here and is refused.
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  // Read as 64 bits before the range check, so that 4294967297 is refused instead of being cut
  // down to 1.
  const auto value = found->get<int64_t>();
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Returns a shared null when the member is absent or no object. The reference otherwise points
// into object, which must outlive it.
const json& Member(const json& object, const char* key) {
  static const json none;
  const auto found = object.find(key);
  return found != object.end() && found->is_object() ? *found : none;
}

// The port object, as both kinds of line hold it.
void ReadPort(const json& line, TAttempt& attempt) {
  const json& port = Member(line, "port");
  // Without a port object the fields stay as they are, so a closing line that lacks one keeps the
  // port its started line gave.
  if (!port.is_object()) return;
  attempt.Com = Integer(port, "com");
  attempt.Device = Text(port, "device");
  attempt.RealPath = Text(port, "real_path");
  attempt.ById = Text(port, "by_id");
  attempt.DeviceIdentity = Text(port, "identity");
}

void ReadStarted(const json& line, TAttempt& attempt) {
  attempt.Started = true;
  // Process id and host are taken even when the closing line came first, because ReadClosing sets
  // neither.
  attempt.Pid = Integer(line, "pid");
  attempt.Host = Text(line, "host");
  if (attempt.Ended) return;  // the closing line already said the rest, more completely
  attempt.Program = Text(line, "program");
  attempt.ToolVersion = Text(line, "tool_version");
  ReadPort(line, attempt);
}

void ReadClosing(const json& line, TAttempt& attempt) {
  attempt.Ended = true;
  attempt.Program = Text(line, "program");
  attempt.ToolVersion = Text(line, "tool_version");
  ReadPort(line, attempt);
  attempt.End = ParseHistoryTime(Text(line, "end"));
  const auto seconds = line.find("seconds");
  if (seconds != line.end() && seconds->is_number()) {
    attempt.Seconds = seconds->get<double>();
  } else if (attempt.End) {
    // A line without a duration gets it from its two times. Start must already be this line's own,
    // which is why AddLine assigns it before calling ReadClosing.
    attempt.Seconds = std::chrono::duration<double>(*attempt.End - attempt.Start).count();
  }
  attempt.Outcome = Text(line, "outcome");
  attempt.FailureText = Text(Member(line, "failure"), "text");
  attempt.Note = Text(line, "note");
  attempt.Model = Text(line, "model");
  attempt.Path = Text(line, "path");
  const json& versions = Member(line, "versions");
  attempt.VersionBefore = Text(versions, "before");
  attempt.VersionAfter = Text(versions, "after");
  attempt.VersionAnnounced = Text(versions, "announced");
  const auto stages = line.find("stages");
  if (stages != line.end() && stages->is_array()) {
    attempt.Stages.clear();
    for (const json& stage : *stages) {
      if (stage.is_object()) attempt.Stages.push_back(Text(stage, "name"));
    }
    // The last element alone decides LastStage. If it is not an object, LastStage stays empty even
    // though earlier stages were listed.
    if (!stages->empty() && stages->back().is_object()) {
      attempt.LastStage = Text(stages->back(), "name");
      attempt.StageOutcome = Text(stages->back(), "outcome");
    }
  }
  attempt.RecoveryModel = Text(Member(line, "recovery"), "model");
  // Reserved: {"bytes": N} once a read-back compared N bytes and found them all equal.
  const json& verified = Member(line, "verified");
  const auto bytes = verified.is_object() ? verified.find("bytes") : verified.end();
  if (verified.is_object() && bytes != verified.end() && bytes->is_number_unsigned()) {
    attempt.Verified = true;
    attempt.VerifiedBytes = bytes->get<uint64_t>();
  }
}

using ojson = nlohmann::ordered_json;

// Attempts hold absent texts as empty strings; the export shows them as null.
ojson OrNull(const std::string& text) {
  return text.empty() ? ojson(nullptr) : ojson(text);
}

}  // namespace

std::string HistoryTimeText(THistoryTime time) {
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Rounds down for times before 1970 too: -1 ms gives second -1, day -1 and second of day 86399,
  // leaving 999 ms, so the text ends in 23:59:59.999Z and no part is negative.
  const int64_t totalSeconds = millis >= 0 ? millis / 1000 : (millis - 999) / 1000;
  const int64_t days = totalSeconds >= 0 ? totalSeconds / 86400 : (totalSeconds - 86399) / 86400;
  const int64_t secondOfDay = totalSeconds - days * 86400;
  // The civil date of a day count (proleptic Gregorian).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives whole years. On the era's
  // last day, 146096 - 100 + 4 - 1 = 145999 gives year 399; without the last term it would be
  // 146000 and give 400.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as in DaysFromCivil, so indexes 10 and 11 are January and February and
  // the year goes up by one. Day 0 has day of year 306, index 10, and comes back as 1970-01-01.
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const int64_t year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(year), month, day, static_cast<long long>(secondOfDay / 3600),
                static_cast<long long>(secondOfDay / 60 % 60), static_cast<long long>(secondOfDay % 60),
                static_cast<long long>(millis - totalSeconds * 1000));
  return text;
}

namespace {

// One attempt as --json and the JSON Lines export give it.
ojson AttemptJson(const TAttempt& attempt) {
  // The ordered JSON type keeps the keys in the order written here. Every key is present in every
  // attempt, so a script can rely on finding it and has only to test for null.
  return {
      {"attempt", OrNull(attempt.Attempt)},
      {"schema_version", attempt.SchemaVersion},
      {"program", OrNull(attempt.Program)},
      {"tool_version", OrNull(attempt.ToolVersion)},
      {"start", HistoryTimeText(attempt.Start)},
      {"end", attempt.End ? ojson(HistoryTimeText(*attempt.End)) : ojson(nullptr)},
      {"seconds", attempt.Seconds ? ojson(*attempt.Seconds) : ojson(nullptr)},
      {"ended", attempt.Ended},
      {"started_line", attempt.Started},
      {"host", OrNull(attempt.Host)},
      {"pid", attempt.Pid ? ojson(*attempt.Pid) : ojson(nullptr)},
      {"port",
       {{"com", attempt.Com ? ojson(*attempt.Com) : ojson(nullptr)},
        {"device", OrNull(attempt.Device)},
        {"real_path", OrNull(attempt.RealPath)},
        {"by_id", OrNull(attempt.ById)},
        {"identity", OrNull(attempt.DeviceIdentity)}}},
      {"model", OrNull(attempt.Model)},
      {"path", OrNull(attempt.Path)},
      {"versions",
       {{"before", OrNull(attempt.VersionBefore)},
        {"after", OrNull(attempt.VersionAfter)},
        {"announced", OrNull(attempt.VersionAnnounced)}}},
      {"outcome", OrNull(attempt.Outcome)},
      {"failure", OrNull(attempt.FailureText)},
      {"note", OrNull(attempt.Note)},
      {"last_stage", attempt.LastStage.empty()
                         ? ojson(nullptr)
                         : ojson{{"name", attempt.LastStage}, {"outcome", OrNull(attempt.StageOutcome)}}},
      {"verified", attempt.Verified ? ojson{{"bytes", attempt.VerifiedBytes}} : ojson(nullptr)},
      {"reached", OrNull(attempt.Reached)},
      {"recovery", attempt.RecoveryModel.empty() ? ojson(nullptr) : ojson{{"model", attempt.RecoveryModel}}},
  };
}

}  // namespace

std::string HistoryJson(const std::vector<TAttempt>& attempts) {
  ojson all = ojson::array();
  for (const TAttempt& attempt : attempts) all.push_back(AttemptJson(attempt));
  // The replace handler puts a replacement character where a text is not valid UTF-8; the default
  // would throw and lose the whole export. No attempts gives an empty array.
  return all.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
}

// An indent of -1 keeps each object on one line, and line breaks inside texts are escaped, so a
// line feed always ends an attempt. No attempts gives an empty text.
std::string HistoryJsonLines(const std::vector<TAttempt>& attempts) {
  std::string text;
  for (const TAttempt& attempt : attempts)
    text += AttemptJson(attempt).dump(-1, ' ', false, ojson::error_handler_t::replace) + "\n";
  return text;
}

std::optional<THistoryTime> ParseHistoryTime(const std::string& text) {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  int consumed = 0;
  // The length and %n together demand the exact form: consumed stays 0 unless the final Z matched,
  // and 24 rules out shortened fields. sscanf does not count %n, hence 7. Second 60 is let through
  // for leap seconds and becomes second 0 of the next minute.
  if (text.size() != 24 ||
      std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u.%3uZ%n", &year, &month, &day, &hour, &minute,
                  &second, &millis, &consumed) != 7 ||
      consumed != 24 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  const int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return THistoryTime(std::chrono::duration_cast<THistoryTime::duration>(std::chrono::seconds(seconds) +
                                                                         std::chrono::milliseconds(millis)));
}

std::string MinuteText(THistoryTime time, bool utc) {
  const time_t seconds = std::chrono::system_clock::to_time_t(time);
  tm parts{};
#ifdef _WIN32
  // The Windows functions take the result first and return 0 on success; the POSIX ones take it
  // last and return null on failure.
  const bool converted = (utc ? gmtime_s(&parts, &seconds) : localtime_s(&parts, &seconds)) == 0;
#else
  const bool converted = (utc ? gmtime_r(&seconds, &parts) : localtime_r(&seconds, &parts)) != nullptr;
#endif
  if (!converted) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
  return text;
}

// Two counts run side by side. After a first text of 10 lines, a bad second line in the next text
// is reported as 2, its place in that text, while its order is 12. Empty lines are counted but not
// reported.
std::vector<std::size_t> THistoryReader::Add(const std::string& text) {
  m_history.FileRead = true;
  std::vector<std::size_t> unread;
  std::istringstream in(text);
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (AddLine(line, ++m_lines).Unread) unread.push_back(number);
  }
  return unread;
}

THistoryReader::TLineRead THistoryReader::AddLine(std::string_view line, uint64_t order) {
  m_history.FileRead = true;
  TLineRead read;
  if (line.empty()) return read;
  // With exceptions off, a torn line gives a discarded value, which is not an object and so fails
  // the check below.
  const json parsed = json::parse(line, nullptr, false);
  const auto version = parsed.is_object() ? Integer(parsed, "schema_version") : std::nullopt;
  const auto start = parsed.is_object() ? ParseHistoryTime(Text(parsed, "start")) : std::nullopt;
  if (!parsed.is_object() || Text(parsed, "schema") != SchemaName || !version || *version < 1 || !start) {
    read.Unread = true;
    return read;
  }
  // Version 1 had closing lines only, with no kind and no id.
  const std::string kind = *version == 1 ? "ended" : Text(parsed, "kind");
  if (kind != "started" && kind != "ended" && kind != "progress") return read;  // a kind of a later version
  const std::string id = *version == 1 ? std::string() : Text(parsed, "attempt");

  // One past the last attempt stands for a new one; a known id replaces it with that attempt's
  // index.
  std::size_t index = m_history.Attempts.size();
  if (id.empty()) {
    // A record without an id is told from another by its whole content: the same record read again
    // (the same file twice, a copy) is one attempt. Parsed and dumped, so that line ends and spacing
    // do not matter.
    const auto [known, added] = m_withoutId.emplace(parsed.dump(), index);
    if (!added) {
      TAttempt& attempt = m_history.Attempts[known->second];
      // Only the place can change for a repeated record, since its content is the same by the key
      // it was found with.
      attempt.Order = std::min(attempt.Order, order);
      read.Attempt = known->second;
      return read;
    }
  } else if (const auto known = m_byId.find(id); known != m_byId.end()) {
    index = known->second;
  } else {
    // Points at the attempt appended just below; nothing between may return, or the id would lead
    // to no attempt.
    m_byId.emplace(id, index);
  }
  read.Attempt = index;
  if (index == m_history.Attempts.size()) {
    TAttempt& attempt = m_history.Attempts.emplace_back();
    attempt.Attempt = id;
    attempt.Order = order;
    attempt.Start = *start;
    read.NewAttempt = true;
  }
  TAttempt& attempt = m_history.Attempts[index];
  attempt.Order = std::min(attempt.Order, order);
  // A line repeated (the same attempt's line twice) adds nothing.
  if ((kind == "started" && attempt.Started) || (kind == "ended" && attempt.Ended)) return read;
  // Started and closing lines may differ in version; the higher is kept whichever is read first.
  attempt.SchemaVersion = std::max(attempt.SchemaVersion, *version);
  if (kind == "started") {
    ReadStarted(parsed, attempt);
  } else if (kind == "ended") {
    // The closing line's start replaces the one from whichever line made the attempt, so the
    // result does not depend on the reading order.
    attempt.Start = *start;
    ReadClosing(parsed, attempt);
  } else {
    // Files read in any order: the latest progress line (by its time, then by its place in the
    // files) tells what the attempt reached; until its closing line says more, each field of the
    // panel is the latest one given.
    const TReachedBy by{ParseHistoryTime(Text(parsed, "time")), order};
    const auto newer = [&by](const std::optional<TReachedBy>& than) {
      // An empty optional compares less than any value, so a line without a time loses to one with
      // a time, and order decides between equal times.
      return !than || std::tie(by.Time, by.Order) > std::tie(than->Time, than->Order);
    };
    // The first progress line of an attempt creates an entry with nothing set, which any line then
    // beats.
    TProgressBy& seen = m_progressBy[index];
    // Done before the check for an ended attempt, so Reached comes out the same whether the
    // closing line was read before or after this one.
    if (newer(seen.Reached)) {
      seen.Reached = by;
      attempt.Reached = Text(parsed, "stage");
    }
    // The closing line sets these fields itself, so progress lines read after it must not
    // overwrite them.
    if (attempt.Ended) return read;
    const auto take = [&](std::string& field, std::optional<TReachedBy>& setBy, std::string value) {
      // Each field remembers the line that set it. If a line at 10:00 gives the model and one at
      // 10:05 only the path, the model stays; a line at 09:55 read later changes neither.
      if (value.empty() || !newer(setBy)) return;
      field = std::move(value);
      setBy = by;
    };
    take(attempt.Model, seen.Model, Text(parsed, "model"));
    take(attempt.Path, seen.Path, Text(parsed, "path"));
    take(attempt.VersionBefore, seen.VersionBefore, Text(Member(parsed, "versions"), "before"));
    take(attempt.RecoveryModel, seen.RecoveryModel, Text(Member(parsed, "recovery"), "model"));
  }
  return read;
}

THistory ReadHistoryText(const std::string& text) {
  THistoryReader reader;
  std::vector<std::size_t> unread = reader.Add(text);
  THistory history = reader.History();
  // The reader returns unread lines to the caller and does not store them in its history, so they
  // are put in here.
  history.UnreadLines = std::move(unread);
  return history;
}

namespace {

// The whole file at path; none when it cannot be opened or read.
std::optional<std::string> FileText(const std::string& path) {
  // Binary mode keeps Windows from translating line ends or stopping at a Ctrl-Z byte.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file leaves the stream failed with nothing read; a file that cannot be read as well.
  if (in.bad()) return std::nullopt;
  return text.str();
}

}  // namespace

bool IsRecordFileName(const std::string& name) {
  constexpr std::string_view suffix = ".jsonl";
  // A name that is nothing but the suffix is refused as well.
  if (name.size() <= suffix.size()) return false;
  // The cast matters for bytes above 127: std::tolower is undefined for negative values other than
  // EOF.
  return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

THistory ReadHistory(const std::string& path) {
  const std::optional<std::string> text = FileText(path);
  // A file that cannot be read gives a history with FileRead false, while an empty file gives one
  // with FileRead true.
  return text ? ReadHistoryText(*text) : THistory{};
}

std::vector<std::string> RecordFilesAt(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code failed;
  // A path that does not exist is also returned as it is, which lets ReadHistoryFiles list it as a
  // source that was not found.
  if (!fs::is_directory(path, failed)) return {path};
  std::vector<std::string> files;
  fs::directory_iterator entry(path, failed);
  for (; !failed && entry != fs::directory_iterator(); entry.increment(failed)) {
    // An entry whose type cannot be told is left out without ending the listing.
    std::error_code ignored;
    if (IsRecordFileName(entry->path().filename().string()) && entry->is_regular_file(ignored))
      files.push_back(entry->path().string());
  }
  // A listing that breaks off halfway gives no files at all, so a partial folder is not taken for
  // the whole one.
  if (failed) {
    error = path + ": cannot list the folder (" + failed.message() + ")";
    return {};
  }
  // Folders are listed in no fixed order; sorting makes the attempts' Order repeatable from run to
  // run.
  std::sort(files.begin(), files.end());
  return files;
}

THistoryFiles ReadHistoryFiles(const std::vector<std::string>& paths) {
  THistoryFiles files;
  // One reader serves all the files, so that a started line in one and its closing line in another
  // meet in the same attempt.
  THistoryReader reader;
  for (const std::string& given : paths) {
    std::string error;
    const std::vector<std::string> found = RecordFilesAt(given, error);
    if (!error.empty()) files.Problems.push_back(error);
    for (const std::string& path : found) {
      THistorySource& source = files.Sources.emplace_back();
      source.Path = path;
      std::error_code failed;
      source.Found = std::filesystem::exists(path, failed);
      // A missing file is shown by its source alone and is not added to Problems.
      if (!source.Found) continue;
      const std::optional<std::string> text = FileText(path);
      if (!text) {
        files.Problems.push_back(path + ": cannot read the file");
        continue;
      }
      source.Read = true;
      source.UnreadLines = reader.Add(*text);
    }
  }
  files.History = reader.History();
  return files;
}

// Sorting indexes avoids moving whole attempts about. Two attempts with the same start and orders
// 5 and 9 come out as 9, then 5.
std::vector<TAttempt> NewestFirst(const THistory& history) {
  // The order found on the attempts' places, then the attempts copied once in it.
  std::vector<std::size_t> order(history.Attempts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&history](std::size_t x, std::size_t y) {
    const TAttempt& a = history.Attempts[x];
    const TAttempt& b = history.Attempts[y];
    return a.Start != b.Start ? a.Start > b.Start : a.Order > b.Order;
  });
  std::vector<TAttempt> attempts;
  attempts.reserve(order.size());
  for (const std::size_t i : order) attempts.push_back(history.Attempts[i]);
  return attempts;
}

bool RanAt(const TAttempt& attempt, const TAttemptPlace& place) {
  // A COM number decides alone; the device paths in place are not consulted then.
  if (place.Com) return attempt.Com == place.Com;
  // Without this, an empty device would match the attempts that recorded none.
  if (place.Device.empty()) return false;
  // The record holds the bare by-id name, so the folder is put before it to compare with a full
  // path.
  return attempt.Device == place.Device || attempt.RealPath == place.Device ||
         (!attempt.ById.empty() && "/dev/serial/by-id/" + attempt.ById == place.Device);
}

std::optional<TAttempt> LastUnfinishedAttempt(const THistory& history, const TAttemptPlace& place) {
  for (const TAttempt& attempt : NewestFirst(history)) {
    if (!RanAt(attempt, place)) continue;
    // It never reached the panel's identity (ended, or never ended before a progress line told
    // it): it changed nothing in the panel.
    if (attempt.Model.empty()) continue;
    // The newest attempt that identified the panel settles it: a failure on Monday followed by an
    // upgrade on Tuesday leaves nothing to recover.
    if (attempt.Ended && attempt.Outcome == "upgraded") return std::nullopt;
    return attempt;
  }
  return std::nullopt;
}

bool FlashMayBeIncomplete(const TAttempt& attempt) {
  // A test for the prefix, which covers each boot-loader variant and refuses "service-mode" and an
  // empty path.
  if (attempt.Path.rfind("boot-loader", 0) != 0) return false;
  // LastStage comes from the closing line, so Reached has to serve here. A later stage such as
  // "restart" means the flash image was whole.
  if (!attempt.Ended) return attempt.Reached == "link";
  const std::string& last = attempt.LastStage;
  if (last == "kernel" || last == "flash") return true;
  // At the link the flash is erased once the boot loader has linked: not after "Link error", nor
  // when the link port did not open.
  return last == "link" && attempt.FailureText != "Link error" && attempt.Outcome != "port-not-opened";
}

// The phrases have no capital or full stop because VouchForRecovery sets them after the attempt's
// name. A stage without wording of its own is named with its outcome, as in "stopped at jumpers
// (transfer-failed)".
std::string WhereItStopped(const TAttempt& attempt) {
  if (!attempt.Ended) {
    return attempt.Reached == "link"
               ? "never ended after the flash erase was ordered (the program was stopped)"
               : "never ended (the program was stopped)";
  }
  if (attempt.LastStage == "link") return "stopped while the flash was erased";
  if (attempt.LastStage == "kernel") return "stopped after the flash erase, at the kernel";
  if (attempt.LastStage == "flash") return "stopped during the flash download";
  return "stopped at " + (attempt.LastStage.empty() ? std::string("its start") : attempt.LastStage) + " (" +
         (attempt.Outcome.empty() ? std::string("no outcome") : attempt.Outcome) + ")";
}

// Takes the last unfinished attempt and refuses at the first check that fails: computer, adapter,
// then state of the flash. Exactly one of Attempt and Refusal is filled in the result.
TRecoveryVouch VouchForRecovery(const THistory& history, const TAttemptPlace& place) {
  const std::string where = place.Com ? "COM" + std::to_string(*place.Com) : place.Device;
  const std::optional<TAttempt> attempt = LastUnfinishedAttempt(history, place);
  if (!attempt) return {std::nullopt, "no unfinished attempt with a known model is recorded for " + where};
  const std::string named = "the last unfinished attempt on " + where + " (" + MinuteText(attempt->Start) +
                            ", a " + attempt->Model + ")";
  const auto refuse = [&named](const std::string& why) {
    return TRecoveryVouch{std::nullopt, named + " " + why};
  };
  // A record copied from another laptop, or a port number that now leads to another adapter, does
  // not describe the panel on this line.
  if (attempt->Host.empty()) return refuse("does not name the computer it was made on");
  // The caller must fill in place.Host: left empty, it differs from any recorded name and the
  // attempt is refused.
  if (attempt->Host != place.Host) return refuse("was made on another computer (" + attempt->Host + ")");
  // Only the strongest mark known on both sides is compared. With equal identities, a device that
  // moved from /dev/ttyUSB0 to /dev/ttyUSB1 still passes; when no mark is known on both sides,
  // this step refuses nothing.
  if (!place.Identity.empty() && !attempt->DeviceIdentity.empty()) {
    if (place.Identity != attempt->DeviceIdentity) {
      return refuse("was made through another adapter (" + attempt->DeviceIdentity + "; now " +
                    place.Identity + ")");
    }
  } else if (!place.ById.empty() && !attempt->ById.empty()) {
    if (place.ById != attempt->ById)
      return refuse("was made through another adapter (" + attempt->ById + ")");
  } else if (!place.RealPath.empty() && !attempt->RealPath.empty() && place.RealPath != attempt->RealPath) {
    return refuse("was made through another device (" + attempt->RealPath + ")");
  }
  if (!FlashMayBeIncomplete(*attempt)) {
    return refuse(WhereItStopped(*attempt) + ": the records do not show its flash left incomplete");
  }
  return {attempt, {}};
}

std::optional<TAttempt> RecoverableAttempt(const THistory& history, const TAttemptPlace& place) {
  return VouchForRecovery(history, place).Attempt;
}
