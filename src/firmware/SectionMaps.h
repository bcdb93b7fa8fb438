#pragma once
// Section maps of the flash images (linker-map text), CodeEnd, the overlay size checks and the
// VectorTable.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using TSectionMap = std::vector<std::string>;
using TVectorTable = std::array<uint8_t, 390>;

inline constexpr uint16_t OverlayEepromBase = 0x6830;   // where the overlay sections go
inline constexpr uint16_t VectorTableAddress = 0x7E70;
inline constexpr int OverlayEepromSize = 5696;          // 0x6830..0x7E6F
inline constexpr int MaxCodeEnd = 0xDFFF;
inline constexpr uint32_t OverlayBaseLarge = 0xFC04;
inline constexpr uint32_t OverlayBaseService = 0xE800;

TSectionMap SectionMapSmall();
TSectionMap SectionMapLarge();
TSectionMap SectionMapService();

// Code end address of the map plus addend; 0xE000 when the map has no code marker "C".
int MapCodeEnd(const TSectionMap& map, int addend);
// Sizes of the overlay sections in map order.
std::vector<int> MapSectionSizes(const TSectionMap& map, uint32_t base);
// The service path's size check; shows its warning and returns false when the run must end.
bool CheckServiceMap(const TSectionMap& map);
// Builds the serialized VectorTable into table. With a warning limit, each section above it
// shows its warning and the build goes on. Returns false (after a warning) only when the map has
// more sections than the table can hold; table is then left untouched.
bool BuildVectorTable(const TSectionMap& map, uint32_t base, std::optional<int> warningLimit,
                      TVectorTable& table);
