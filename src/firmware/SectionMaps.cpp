#include "firmware/SectionMaps.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view CodeMarker = "C";
constexpr std::string_view SectionHeader = "SECTION=PE";
constexpr std::string_view FileLine = "FILE=except.o";

// Address lines: 34 spaces, start, two spaces, end (8 lowercase hex digits each), the length
// right-aligned in 10 characters; the code marker's line adds "   2".
constexpr std::size_t EndColumn = 44;  // positions 45..52, counted from 1
constexpr std::size_t EndWidth = 8;

constexpr std::array<int, 79> SectionSizesLarge = {
    20,  18,  74,  52,  70,  16,  34,  24,  74,  32,   // PE1..PE10
    40,  94,  30,  24,  110, 36,  40,  30,  58,  18,   // PE11..PE20
    42,  30,  120, 50,  38,  12,  52,  34,  74,  104,  // PE21..PE30
    92,  88,  22,  54,  44,  28,  16,  34,  24,  92,   // PE31..PE40
    128, 60,  18,  34,  18,  18,  40,  12,  22,  14,   // PE41..PE50
    60,  12,  56,  16,  174, 78,  152, 48,  58,  10,   // PE51..PE60
    22,  140, 110, 186, 96,  64,  248, 108, 82,  202,  // PE61..PE70
    122, 102, 80,  172, 192, 242, 106, 122, 230,       // PE71..PE79
};
constexpr std::array<int, 10> SectionSizesService = {114, 2, 248, 108, 82, 106, 204, 86, 142, 96};

static_assert(std::accumulate(SectionSizesLarge.begin(), SectionSizesLarge.end(), 0) == 5598);
static_assert(std::accumulate(SectionSizesService.begin(), SectionSizesService.end(), 0) == 1188);

std::string AddressLine(uint32_t start, uint32_t end) {
  std::array<char, 80> line{};
  std::snprintf(line.data(), line.size(), "%34s%08x  %08x%10x", "", static_cast<unsigned>(start),
                static_cast<unsigned>(end), static_cast<unsigned>(end - start + 1));
  return line.data();
}

template <std::size_t N>
TSectionMap BuildMap(uint32_t codeStart, uint32_t codeEnd, uint32_t base, const std::array<int, N>& sizes) {
  TSectionMap map;
  map.reserve(2 + 3 * N);
  map.emplace_back(CodeMarker);
  map.push_back(AddressLine(codeStart, codeEnd) + "   2");
  for (std::size_t k = 1; k <= N; ++k) {
    map.push_back(std::string(SectionHeader) + std::to_string(k));
    map.emplace_back(FileLine);
    map.push_back(AddressLine(base, base + static_cast<uint32_t>(sizes[k - 1]) - 1));
  }
  return map;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The end address of an address line: the eight characters of the end column read as a
// hexadecimal number. Anything else reads as 0: a character that is not a hex digit, and a line
// too short to hold the whole column (missing characters count as blanks). A missing line is
// passed as nullptr and reads as an empty one.
uint32_t ReadEndAddress(const std::string* line) {
  if (line == nullptr || line->size() < EndColumn + EndWidth) return 0;
  uint32_t value = 0;
  for (char c : std::string_view(*line).substr(EndColumn, EndWidth)) {
    const int digit = HexDigit(c);
    if (digit < 0) return 0;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

// The line at index i of the map, or nullptr past its end.
const std::string* LineAt(const TSectionMap& map, std::size_t i) {
  return i < map.size() ? &map[i] : nullptr;
}

// Sizes of the sections in map order: one per header line, whatever number it carries, from the
// end column of the line two places after it. 64-bit, since a malformed end column can reach
// 0xFFFFFFFF.
std::vector<int64_t> SectionSizes(const TSectionMap& map, uint32_t base) {
  std::vector<int64_t> sizes;
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (map[i].starts_with(SectionHeader)) {
      sizes.push_back(int64_t{ReadEndAddress(LineAt(map, i + 2))} - int64_t{base} + 1);
    }
  }
  return sizes;
}

int ClampToInt(int64_t value) {
  return static_cast<int>(
      std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

constexpr int32_t WarningHeight = 150;

TMapWarning Warning(std::string text) {
  return {"Warning!", std::move(text), WarningHeight};
}

TMapWarning SizeWarning(std::size_t k, int64_t size) {
  return Warning("Size of section " + std::to_string(k) + " too big (" + std::to_string(size) + " bytes)");
}

// The serialized table holds entries 0..n, at most 195 of them.
std::optional<TMapWarning> TooManySections(std::size_t count) {
  if (count <= static_cast<std::size_t>(MaxOverlaySections)) return std::nullopt;
  return Warning("Too many EEPROM sections! " + std::to_string(count) + " sections, " +
                 std::to_string(MaxOverlaySections) + " at most");
}

}  // namespace

TSectionMap SectionMapSmall() {
  return BuildMap<0>(0xDA22, 0xDFFA, 0, {});
}
TSectionMap SectionMapLarge() {
  return BuildMap(0xDC82, 0xDFFD, OverlayBaseLarge, SectionSizesLarge);
}
TSectionMap SectionMapService() {
  return BuildMap(0xD066, 0xD3C2, OverlayBaseService, SectionSizesService);
}

int MapCodeEnd(const TSectionMap& map, int addend) {
  const auto marker = std::find(map.begin(), map.end(), CodeMarker);
  if (marker == map.end()) return 0xE000;
  const auto i = static_cast<std::size_t>(marker - map.begin());
  return ClampToInt(int64_t{ReadEndAddress(LineAt(map, i + 1))} + addend);
}

std::vector<int> MapSectionSizes(const TSectionMap& map, uint32_t base) {
  std::vector<int> sizes;
  for (int64_t size : SectionSizes(map, base)) sizes.push_back(ClampToInt(size));
  return sizes;
}

std::optional<TMapWarning> CheckServiceMap(const TSectionMap& map) {
  const std::vector<int64_t> sizes = SectionSizes(map, OverlayBaseService);
  if (auto refused = TooManySections(sizes.size())) return refused;
  int64_t total = 0;
  for (std::size_t k = 1; k <= sizes.size(); ++k) {
    const int64_t size = sizes[k - 1];
    if (size > ServiceSectionLimit) return SizeWarning(k, size);
    total += size;
  }
  if (total > OverlayEepromSize) {
    return Warning("EEPROM code too big! " + std::to_string(total - OverlayEepromSize) + " bytes over");
  }
  return std::nullopt;
}

TVectorTableBuild BuildVectorTable(const TSectionMap& map, uint32_t base, std::optional<int> warningLimit) {
  const std::vector<int64_t> sizes = SectionSizes(map, base);
  TVectorTableBuild build;
  if (auto refused = TooManySections(sizes.size())) {
    build.Warnings.push_back(std::move(*refused));
    return build;
  }

  TVectorTable built{};
  const auto put = [&built](std::size_t entry, int64_t value) {
    // Modulo 65536, also for the negative sums of a malformed map.
    const auto word = static_cast<uint16_t>(static_cast<uint64_t>(value));
    built[2 * entry] = static_cast<uint8_t>(word >> 8);
    built[2 * entry + 1] = static_cast<uint8_t>(word & 0xFF);
  };
  put(0, OverlayEepromBase);
  int64_t total = 0;
  for (std::size_t k = 1; k <= sizes.size(); ++k) {
    const int64_t size = sizes[k - 1];
    total += size;
    put(k, OverlayEepromBase + total);
    if (warningLimit && size > *warningLimit) build.Warnings.push_back(SizeWarning(k, size));
  }
  build.Table = built;
  return build;
}
