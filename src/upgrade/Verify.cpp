// Read-back verification of the regions an upgrade wrote (see Verify.h).

#include "upgrade/Verify.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "firmware/Payloads.h"
#include "protocol/SERPROG.h"

namespace {

// Works out which bytes the panel should hold after an upgrade and compares them with what it
// reads back. A region builder lists the path's writes in order, KeepLastWrites cuts away whatever
// a later write covered, and VerifyRegions reads the rest in frames, stopping at the first
// difference or failed read. The order of the list matters, since the trimming takes a later entry
// as the later write. The option bytes are spelled out here, so a change to an option write in
// either path must be made here too, or a good upgrade will fail verification.
constexpr std::size_t ReadFrameBytes = 64;
constexpr uint16_t ConstantsSmallAddress = 0x0E96;
constexpr uint16_t ConstantsAddress = 0x6140;  // the large models' and the UZE7's

// The option writes of each path, in the order the paths make them.
struct TOptionWrite {
  uint16_t Address;
  std::vector<uint8_t> Bytes;
};

// t4Model affects only the byte at 0x7FFB; the other three writes are the same for both kinds.
std::vector<TOptionWrite> BootLoaderOptions(bool t4Model) {
  return {{0x7FFF, {0x00}},
          {0x02F1, {0x40, 0x81, 0x00, 0x06}},
          {0x01FC, {0x00, 0x25, 0xFF}},
          {0x7FFB, {static_cast<uint8_t>(t4Model ? 0xF0 : 0x00)}}};
}

std::vector<TOptionWrite> ServiceOptions() {
  return {{0x7FFF, {0x00}}, {0x0113, {0x00, 0x25, 0xFF}}, {0x7FFB, {0xF0}}};
}

std::vector<uint8_t> Copy(std::span<const uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

void AddOverlayRegions(std::vector<TVerifyRegion>& regions, std::span<const uint8_t> overlay,
                       const TSectionMap& sectionMap, uint32_t overlayBase,
                       const std::vector<TOptionWrite>& options) {
  regions.push_back({"EEPROM code", OverlayEepromBase, Copy(overlay)});
  const TVectorTableBuild vectors = BuildVectorTable(sectionMap, overlayBase, std::nullopt);
  // The table is copied because vectors ends with this function. If no table could be built, its
  // region is left out and the others are still listed.
  if (vectors.Table) regions.push_back({"vector table", VectorTableAddress, Copy(*vectors.Table)});
  for (const auto& option : options) {
    // The longest name, such as "options at 0x7FFF", takes 17 characters and the closing zero, as
    // a 16-bit address never needs more than four digits.
    char name[32];
    std::snprintf(name, sizeof name, "options at 0x%04X", static_cast<unsigned>(option.Address));
    regions.push_back({name, option.Address, option.Bytes});
  }
}

// The regions as the panel holds them once all are written: where a later write covers bytes of an
// earlier one, those bytes are left out of the earlier one (split in two when the later write lies
// inside it). The boot-loader path's overlay code runs past the overlay area into the vector
// table's place, which the next write fills.
std::vector<TVerifyRegion> KeepLastWrites(const std::vector<TVerifyRegion>& written) {
  std::vector<TVerifyRegion> kept;
  for (std::size_t i = 0; i < written.size(); ++i) {
    // Starts as the whole write and is cut by each later one in turn. For example, 256 bytes at
    // 0x0100 followed by 4 bytes at 0x0140 leave 64 bytes at 0x0100 and 188 at 0x0144.
    std::vector<TVerifyRegion> pieces{written[i]};
    for (std::size_t j = i + 1; j < written.size(); ++j) {
      // Held as size_t because an end may lie just past the 16-bit range: a byte at 0xFFFF ends at
      // 0x10000, which would wrap to 0 in uint16_t.
      const std::size_t first = written[j].Address;
      const std::size_t end = first + written[j].Bytes.size();
      std::vector<TVerifyRegion> rest;
      for (const auto& piece : pieces) {
        const std::size_t pieceEnd = piece.Address + piece.Bytes.size();
        // Ends are exclusive, so writes that merely touch do not overlap and the piece is kept
        // whole.
        if (end <= piece.Address || first >= pieceEnd) {
          rest.push_back(piece);
          continue;
        }
        // This test and the next are independent: both hold when the later write lies inside the
        // piece, and neither when it covers the piece entirely, which then disappears.
        if (first > piece.Address)
          rest.push_back({piece.Name,
                          piece.Address,
                          {piece.Bytes.begin(),
                           piece.Bytes.begin() + static_cast<std::ptrdiff_t>(first - piece.Address)}});
        if (end < pieceEnd)
          rest.push_back(
              {piece.Name,
               static_cast<uint16_t>(end),
               {piece.Bytes.begin() + static_cast<std::ptrdiff_t>(end - piece.Address), piece.Bytes.end()}});
      }
      pieces = std::move(rest);
    }
    kept.insert(kept.end(), pieces.begin(), pieces.end());
  }
  return kept;
}

}  // namespace

std::vector<TVerifyRegion> BootLoaderVerifyRegions(bool smallModel, bool t4Model,
                                                   const TSectionMap& sectionMap) {
  std::vector<TVerifyRegion> regions;
  // A small model has a single region, so there is nothing to trim, and t4Model and sectionMap
  // play no part.
  if (smallModel) {
    regions.push_back({"constants", ConstantsSmallAddress, Copy(ConstantsSmall().Bytes())});
    return regions;
  }
  regions.push_back({"constants", ConstantsAddress, Copy(ConstantsLarge().Bytes())});
  AddOverlayRegions(regions, FlashImageLargeOverlay().Used(), sectionMap, OverlayBaseLarge,
                    BootLoaderOptions(t4Model));
  // Depends on the order of the pushes above: constants, EEPROM code, vector table, options.
  return KeepLastWrites(regions);
}

std::vector<TVerifyRegion> ServiceVerifyRegions(const TSectionMap& sectionMap) {
  std::vector<TVerifyRegion> regions;
  regions.push_back({"constants", ConstantsAddress, Copy(ServiceConstants().Bytes())});
  AddOverlayRegions(regions, ServiceFlashOverlay().Used(), sectionMap, OverlayBaseService, ServiceOptions());
  return KeepLastWrites(regions);
}

// On a builder's list an overwritten address counts once, as its earlier bytes have already been
// cut.
std::size_t RegionBytes(std::span<const TVerifyRegion> regions) {
  std::size_t total = 0;
  for (const auto& region : regions) total += region.Bytes.size();
  return total;
}

TVerifyOutcome VerifyRegions(std::span<const TVerifyRegion> regions, TGauge* gauge) {
  if (gauge) {
    std::size_t frames = 0;
    // Rounded up region by region, because a frame never spans two regions: 130 bytes take (130 +
    // 63) / 64 = 3 frames, of 64, 64 and 2 bytes.
    for (const auto& region : regions) frames += (region.Bytes.size() + ReadFrameBytes - 1) / ReadFrameBytes;
    gauge->SetMax(static_cast<int>(frames));
    gauge->SetProgress(0);
  }
  // Result is assigned only where something fails, so a full match, or an empty list, returns its
  // default.
  TVerifyOutcome outcome;
  std::array<uint8_t, ReadFrameBytes> read{};
  for (const auto& region : regions) {
    for (std::size_t offset = 0; offset < region.Bytes.size(); offset += ReadFrameBytes) {
      const auto count = static_cast<uint16_t>(std::min(ReadFrameBytes, region.Bytes.size() - offset));
      const auto address = static_cast<uint16_t>(region.Address + offset);
      // A failed read ends the whole check at once; BytesCompared then covers only the frames
      // before it.
      if (!ReadMem(read.data(), address, count)) {
        outcome.Result = TVerifyResult::ReadFailed;
        outcome.Region = region.Name;
        outcome.Address = address;
        return outcome;
      }
      for (std::size_t i = 0; i < count; ++i) {
        const uint8_t expected = region.Bytes[offset + i];
        if (read[i] == expected) continue;
        outcome.Result = TVerifyResult::Mismatch;
        outcome.Region = region.Name;
        outcome.Address = static_cast<uint16_t>(address + i);
        outcome.Expected = expected;
        outcome.Read = read[i];
        // Adds the bytes of this frame that matched before the difference. With i = 5 in the
        // second frame of a first region at 0x6140, the count is 64 + 5 = 69 and the address
        // 0x6185.
        outcome.BytesCompared += i;
        return outcome;
      }
      outcome.BytesCompared += count;
      if (gauge) {
        // One step per matched frame, so the gauge reaches the maximum set above only when every
        // region matched.
        gauge->SetProgress(gauge->Progress() + 1);
        gauge->RepaintNow();
      }
    }
  }
  return outcome;
}
