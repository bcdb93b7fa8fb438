#pragma once
// Read-back verification: after an upgrade's service-mode writes, the regions they wrote into the
// panel's memory are read back with memory-read frames and compared byte for byte.
//
// Only regions that are memory are read back, never the bytes that are requests to the panel: the
// 0x69 at 0x0001 (leave the firmware; the identity block reads the identity), the programming-mode
// bytes at 0xF00A and 0xF00B and the factory-default byte at 0x8000. Nor the UZE7 core block at
// 0xF780: it serves the old firmware's programming mode and is not part of what the panel keeps.
//
// Boot-loader models: the constants; for the large models also the EEPROM overlay code, the vector
// table and the four option writes. UZE7: the EEPROM contents written after the restart (constants,
// overlay code, vector table, three option writes). Where a later write of the path covers bytes
// of an earlier one, the earlier region leaves them out: the large models' 5,908 bytes of overlay
// code run 212 bytes past the overlay area (0x6830..0x7E6F) into the vector table's place, so
// 5,696 of them are read back.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "firmware/SectionMaps.h"
#include "protocol/Gauge.h"

// One block that a path wrote, and the bytes that must be there now.
struct TVerifyRegion {
  std::string Name;  // "constants", "EEPROM code", "vector table", "options at 0x7FFF", ...
  uint16_t Address = 0;
  std::vector<uint8_t> Bytes;
};

// The regions of a boot-loader model's configuration stage, from the same payloads and section map
// (the one chosen for the model) that the stage writes from. A map too large for the vector table
// gives no vector-table region: the stage stops before writing one.
std::vector<TVerifyRegion> BootLoaderVerifyRegions(bool smallModel, bool t4Model,
                                                   const TSectionMap& sectionMap);
// The EEPROM contents of the UZE7 sequence, from SectionMapService's vector table.
std::vector<TVerifyRegion> ServiceVerifyRegions(const TSectionMap& sectionMap);
// The bytes the regions hold together.
std::size_t RegionBytes(std::span<const TVerifyRegion> regions);

enum class TVerifyResult {
  Matched,     // every byte read back as written
  Mismatch,    // a byte differs: Region, Address, Expected, Read
  ReadFailed,  // a read frame went unanswered (or its sum was wrong): Region, Address
};

struct TVerifyOutcome {
  TVerifyResult Result = TVerifyResult::Matched;
  // Bytes read back and found equal (all the regions' bytes when Matched).
  std::size_t BytesCompared = 0;
  std::string Region;
  // Mismatch: the first differing address; ReadFailed: the first address of the failed frame.
  uint16_t Address = 0;
  uint8_t Expected = 0;
  uint8_t Read = 0;
};

// Reads the regions back in order on ActiveComm, in frames of up to 64 bytes (ReadMem), and
// compares; stops at the first mismatch or failed read. With a gauge (may be nullptr): its maximum
// becomes the number of frames, and it advances and is repainted after each frame.
TVerifyOutcome VerifyRegions(std::span<const TVerifyRegion> regions, TGauge* gauge);
