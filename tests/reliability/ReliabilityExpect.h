#pragma once
// What a completed upgrade leaves in the simulated panel, and what the tool may have sent it, for
// both paths, from the catalogue of panel models (worked out there from the payloads, the section
// maps and the fixed addresses alone, not from the upgrade procedures). Shared by the reliability
// tests.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeUi.h"
#include "PanelModels.h"
#include "PanelSim.h"
#include "firmware/Payloads.h"
#include "firmware/SectionMaps.h"

namespace reliability {

using panelsim::TBytes;

using EModel = panelmodels::EModel;

inline constexpr std::size_t FrameData = 64;
inline constexpr std::size_t BlockSize = 128;
inline constexpr std::size_t BootFlashRegion = 0xE000;  // 448 blocks, 0x0000-0xDFFF
inline constexpr std::size_t KernelFrameSize = 714;
inline constexpr int ErrorHeight = 130;

inline const std::string IdlePrompt = "Click on the arrow to start...";
inline const TNotice ServNotice{"Warning!", "Put on SERV jumper before proceeding...", ErrorHeight};
inline const TNotice RemovePrgNotice{"", "Remove program jumper (PRG)...", ErrorHeight};
inline const TNotice ServicePortWarning{"Attenzione!", "Impossibile accedere alla porta seriale",
                                        ErrorHeight};
inline const TNotice LinkPortWarning{"Warning!", "Cannot open serial port!", ErrorHeight};
inline const TNotice FastPortWarning{"Warning!", "Impossibile accedere alla porta seriale", ErrorHeight};

inline TNotice Error(const std::string& text, const std::string& caption = "Error!") {
  return {caption, text, ErrorHeight};
}

inline std::string IdentityOf(EModel model) {
  return panelmodels::SampleIdentity(model);
}

inline const char* ModelName(EModel model) {
  return panelmodels::ModelInfo(model).Name;
}

inline std::string TargetVersion(EModel model) {
  return panelmodels::ModelInfo(model).TargetVersion;
}

inline TNotice CompletionNotice(EModel model) {
  return {"Firmware upgrade completed",
          "Panel upgraded from version " + IdentityOf(model).substr(8, 4) + " to version " +
              TargetVersion(model) +
              ".\r\rDownload LCD strings and previously saved configuration\r\r"
              "using UZE Unit software to complete panel's upgrade.",
          200};
}

// Every notice of a run that completes: the prompt of the path, then the report.
inline std::vector<TNotice> CompletedRunNotices(EModel model) {
  return {panelmodels::ModelInfo(model).Path == panelmodels::EPath::Service ? ServNotice : RemovePrgNotice,
          CompletionNotice(model)};
}

inline panelsim::TConfig PanelConfig(EModel model) {
  panelsim::TConfig config;
  config.Identity = IdentityOf(model);
  config.Auto = true;           // the technician follows the dialogs
  config.RestartSeconds = 0.3;  // well inside the tool's polling, and quick
  return config;
}

inline uint8_t Sum(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(sum);
}

inline TBytes BytesOf(std::span<const uint8_t> bytes) {
  return TBytes(bytes.begin(), bytes.end());
}

// Service frames as they go on the wire: fields low byte first, sums modulo 256.
inline TBytes ReadRequest(uint16_t address, std::size_t count) {
  TBytes f{0xF0, static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8),
           static_cast<uint8_t>(count - 1), 0x00};
  f.push_back(Sum(f));
  return f;
}

inline TBytes CommandRequest(uint8_t code, uint8_t argument) {
  TBytes f{code, argument, 0, 0, 0};
  f.push_back(Sum(f));
  return f;
}

using TWrite = panelmodels::TWrite;

// Every block the model's upgrade writes through service frames, in order.
using panelmodels::ExpectedWrites;

// A block cut into its memory-write frames of up to 64 bytes, as they go on the wire.
inline std::vector<TBytes> WriteFrames(const TWrite& write) {
  std::vector<TBytes> frames;
  for (std::size_t at = 0; at < write.Data.size(); at += FrameData) {
    const std::size_t count = std::min(FrameData, write.Data.size() - at);
    const auto address = static_cast<uint16_t>(write.Address + at);
    TBytes f{0x0F, static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8),
             static_cast<uint8_t>(count - 1), 0x00};
    f.push_back(Sum(f));
    const auto data = std::span<const uint8_t>(write.Data).subspan(at, count);
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(Sum(data));
    frames.push_back(std::move(f));
  }
  return frames;
}

// The panel's memory after a completed upgrade: the identity block, zeros elsewhere, the writes
// applied in order (the vector table lands on the end of the large model's overlay code).
inline TBytes ExpectedMemory(EModel model) {
  return panelmodels::ExpectedMemory(model, IdentityOf(model));
}

using panelmodels::CodeEnd;
// The flash as the blocks (boot loader) or frames (UZE7) carry it, from address 0 on.
using panelmodels::FlashContents;
// The whole 64 KiB flash after a completed upgrade: erased, then written from address 0.
using panelmodels::ExpectedFlash;

// Block k of the boot-loader download, or frame k of the UZE7 download (128 bytes and two zeros),
// out of the model's FlashContents.
inline TBytes FlashUnit(EModel model, const TBytes& flash, std::size_t k) {
  TBytes unit(flash.begin() + static_cast<std::ptrdiff_t>(k * BlockSize),
              flash.begin() + static_cast<std::ptrdiff_t>((k + 1) * BlockSize));
  if (panelmodels::ModelInfo(model).Path == panelmodels::EPath::Service)
    unit.insert(unit.end(), {0x00, 0x00});
  return unit;
}

using panelmodels::EndFrame;
using panelmodels::KernelFrame;
using panelmodels::LoaderFrame;

// Where two byte sequences first differ, for failure messages.
inline ::testing::AssertionResult SameBytes(const TBytes& actual, const TBytes& expected, const char* what) {
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure()
           << what << ": " << actual.size() << " bytes where " << expected.size() << " were expected";
  const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin());
  if (diff.first == actual.end()) return ::testing::AssertionSuccess();
  char text[128];
  std::snprintf(text, sizeof text, "%s: first difference at 0x%04zX: 0x%02X where 0x%02X was expected", what,
                static_cast<std::size_t>(diff.first - actual.begin()), *diff.first, *diff.second);
  return ::testing::AssertionFailure() << text;
}

// The panel holds exactly what a completed upgrade of its model leaves: memory, flash, and the
// new version in its identity.
inline ::testing::AssertionResult PanelUpgraded(const panelsim::TPanelSim& panel, EModel model) {
  if (auto memory = SameBytes(panel.Memory(), ExpectedMemory(model), "memory"); !memory) return memory;
  if (auto flash = SameBytes(panel.Flash(), ExpectedFlash(model), "flash"); !flash) return flash;
  if (panel.Version() != TargetVersion(model))
    return ::testing::AssertionFailure() << "the panel reports version " << panel.Version();
  return ::testing::AssertionSuccess();
}

// Every request the panel took carries exactly what the tool has to send: the service frames of
// the model's writes, its reads and commands, the kernel frame byte for byte in order, each flash
// block or frame with the payload bytes of its address, the loader and end frames. Whatever came
// back on the line, nothing else may reach the panel.
inline ::testing::AssertionResult EverythingSentIsPayload(const panelsim::TPanelSim& panel, EModel model) {
  using panelsim::EExchange;
  std::set<TBytes> frames;
  for (const TWrite& write : ExpectedWrites(model))
    for (auto& frame : WriteFrames(write)) frames.insert(std::move(frame));
  const std::set<TBytes> reads = panelmodels::ModelInfo(model).Path == panelmodels::EPath::Service
                                     ? std::set<TBytes>{ReadRequest(0, 12), ReadRequest(1, 10)}
                                     : std::set<TBytes>{ReadRequest(0, 12), ReadRequest(1, 1)};
  const std::set<TBytes> commands{CommandRequest(60, 3), CommandRequest(60, 196)};
  const TBytes kernel = KernelFrame();
  const TBytes flash = FlashContents(model);
  std::size_t kernelBytes = 0;
  std::size_t flashUnits = 0;

  for (const auto& entry : panel.Log()) {
    if (entry.Direction != panelsim::EDirection::ToPanel) continue;
    const auto wrong = [&](const char* what) {
      return ::testing::AssertionFailure()
             << what << " the panel took is not the tool's: \"" << entry.Text << "\"";
    };
    switch (entry.Kind) {
      case EExchange::ServiceWrite:
        if (frames.count(entry.Bytes) == 0) return wrong("a write frame");
        break;
      case EExchange::ServiceRead:
        if (reads.count(entry.Bytes) == 0) return wrong("a read request");
        break;
      case EExchange::Command:
        if (commands.count(entry.Bytes) == 0) return wrong("a command");
        break;
      case EExchange::LinkProbe:
        if (entry.Bytes != TBytes{0x00}) return wrong("a link probe");
        break;
      case EExchange::Erase:
        if (entry.Bytes != TBytes{0x55}) return wrong("an erase command");
        break;
      case EExchange::KernelByte:
        if (kernelBytes >= kernel.size() || entry.Bytes != TBytes{kernel[kernelBytes]})
          return wrong("a kernel byte");
        ++kernelBytes;
        break;
      case EExchange::FlashBlock:
      case EExchange::FlashFrame:
        if ((flashUnits + 1) * BlockSize > flash.size() || entry.Bytes != FlashUnit(model, flash, flashUnits))
          return wrong("a flash block");
        ++flashUnits;
        break;
      case EExchange::LoaderFrame:
        if (entry.Bytes != LoaderFrame()) return wrong("the loader frame");
        break;
      case EExchange::EndFrame:
        if (entry.Bytes != EndFrame()) return wrong("the end frame");
        break;
      default:
        break;
    }
  }
  return ::testing::AssertionSuccess();
}

// The request the panel took last, if any.
inline const panelsim::TLogEntry* LastRequest(const std::vector<panelsim::TLogEntry>& log) {
  for (auto entry = log.rbegin(); entry != log.rend(); ++entry)
    if (entry->Direction == panelsim::EDirection::ToPanel && entry->Kind != panelsim::EExchange::None)
      return &*entry;
  return nullptr;
}

inline uint16_t FrameAddress(const TBytes& request) {
  return request.size() >= 3 ? static_cast<uint16_t>(request[1] | request[2] << 8) : 0;
}

}  // namespace reliability

[[maybe_unused]] static void PrintTo(const TNotice& notice, std::ostream* out) {
  std::string text;
  for (char c : notice.Text) text += c == '\r' ? std::string("\\r") : std::string(1, c);
  *out << "{\"" << notice.Caption << "\", \"" << text << "\", " << notice.Height << '}';
}
