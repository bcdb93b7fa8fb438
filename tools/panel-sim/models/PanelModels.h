#pragma once
// The catalogue of UZE Unit panel models: what each model is (the identity the tool tells it by,
// its upgrade path, section map, target version, option bytes) and what a successful upgrade
// must leave in it (every service write in order, the flash contents, the panel's memory).
// Worked out from the payloads, the section maps and the fixed addresses of the panel's memory
// map, never from the upgrade procedures, so that it checks them rather than restates them.
// Used by the tests, the simulated panel's program and the benchmark. A new panel family is one
// more entry in Models() and its writes in PanelModels.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/SectionMaps.h"

namespace panelmodels {

using TBytes = std::vector<std::uint8_t>;

enum class EModel {
  Small,  // every identity that is neither UZE7, UZET4 nor UZER2 (UZE32 here)
  Large,  // UZER2
  T4,     // UZET4
  Uze7,   // the UZE7 family, upgraded over the service protocol
};

enum class EPath {
  BootLoader,  // jumpers, boot loader, kernel, 128-byte flash blocks, then the configuration stage
  Service,     // service frames, the 2000-byte loader, 130-byte flash frames, EEPROM contents
};

struct TModel {
  EModel Model;
  const char* Name;           // the model in a sample identity ("UZE32", "UZER2", "UZET4", "UZE72")
  const char* Prefix;         // what the tool tells it by ("" for the small models: anything else)
  const char* SampleVersion;  // the firmware version of a sample panel before its upgrade
  EPath Path;
  const char* TargetVersion;  // what the completion report names
  std::uint8_t Option7FFB;    // the option byte at 0x7FFB (large and UZE7 models)
};

// Every model, in the order of EModel.
const std::array<TModel, 4>& Models();
const TModel& ModelInfo(EModel model);
// The model the tool upgrades an identity as: "UZE7" first, then "UZET4" and "UZER2", exact and
// case-sensitive; anything else is a small model.
EModel ModelOf(std::string_view identity);
// "UZER2", "2.05" -> "UZER2   2.05": model padded to 8 characters, then the 4-character version.
std::string Identity(std::string_view model, std::string_view version);
// The identity of the model's sample panel.
std::string SampleIdentity(EModel model);
void PrintTo(EModel model, std::ostream* out);

// --- What the upgrade sends ---
TSectionMap SectionMapOf(EModel model);
// One past the code end: MapCodeEnd with addend 1 (boot loader) or 2 (service path).
int CodeEnd(EModel model);
// The flash addresses the download fills from 0 on: 0xE000 (448 blocks) or 0xD400 (424 frames).
std::size_t FlashRegionSize(EModel model);
// The flash as the blocks or frames carry it, FlashRegionSize bytes. Boot loader: the image up to
// CodeEnd inclusive, 0xFF where the image is shorter, zeros after. Service path: the image up to
// CodeEnd - 1, 0xFF at CodeEnd, zeros to the end of the last frame.
TBytes FlashContents(EModel model);
// The VectorTable by its rule: entry 0 at the EEPROM overlay base, entry k one past section k,
// high byte first, zeros after the last entry, 390 bytes.
TBytes VectorTable(EModel model);
// The kernel frame (length high byte first, then the kernel), the UZE7 loader frame (the loader
// and zeros to 2000 bytes) and the UZE7 end frame (129 zeros, then 0x01).
TBytes KernelFrame();
TBytes LoaderFrame();
TBytes EndFrame();

// --- What a successful upgrade leaves ---
struct TWrite {
  std::uint16_t Address = 0;
  TBytes Data;
  const char* Name = "";  // what it is, for people: "constants", "vector table", ...
};
// Every service write of an upgrade that runs to its end, in order.
std::vector<TWrite> ExpectedWrites(EModel model);
// The panel's memory: the identity block at 0, zeros elsewhere, the writes applied in order.
TBytes ApplyWrites(const std::string& identity, const std::vector<TWrite>& writes);
TBytes ExpectedMemory(EModel model, const std::string& identity);
// The whole 64 KiB flash after a completed upgrade: erased, then FlashContents from address 0.
TBytes ExpectedFlash(EModel model);

struct TRange {
  std::uint32_t First = 0;
  std::uint32_t Last = 0;  // inclusive
};
// The addresses the writes touch, merged into runs.
std::vector<TRange> RangesWritten(const std::vector<TWrite>& writes);
// The named areas of memory the upgrade writes, for people: a write's area ends where a later
// write of another name begins inside it, and adjacent writes of one name make one area.
struct TArea {
  const char* Name;
  std::uint32_t First;
  std::uint32_t Last;  // inclusive
};
std::vector<TArea> Areas(EModel model);

}  // namespace panelmodels
