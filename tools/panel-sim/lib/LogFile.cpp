// The simulated panel's log as a text file (see LogFile.h).

#include "LogFile.h"

#include <charconv>
#include <cstdio>
#include <fstream>

namespace panelsim {

namespace {

constexpr char Separator = '\t';
constexpr const char* DirectionNames[] = {"to-panel", "from-panel", "event"};
constexpr EExchange LastExchange = EExchange::Restart;
constexpr EState LastState = EState::Unplugged;

long long Nanoseconds(TClock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

std::string Hex(const TBytes& bytes) {
  if (bytes.empty()) return "-";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", byte);
    text += pair;
  }
  return text;
}

std::vector<std::string> Fields(const std::string& line, std::size_t count) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  // The last field (the text) takes the rest of the line.
  while (fields.size() + 1 < count) {
    const std::size_t end = line.find(Separator, start);
    if (end == std::string::npos) break;
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

bool ParseNumber(const std::string& text, long long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseHex(const std::string& text, TBytes& bytes) {
  bytes.clear();
  if (text == "-") return true;
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (error != std::errc() || end != text.data() + i + 2) return false;
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return true;
}

TClock::time_point TimeOf(long long nanoseconds) {
  return TClock::time_point(
      std::chrono::duration_cast<TClock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

}  // namespace

bool WriteLogFile(const std::filesystem::path& path, const TLogFile& log) {
  std::ofstream file(path);
  if (!file) return false;
  file << "# uze-panel-sim log: time (steady ns), adapter tick (steady ns), baud, direction, exchange, "
          "state, bytes, text\n";
  for (const TLoggedEntry& logged : log.Entries) {
    const TLogEntry& e = logged.Entry;
    file << Nanoseconds(e.Time) << Separator << Nanoseconds(logged.AdapterTick) << Separator << e.Baud
         << Separator << DirectionNames[static_cast<int>(e.Direction)] << Separator << ExchangeName(e.Kind)
         << Separator << StateName(e.State) << Separator << Hex(e.Bytes) << Separator << e.Text << '\n';
  }
  file << "#identity" << Separator << log.Identity << '\n';
  return static_cast<bool>(file.flush());
}

std::optional<TLogFile> ReadLogFile(const std::filesystem::path& path, std::string& why) {
  std::ifstream file(path);
  if (!file) {
    why = "cannot read " + path.string();
    return std::nullopt;
  }
  TLogFile log;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    const auto bad = [&](const char* what) {
      why = path.string() + ":" + std::to_string(number) + ": " + what;
      return std::nullopt;
    };
    if (line.starts_with("#identity")) {
      const std::vector<std::string> fields = Fields(line, 2);
      if (fields.size() == 2) log.Identity = fields[1];
      continue;
    }
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string> fields = Fields(line, 8);
    if (fields.size() != 8) return bad("too few fields");
    TLoggedEntry logged;
    TLogEntry& e = logged.Entry;
    long long time = 0, tick = 0, baud = 0;
    if (!ParseNumber(fields[0], time) || !ParseNumber(fields[1], tick) || !ParseNumber(fields[2], baud))
      return bad("bad number");
    e.Time = TimeOf(time);
    logged.AdapterTick = TimeOf(tick);
    e.Baud = static_cast<int>(baud);
    bool known = false;
    for (int d = 0; d < 3 && !known; ++d) {
      if (fields[3] != DirectionNames[d]) continue;
      e.Direction = static_cast<EDirection>(d);
      known = true;
    }
    if (!known) return bad("unknown direction");
    known = false;
    for (int k = 0; k <= static_cast<int>(LastExchange) && !known; ++k) {
      if (fields[4] != ExchangeName(static_cast<EExchange>(k))) continue;
      e.Kind = static_cast<EExchange>(k);
      known = true;
    }
    if (!known) return bad("unknown exchange");
    known = false;
    for (int s = 0; s <= static_cast<int>(LastState) && !known; ++s) {
      if (fields[5] != StateName(static_cast<EState>(s))) continue;
      e.State = static_cast<EState>(s);
      known = true;
    }
    if (!known) return bad("unknown state");
    if (!ParseHex(fields[6], e.Bytes)) return bad("bad bytes");
    e.Text = fields[7];
    log.Entries.push_back(std::move(logged));
  }
  return log;
}

}  // namespace panelsim
