#pragma once
// What a boot-loader upgrade must leave behind, taken from the catalogue of panel models (worked out
// there from the payloads, the section maps and the fixed addresses, without the upgrade
// procedures): the flash contents, the service writes in their order; and here the requests as
// they go on the wire, and readers of the simulated panel's log.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeUi.h"
#include "PanelModels.h"
#include "PanelSim.h"
#include "firmware/Payloads.h"
#include "firmware/SectionMaps.h"

namespace bootloadertest {

using panelsim::TBytes;

inline constexpr std::size_t BlockSize = 128;
inline constexpr std::size_t FlashRegionSize = 0xE000;  // what the boot-loader path sends
inline constexpr std::size_t FlashBlocks = FlashRegionSize / BlockSize;
inline constexpr std::size_t FrameData = 64;
inline constexpr int ErrorHeight = 130;

inline const TNotice RemovePrgNotice{"", "Remove program jumper (PRG)...", ErrorHeight};
inline const TNotice ServicePortWarning{"Attenzione!", "Impossibile accedere alla porta seriale",
                                        ErrorHeight};
inline const TNotice LinkPortWarning{"Warning!", "Cannot open serial port!", ErrorHeight};
inline const TNotice FastPortWarning{"Warning!", "Impossibile accedere alla porta seriale", ErrorHeight};

inline uint8_t Sum(const TBytes& bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(sum);
}

inline TBytes Slice(const TBytes& bytes, std::size_t first, std::size_t count) {
  return TBytes(bytes.begin() + static_cast<std::ptrdiff_t>(first),
                bytes.begin() + static_cast<std::ptrdiff_t>(first + count));
}

// The catalogue's model for the product's flags.
inline panelmodels::EModel ModelFor(bool smallModel, bool t4Model) {
  using panelmodels::EModel;
  return smallModel ? EModel::Small : t4Model ? EModel::T4 : EModel::Large;
}

// One past the last address of the model's code region.
inline int CodeEndOf(bool smallModel) {
  return panelmodels::CodeEnd(ModelFor(smallModel, false));
}

// Flash addresses 0x0000..0xDFFF as the panel must hold them: the image's bytes up to CodeEnd,
// 0xFF where the image ends before CodeEnd, 0x00 past CodeEnd.
inline TBytes ExpectedFlash(bool smallModel) {
  return panelmodels::FlashContents(ModelFor(smallModel, false));
}

// The kernel frame: the length, high byte first, then the kernel.
inline TBytes KernelFrame() {
  return panelmodels::KernelFrame();
}

// The overlay vector table of the large map: entry 0 at the EEPROM overlay base, entry k one past
// section k, big-endian, zero past the last entry, 390 bytes.
inline TBytes VectorTableOfLargeMap() {
  return panelmodels::VectorTable(panelmodels::EModel::Large);
}

using TWrite = panelmodels::TWrite;

inline TBytes BytesOf(std::span<const uint8_t> bytes) {
  return TBytes(bytes.begin(), bytes.end());
}

// Every service write of a boot-loader upgrade that runs to its end, in order.
inline std::vector<TWrite> ExpectedWrites(bool smallModel, bool t4Model) {
  return panelmodels::ExpectedWrites(ModelFor(smallModel, t4Model));
}

// The panel's memory: the identity block at 0, zeros elsewhere, with the writes applied in order.
inline TBytes ExpectedMemory(const std::string& identity, const std::vector<TWrite>& writes) {
  return panelmodels::ApplyWrites(identity, writes);
}

// The addresses the writes touch, merged into runs.
inline std::vector<panelsim::TRange> RangesOf(const std::vector<TWrite>& writes) {
  std::vector<panelsim::TRange> ranges;
  for (const auto& range : panelmodels::RangesWritten(writes)) ranges.push_back({range.First, range.Last});
  return ranges;
}

// Service frames: fields low byte first, sums modulo 256.
inline TBytes ReadRequest(uint16_t address, uint8_t count) {
  TBytes f{0xF0, static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8),
           static_cast<uint8_t>(count - 1), 0x00};
  f.push_back(Sum(f));
  return f;
}

inline TBytes WriteRequest(uint16_t address, const TBytes& data) {
  TBytes f{0x0F, static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8),
           static_cast<uint8_t>(data.size() - 1), 0x00};
  f.push_back(Sum(f));
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(Sum(data));
  return f;
}

inline TBytes CommandRequest(uint8_t code, uint8_t argument) {
  TBytes f{code, argument, 0, 0, 0};
  f.push_back(Sum(f));
  return f;
}

// A write cut into its frames of up to 64 bytes, as they go on the wire.
inline std::vector<TBytes> WriteFrames(const TWrite& write) {
  std::vector<TBytes> frames;
  for (std::size_t offset = 0; offset < write.Data.size(); offset += FrameData) {
    const std::size_t count = std::min(FrameData, write.Data.size() - offset);
    frames.push_back(
        WriteRequest(static_cast<uint16_t>(write.Address + offset), Slice(write.Data, offset, count)));
  }
  return frames;
}

// The completion report; the target version is the catalogue's (ModelInfo(...).TargetVersion).
inline std::string CompletionText(const std::string& version, const std::string& target) {
  return "Panel upgraded from version " + version + " to version " + target +
         ".\r\rDownload LCD strings and previously saved configuration\r\r"
         "using UZE Unit software to complete panel's upgrade.";
}

// Log entries of what the tool sent, in order.
inline std::vector<panelsim::TLogEntry> SentToPanel(const panelsim::TPanelSim& panel) {
  std::vector<panelsim::TLogEntry> sent;
  for (auto& entry : panel.Log())
    if (entry.Direction == panelsim::EDirection::ToPanel) sent.push_back(std::move(entry));
  return sent;
}

inline std::vector<panelsim::TLogEntry> SentOfKind(const panelsim::TPanelSim& panel,
                                                   panelsim::EExchange kind) {
  std::vector<panelsim::TLogEntry> sent;
  for (auto& entry : SentToPanel(panel))
    if (entry.Kind == kind) sent.push_back(std::move(entry));
  return sent;
}

inline int LastIndexOf(const TFakeUi& ui, const std::string& event) {
  for (int i = static_cast<int>(ui.Events.size()) - 1; i >= 0; --i)
    if (ui.Events[static_cast<std::size_t>(i)] == event) return i;
  return -1;
}

inline std::string NoticeEvent(const TNotice& notice) {
  return "notice " + notice.Caption + ": " + notice.Text;
}

}  // namespace bootloadertest

// Readable failure messages. Internal linkage: other test files of this program print these
// types their own way.
[[maybe_unused]] static void PrintTo(const TNotice& notice, std::ostream* out) {
  std::string text;
  for (char c : notice.Text) text += c == '\r' ? std::string("\\r") : std::string(1, c);
  *out << "{\"" << notice.Caption << "\", \"" << text << "\", " << notice.Height << '}';
}

[[maybe_unused]] static void PrintTo(TStatusColor color, std::ostream* out) {
  *out << ColorName(color);
}

namespace panelsim {
[[maybe_unused]] static void PrintTo(const TRange& range, std::ostream* out) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%04X-0x%04X", range.First, range.Last);
  *out << text;
}
}  // namespace panelsim

namespace bootloadertest {

// Equal byte sequences, or where they first differ (address counted from base).
inline ::testing::AssertionResult SameBytes(const TBytes& actual, const TBytes& expected,
                                            std::size_t base = 0) {
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size() << " were expected";
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] == expected[i]) continue;
    char text[96];
    std::snprintf(text, sizeof text, "first difference at 0x%04zX: 0x%02X where 0x%02X was expected",
                  base + i, actual[i], expected[i]);
    return ::testing::AssertionFailure() << text;
  }
  return ::testing::AssertionSuccess();
}

inline bool EndsWith(const TBytes& bytes, const TBytes& tail) {
  return bytes.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), bytes.rbegin());
}

}  // namespace bootloadertest
