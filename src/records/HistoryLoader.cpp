#include "records/HistoryLoader.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <utility>

// The file being read: what of it is still to read, and the start of a line read so far.
struct THistoryLoader::TCursor {
  std::ifstream In;
  uint64_t Next = 0;        // the bytes before this offset are still to be read
  std::string Carry;        // the bytes from Next on that end a line whose start is not read yet
  bool LastLineDue = true;  // the file's last line (what follows its last line feed) is still due
  std::size_t LinesFromEnd = 0;
  std::vector<std::size_t> UnreadFromEnd;  // lines passed over, counted from the end (1: the last)
};

namespace {

// The order of a line: the file's number among those read, then the line's place in it. Files of
// up to a terabyte.
constexpr int OffsetBits = 40;

uint64_t OrderOf(uint32_t source, uint64_t offset) {
  return (static_cast<uint64_t>(source) << OffsetBits) | offset;
}

}  // namespace

THistoryLoader::THistoryLoader(const std::vector<std::string>& paths, std::size_t blockBytes)
    : m_blockBytes(std::max<std::size_t>(1, blockBytes)) {
  namespace fs = std::filesystem;
  for (const std::string& given : paths) {
    std::string error;
    const std::vector<std::string> found = RecordFilesAt(given, error);
    if (!error.empty()) m_problems.push_back(error);
    for (const std::string& path : found) {
      THistorySource& source = m_sources.emplace_back();
      source.Path = path;
      std::error_code failed;
      source.Found = fs::exists(path, failed);
      if (!source.Found) continue;
      const auto size = fs::file_size(path, failed);
      if (!failed) m_bytesTotal += size;
    }
  }
}

THistoryLoader::~THistoryLoader() = default;

void THistoryLoader::OpenNext() {
  for (; m_file < m_sources.size(); ++m_file) {
    THistorySource& source = m_sources[m_file];
    if (!source.Found) continue;
    auto cursor = std::make_unique<TCursor>();
    cursor->In.open(std::filesystem::path(source.Path), std::ios::binary);
    std::error_code failed;
    const auto size = std::filesystem::file_size(source.Path, failed);
    if (!cursor->In || failed) {
      m_problems.push_back(source.Path + ": cannot read the file");
      continue;
    }
    cursor->Next = size;
    m_cursor = std::move(cursor);
    return;
  }
}

void THistoryLoader::ReadLine(std::string_view line, uint64_t offset, std::size_t fromEnd) {
  const auto source = static_cast<uint32_t>(m_file);
  const THistoryReader::TLineRead read = m_reader.AddLine(line, OrderOf(source, offset));
  if (read.Unread) {
    m_cursor->UnreadFromEnd.push_back(fromEnd);
    ++m_unreadCount;
  }
  if (!read.Attempt) return;
  const std::size_t attempt = *read.Attempt;
  if (m_places.size() <= attempt) {
    m_places.resize(attempt + 1);
    m_isTouched.resize(attempt + 1, false);
  }
  m_places[attempt].push_back({source, offset, static_cast<uint32_t>(line.size())});
  if (!m_isTouched[attempt]) {
    m_isTouched[attempt] = true;
    m_touched.push_back(attempt);
  }
}

void THistoryLoader::FinishFile() {
  THistorySource& source = m_sources[m_file];
  source.Read = true;
  const std::size_t total = m_cursor->LinesFromEnd;
  for (auto it = m_cursor->UnreadFromEnd.rbegin(); it != m_cursor->UnreadFromEnd.rend(); ++it)
    source.UnreadLines.push_back(total - *it + 1);
  m_cursor.reset();
  ++m_file;
}

bool THistoryLoader::ReadOn(std::size_t maxBytes, std::chrono::steady_clock::time_point until) {
  std::size_t read = 0;
  while (!Done()) {
    if (!m_cursor) {
      OpenNext();
      if (!m_cursor) break;
    }
    TCursor& cursor = *m_cursor;
    // The block before what has been read, and the start of a line carried from the last one.
    const uint64_t first = cursor.Next > m_blockBytes ? cursor.Next - m_blockBytes : 0;
    std::string text(static_cast<std::size_t>(cursor.Next - first), '\0');
    cursor.In.seekg(static_cast<std::streamoff>(first));
    cursor.In.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (!cursor.In) {
      m_problems.push_back(m_sources[m_file].Path + ": cannot read the file");
      m_cursor.reset();
      ++m_file;
      continue;
    }
    read += text.size();
    m_bytesRead += text.size();
    cursor.Next = first;
    text += cursor.Carry;
    // The lines whose start this block holds, from the last to the first: each ends at a line feed,
    // or at the end of the file. What comes before the block's first line feed is the end of a line
    // that starts in an earlier block, unless this block is the file's first.
    std::size_t end = text.size();
    while (true) {
      const std::size_t feed = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
      if (feed == std::string::npos && first > 0) break;
      const std::size_t start = feed == std::string::npos ? 0 : feed + 1;
      const std::string_view line(text.data() + start, end - start);
      const bool trailingEmpty = cursor.LastLineDue && line.empty();
      cursor.LastLineDue = false;
      if (!trailingEmpty) ReadLine(line, first + start, ++cursor.LinesFromEnd);
      if (feed == std::string::npos) break;
      end = feed;
    }
    if (first > 0) {
      cursor.Carry.assign(text, 0, end);
    } else {
      FinishFile();
    }
    if (read >= maxBytes || std::chrono::steady_clock::now() >= until) break;
  }
  return !Done();
}

std::vector<std::size_t> THistoryLoader::TakeTouched() {
  for (const std::size_t attempt : m_touched) m_isTouched[attempt] = false;
  return std::exchange(m_touched, {});
}

std::vector<THistoryLoader::TRecordLine> THistoryLoader::RecordLines(std::size_t attempt) const {
  std::vector<TRecordLine> lines;
  if (attempt >= m_places.size()) return lines;
  std::vector<TPlace> places = m_places[attempt];
  std::sort(places.begin(), places.end(), [](const TPlace& a, const TPlace& b) {
    return OrderOf(a.Source, a.Offset) < OrderOf(b.Source, b.Offset);
  });
  std::map<uint32_t, std::ifstream> files;
  std::set<std::string> seen;
  for (const TPlace& place : places) {
    const std::string& path = m_sources[place.Source].Path;
    std::ifstream& in = files[place.Source];
    if (!in.is_open()) in.open(std::filesystem::path(path), std::ios::binary);
    std::string text(place.Length, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(place.Offset));
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) continue;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!seen.insert(text).second) continue;
    lines.push_back({path, std::move(text)});
  }
  return lines;
}

std::string ReadableRecordLine(const std::string& line) {
  using ojson = nlohmann::ordered_json;
  const ojson parsed = ojson::parse(line, nullptr, false);
  if (!parsed.is_object()) return line;
  const auto compact = [](const ojson& value) {
    return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
  };
  std::string text = "{\n";
  std::size_t left = parsed.size();
  for (const auto& [key, value] : parsed.items()) {
    text += "  " + compact(ojson(key)) + ": ";
    const bool objects =
        value.is_array() && !value.empty() &&
        std::all_of(value.begin(), value.end(), [](const ojson& item) { return item.is_object(); });
    if (objects) {
      text += "[\n";
      for (std::size_t i = 0; i < value.size(); ++i)
        text += "    " + compact(value[i]) + (i + 1 < value.size() ? ",\n" : "\n");
      text += "  ]";
    } else {
      text += compact(value);
    }
    text += --left > 0 ? ",\n" : "\n";
  }
  return text + "}";
}
