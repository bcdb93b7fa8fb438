#pragma once
// Helpers of the firmware tests: section maps laid out line by line, and a recorder of the notices
// that the checks show.

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/SectionMaps.h"
#include "hooks/AppHooks.h"

// A notice as the technician would have seen it.
struct TNotice {
  std::string Caption;
  std::string Text;
  int32_t Height = 0;
  bool operator==(const TNotice&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TNotice& notice) {
  return out << '{' << notice.Caption << ", " << notice.Text << ", " << notice.Height << '}';
}

// Installs a notice handler that records every notice; removes it again when destroyed.
class TNoticeRecorder {
 public:
  TNoticeRecorder() {
    SetNoticeHandler([this](const std::string& caption, const std::string& text, int32_t height) {
      Notices.push_back({caption, text, height});
    });
  }
  ~TNoticeRecorder() { SetNoticeHandler(nullptr); }
  TNoticeRecorder(const TNoticeRecorder&) = delete;
  TNoticeRecorder& operator=(const TNoticeRecorder&) = delete;

  std::vector<TNotice> Notices;
};

// An address line in linker-map layout: 34 spaces, start and end as 8 lowercase hex digits with
// two spaces between them, the length right-aligned in 10 characters.
inline std::string MapAddressLine(uint32_t start, uint32_t end) {
  std::ostringstream line;
  line << std::string(34, ' ') << std::hex << std::setfill('0') << std::setw(8) << start << "  "
       << std::setw(8) << end << std::setfill(' ') << std::setw(10) << (end - start + 1);
  return line.str();
}

// Builds a section map line by line.
class TMapText {
 public:
  // The code marker "C" and its address line.
  TMapText& Code(uint32_t end, uint32_t start = 0xD000) {
    Lines.push_back("C");
    Lines.push_back(MapAddressLine(start, end) + "   2");
    return *this;
  }
  // A section of the given size at base, with header "SECTION=PE<next number>" unless given.
  TMapText& Section(int size, uint32_t base, std::string header = {}) {
    ++SectionCount;
    Lines.push_back(header.empty() ? "SECTION=PE" + std::to_string(SectionCount) : std::move(header));
    Lines.push_back("FILE=except.o");
    Lines.push_back(MapAddressLine(base, base + static_cast<uint32_t>(size) - 1));
    return *this;
  }
  TMapText& Sections(const std::vector<int>& sizes, uint32_t base) {
    for (int size : sizes) Section(size, base);
    return *this;
  }
  TMapText& Line(std::string line) {
    Lines.push_back(std::move(line));
    return *this;
  }
  operator TSectionMap() const { return Lines; }  // NOLINT: reads naturally at the call sites

  TSectionMap Lines;
  int SectionCount = 0;
};
