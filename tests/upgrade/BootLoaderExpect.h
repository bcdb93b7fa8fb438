#pragma once
// What a boot-loader upgrade must leave behind, worked out from the payloads, the section maps and
// the fixed addresses of the panel's memory map, without the upgrade procedures: the flash
// contents, the service writes in their order, the requests as they go on the wire, and readers of
// the simulated panel's log.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeUi.h"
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

// One past the last address of the model's code region.
inline int CodeEndOf(bool smallModel) {
  return MapCodeEnd(smallModel ? SectionMapSmall() : SectionMapLarge(), 1);
}

// Flash addresses 0x0000..0xDFFF as the panel must hold them: the image's bytes up to CodeEnd,
// 0xFF where the image ends before CodeEnd, 0x00 past CodeEnd.
inline TBytes ExpectedFlash(bool smallModel) {
  const TPayload& image = smallModel ? FlashImageSmall() : FlashImageLarge();
  const auto codeEnd = static_cast<std::size_t>(CodeEndOf(smallModel));
  TBytes flash(FlashRegionSize);
  for (std::size_t a = 0; a < FlashRegionSize; ++a) {
    if (a > codeEnd) {
      flash[a] = 0x00;
    } else {
      flash[a] = a < image.Length ? image.Data[a] : 0xFF;
    }
  }
  return flash;
}

// The kernel frame: the length, high byte first, then the kernel.
inline TBytes KernelFrame() {
  const auto kernel = KernelCode().Used();
  TBytes frame{static_cast<uint8_t>(kernel.size() >> 8), static_cast<uint8_t>(kernel.size() & 0xFF)};
  frame.insert(frame.end(), kernel.begin(), kernel.end());
  return frame;
}

// The overlay vector table of the large map: entry 0 at the EEPROM overlay base, entry k one past
// section k, big-endian, zero past the last entry, 390 bytes.
inline TBytes VectorTableOfLargeMap() {
  TBytes table(390, 0x00);
  unsigned entry = OverlayEepromBase;
  std::size_t offset = 0;
  const auto put = [&](unsigned value) {
    table.at(offset++) = static_cast<uint8_t>((value >> 8) & 0xFF);
    table.at(offset++) = static_cast<uint8_t>(value & 0xFF);
  };
  put(entry);
  for (int size : MapSectionSizes(SectionMapLarge(), OverlayBaseLarge)) {
    entry = (entry + static_cast<unsigned>(size)) & 0xFFFF;
    put(entry);
  }
  return table;
}

struct TWrite {
  uint16_t Address = 0;
  TBytes Data;
};

inline TBytes BytesOf(std::span<const uint8_t> bytes) {
  return TBytes(bytes.begin(), bytes.end());
}

// Every service write of a boot-loader upgrade that runs to its end, in order.
inline std::vector<TWrite> ExpectedWrites(bool smallModel, bool t4Model) {
  std::vector<TWrite> writes;
  writes.push_back({0x0001, {0x69}});
  if (smallModel) {
    writes.push_back({0x0E96, BytesOf(ConstantsSmall().Bytes())});
  } else {
    writes.push_back({0x6140, BytesOf(ConstantsLarge().Bytes())});
    writes.push_back({OverlayEepromBase, BytesOf(FlashImageLargeOverlay().Used())});
    writes.push_back({VectorTableAddress, VectorTableOfLargeMap()});
    writes.push_back({0x7FFF, {0x00}});
    writes.push_back({0x02F1, {0x40, 0x81, 0x00, 0x06}});
    writes.push_back({0x01FC, {0x00, 0x25, 0xFF}});
    writes.push_back({0x7FFB, {static_cast<uint8_t>(t4Model ? 0xF0 : 0x00)}});
  }
  writes.push_back({0x8000, {0xFF}});
  return writes;
}

// The panel's memory: the identity block at 0, zeros elsewhere, with the writes applied in order.
inline TBytes ExpectedMemory(const std::string& identity, const std::vector<TWrite>& writes) {
  TBytes memory(panelsim::MemorySize, 0x00);
  std::copy(identity.begin(), identity.end(), memory.begin());
  for (const TWrite& w : writes)
    for (std::size_t i = 0; i < w.Data.size(); ++i)
      memory[(w.Address + i) % panelsim::MemorySize] = w.Data[i];
  return memory;
}

// The addresses the writes touch, merged into runs.
inline std::vector<panelsim::TRange> RangesOf(const std::vector<TWrite>& writes) {
  std::vector<bool> mask(panelsim::MemorySize, false);
  for (const TWrite& w : writes)
    for (std::size_t i = 0; i < w.Data.size(); ++i) mask[(w.Address + i) % panelsim::MemorySize] = true;
  std::vector<panelsim::TRange> ranges;
  for (uint32_t a = 0; a < panelsim::MemorySize; ++a) {
    if (!mask[a]) continue;
    if (!ranges.empty() && ranges.back().Last + 1 == a) {
      ranges.back().Last = a;
    } else {
      ranges.push_back({a, a});
    }
  }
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

namespace bootloadertest {

// The end of the panel's log, for the message of a failed test.
inline std::string LogTail(const panelsim::TPanelSim& panel, std::size_t count = 40) {
  const auto log = panel.Log();
  std::string text;
  const std::size_t first = log.size() > count ? log.size() - count : 0;
  for (std::size_t i = first; i < log.size(); ++i) {
    const auto& entry = log[i];
    const char* direction = entry.Direction == panelsim::EDirection::ToPanel     ? "-> "
                            : entry.Direction == panelsim::EDirection::FromPanel ? "<- "
                                                                                 : "   ";
    text += std::string(direction) + std::to_string(entry.Baud) + " " + entry.Text + " (" +
            std::to_string(entry.Bytes.size()) + " bytes)\n";
  }
  return text;
}

}  // namespace bootloadertest

namespace bootloadertest {

// Prints the end of the panel's log when the test has failed by the time it goes out of scope.
class TLogOnFailure {
 public:
  explicit TLogOnFailure(const panelsim::TPanelSim& panel) : m_panel(panel) {}
  ~TLogOnFailure() {
    if (::testing::Test::HasFailure())
      std::fprintf(stderr, "The panel's log ends:\n%s", LogTail(m_panel).c_str());
  }
  TLogOnFailure(const TLogOnFailure&) = delete;
  TLogOnFailure& operator=(const TLogOnFailure&) = delete;

 private:
  const panelsim::TPanelSim& m_panel;
};

}  // namespace bootloadertest
