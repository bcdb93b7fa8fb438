// Fuzz target: the section-map reader on arbitrary text.
//
// The input is cut into lines at every '\n' (a '\r' before it stays in the line) and read as a
// section map by every reader: MapCodeEnd with the addends of both paths, MapSectionSizes and
// BuildVectorTable at both overlay bases and at base 0 (where end addresses up to 0xFFFFFFFF give
// sizes beyond int), with and without a warning limit, and CheckServiceMap. Apart from crashes and
// sanitizer reports, every result is held against the map's text and against the other readers.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "firmware/SectionMaps.h"

namespace {

TSectionMap ToLines(const uint8_t* data, std::size_t size) {
  TSectionMap map;
  std::string line;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      map.push_back(std::move(line));
      line.clear();
    } else {
      line.push_back(static_cast<char>(data[i]));
    }
  }
  if (!line.empty()) map.push_back(std::move(line));
  return map;
}

bool Clamped(int size) {
  return size == std::numeric_limits<int>::max() || size == std::numeric_limits<int>::min();
}

void CheckCodeEnd(const TSectionMap& map) {
  const bool hasMarker = std::find(map.begin(), map.end(), "C") != map.end();
  const int bootEnd = MapCodeEnd(map, 1);
  const int serviceEnd = MapCodeEnd(map, 2);
  if (!hasMarker) {
    FUZZ_CHECK(bootEnd == 0xE000 && serviceEnd == 0xE000);
    return;
  }
  // The end column reads as 0 to 0xFFFFFFFF; the addend comes on top, clamped to int.
  FUZZ_CHECK(bootEnd >= 1);
  if (bootEnd < std::numeric_limits<int>::max()) FUZZ_CHECK(serviceEnd == bootEnd + 1);
}

void CheckTable(const TSectionMap& map, uint32_t base, std::optional<int> limit) {
  const std::vector<int> sizes = MapSectionSizes(map, base);
  const auto headers = std::count_if(map.begin(), map.end(),
                                     [](const std::string& line) { return line.starts_with("SECTION=PE"); });
  FUZZ_CHECK(sizes.size() == static_cast<std::size_t>(headers));

  const TVectorTableBuild build = BuildVectorTable(map, base, limit);
  if (sizes.size() > static_cast<std::size_t>(MaxOverlaySections)) {
    FUZZ_CHECK(!build.Table && build.Warnings.size() == 1);
    return;
  }
  FUZZ_CHECK(build.Table.has_value());
  const TVectorTable& table = *build.Table;
  const auto warned =
      limit ? std::count_if(sizes.begin(), sizes.end(), [&](int size) { return size > *limit; }) : 0;
  FUZZ_CHECK(build.Warnings.size() == static_cast<std::size_t>(warned));
  for (const TMapWarning& warning : build.Warnings)
    FUZZ_CHECK(warning.Caption == "Warning!" && warning.Height == 150);

  // Entry k is 0x6830 plus the sizes of sections 1 to k, modulo 65536, high byte first; zeros
  // after the last entry.
  if (std::any_of(sizes.begin(), sizes.end(), Clamped)) return;
  uint32_t entry = OverlayEepromBase;
  for (std::size_t k = 0; k <= sizes.size(); ++k) {
    if (k > 0) entry = static_cast<uint32_t>(entry + static_cast<uint32_t>(sizes[k - 1]));
    FUZZ_CHECK(table[2 * k] == static_cast<uint8_t>(entry >> 8 & 0xFF));
    FUZZ_CHECK(table[2 * k + 1] == static_cast<uint8_t>(entry & 0xFF));
  }
  FUZZ_CHECK(std::all_of(table.begin() + static_cast<std::ptrdiff_t>(2 * (sizes.size() + 1)), table.end(),
                         [](uint8_t b) { return b == 0; }));
}

void CheckServiceSizes(const TSectionMap& map) {
  const std::vector<int> sizes = MapSectionSizes(map, OverlayBaseService);
  bool fits = sizes.size() <= static_cast<std::size_t>(MaxOverlaySections);
  int64_t total = 0;
  for (int size : sizes) {
    if (!fits) break;
    fits = size <= ServiceSectionLimit;
    total += size;
  }
  fits = fits && total <= OverlayEepromSize;
  FUZZ_CHECK(!CheckServiceMap(map).has_value() == fits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const TSectionMap map = ToLines(data, size);
  CheckCodeEnd(map);
  for (const uint32_t base : {OverlayBaseLarge, OverlayBaseService, uint32_t{0}}) {
    CheckTable(map, base, std::nullopt);
    CheckTable(map, base, BootLoaderSectionWarning);
  }
  CheckServiceSizes(map);
  return 0;
}
