#pragma once
// Section maps of the flash images (linker-map text), CodeEnd, the overlay size checks and the
// VectorTable.
//
// A map is a list of lines: the code marker "C" and its address line, then per overlay section
// its header "SECTION=PE<k>", "FILE=except.o" and its address line. Address lines have fixed
// columns (from 1): 1-34 spaces, 35-42 start, 43-44 spaces, 45-52 end (inclusive), 53-62 length,
// right-aligned; hex lowercase. The code marker's address line ends with "   2" (66 characters).
//
// Reading a map: only the end column (45-52) of an address line is read, as a hexadecimal number.
// It reads as 0 when it is not one: a character that is not a hex digit, or a line too short to
// hold the whole column (missing characters count as blanks). An address line missing at the end
// of the map reads as an empty line, so also as 0. Sections are counted by their header lines in
// map order, whatever number they carry; a section's address line is the line two places after
// its header. The first "C" line is the code marker; later ones are ignored.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using TSectionMap = std::vector<std::string>;
using TVectorTable = std::array<uint8_t, 390>;

inline constexpr uint16_t OverlayEepromBase = 0x6830;  // where the overlay sections go
inline constexpr uint16_t VectorTableAddress = 0x7E70;
inline constexpr int OverlayEepromSize = 5696;  // 0x6830..0x7E6F
inline constexpr int MaxCodeEnd = 0xDFFF;
inline constexpr uint32_t OverlayBaseLarge = 0xFC04;
inline constexpr uint32_t OverlayBaseService = 0xE800;
inline constexpr int ServiceSectionLimit = 512;       // a larger section ends a service run
inline constexpr int BootLoaderSectionWarning = 248;  // warning limit of the boot-loader path
// The VectorTable holds entries 0..n for n sections, 195 at most: maps with more are refused.
inline constexpr int MaxOverlaySections = static_cast<int>(std::tuple_size_v<TVectorTable>) / 2 - 1;

TSectionMap SectionMapSmall();
TSectionMap SectionMapLarge();
TSectionMap SectionMapService();

// Code end address of the map plus addend; 0xE000 when the map has no code marker "C".
// Computes only: holding the result against MaxCodeEnd is the caller's business. Results beyond
// the range of int (a malformed end column) are clamped to it.
int MapCodeEnd(const TSectionMap& map, int addend);
// Sizes of the overlay sections in map order: end address - base + 1, clamped to the range of int.
std::vector<int> MapSectionSizes(const TSectionMap& map, uint32_t base);

// A warning of the size checks, for the caller to show as a notice.
struct TMapWarning {
  std::string Caption;  // "Warning!"
  std::string Text;
  int32_t Height = 0;  // 150
  bool operator==(const TMapWarning&) const = default;
};

// The service path's size check (base OverlayBaseService). Returns the warning that ends the run,
// or nothing when the run may go on. The run ends at: more than MaxOverlaySections sections, a
// section over ServiceSectionLimit (the first one), or a total over OverlayEepromSize.
std::optional<TMapWarning> CheckServiceMap(const TSectionMap& map);

// The serialized VectorTable of a map and the warnings to show, in order, before it is written.
struct TVectorTableBuild {
  // Nothing when the map has more sections than the table can hold (its one warning says so).
  std::optional<TVectorTable> Table;
  // With a warning limit, one for each section above it; the table is built all the same.
  std::vector<TMapWarning> Warnings;
};
TVectorTableBuild BuildVectorTable(const TSectionMap& map, uint32_t base, std::optional<int> warningLimit);
