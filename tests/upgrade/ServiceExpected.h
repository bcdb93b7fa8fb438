#pragma once
// What a UZE7 service-mode upgrade must leave behind: the panel's memory and flash from the
// catalogue of panel models (worked out there from the payloads, the section map and the frame
// layouts alone), the bytes on the line, and what the technician is shown. Shared by the
// service-mode upgrade tests.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "FakeUi.h"
#include "PanelModels.h"
#include "PanelSim.h"
#include "firmware/Payloads.h"
#include "firmware/SectionMaps.h"

namespace servicetest {

using panelsim::TBytes;

inline constexpr int ErrorHeight = 130;
inline constexpr std::size_t FrameData = 64;  // data bytes of a full memory-write frame
inline constexpr std::size_t FlashFrameData = 128;
inline constexpr std::size_t LoaderFrameSize = 2000;
inline constexpr uint16_t EepromOverlayBase = 0x6830;
inline constexpr panelmodels::EModel Model = panelmodels::EModel::Uze7;

inline uint8_t Sum(const TBytes& bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(sum);
}

inline TBytes Concat(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline TBytes ToBytes(std::span<const uint8_t> bytes) {
  return TBytes(bytes.begin(), bytes.end());
}

// Service frames: fields low byte first, the header's sum over its first five bytes.
inline TBytes Header(uint8_t code, uint16_t address, std::size_t count) {
  TBytes header{code, static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8),
                static_cast<uint8_t>(count - 1), 0x00};
  header.push_back(Sum(header));
  return header;
}

inline TBytes WriteRequest(uint16_t address, const TBytes& data) {
  TBytes frame = Concat(Header(0x0F, address, data.size()), data);
  frame.push_back(Sum(data));
  return frame;
}

inline TBytes ReadRequest(uint16_t address, std::size_t count) {
  return Header(0xF0, address, count);
}

inline TBytes CommandRequest(uint8_t code, uint8_t argument) {
  TBytes frame{code, argument, 0, 0, 0};
  frame.push_back(Sum(frame));
  return frame;
}

// One block of memory written at an address, in the order of the sequence.
using TWrite = panelmodels::TWrite;

// The memory-write frames that carry a block: full 64-byte frames, then the rest.
inline std::vector<TBytes> WriteFrames(const TWrite& write) {
  std::vector<TBytes> frames;
  for (std::size_t at = 0; at < write.Data.size(); at += FrameData) {
    const std::size_t count = std::min(FrameData, write.Data.size() - at);
    const TBytes data(write.Data.begin() + static_cast<std::ptrdiff_t>(at),
                      write.Data.begin() + static_cast<std::ptrdiff_t>(at + count));
    frames.push_back(WriteRequest(static_cast<uint16_t>(write.Address + at), data));
  }
  return frames;
}

inline TBytes CoreBlock() {
  return ToBytes(ServiceCoreBlock().Used());
}

inline int CodeEnd() {
  return panelmodels::CodeEnd(Model);
}

// The VectorTable by its rule: entry 0 is the EEPROM overlay base, entry k the base plus the sizes
// of sections 1 to k; entries high byte first, zeros after the last one, 390 bytes in all.
inline TBytes VectorTableBytes() {
  return panelmodels::VectorTable(Model);
}

// Everything the sequence writes through service frames, in order.
inline std::vector<TWrite> ExpectedWrites() {
  return panelmodels::ExpectedWrites(Model);
}

// The panel addresses those writes cover, merged into runs.
inline std::vector<panelsim::TRange> ExpectedWrittenRanges() {
  std::vector<panelsim::TRange> ranges;
  for (const auto& range : panelmodels::RangesWritten(ExpectedWrites()))
    ranges.push_back({range.First, range.Last});
  return ranges;
}

inline TBytes LoaderFrame() {
  return panelmodels::LoaderFrame();
}

inline uint8_t LoaderSum() {
  return Sum(ToBytes(ServiceLoader().Used()));
}

inline std::size_t FlashFrameCount() {
  return panelmodels::FlashRegionSize(Model) / FlashFrameData;
}

// The flash contents the frames carry: image indices 0 to CodeEnd - 1, 0xFF at CodeEnd, zeros up
// to the end of the last frame.
inline TBytes FlashContents() {
  return panelmodels::FlashContents(Model);
}

// Flash frame k: 128 bytes of the flash contents from k * 128 on, then two zero bytes.
inline std::vector<TBytes> FlashFrames() {
  const TBytes flash = FlashContents();
  std::vector<TBytes> frames;
  for (std::size_t at = 0; at < flash.size(); at += FlashFrameData) {
    TBytes frame(flash.begin() + static_cast<std::ptrdiff_t>(at),
                 flash.begin() + static_cast<std::ptrdiff_t>(at + FlashFrameData));
    frame.push_back(0x00);
    frame.push_back(0x00);
    frames.push_back(std::move(frame));
  }
  return frames;
}

inline TBytes FlashFrame(std::size_t index) {
  return FlashFrames().at(index);
}

inline TBytes EndFrame() {
  return panelmodels::EndFrame();
}

// What the technician sees.
inline const TNotice ServNotice{"Warning!", "Put on SERV jumper before proceeding...", ErrorHeight};

inline TNotice CompletionNotice(const std::string& panelVersion) {
  return {"Firmware upgrade completed",
          "Panel upgraded from version " + panelVersion + " to version " +
              panelmodels::ModelInfo(Model).TargetVersion +
              ".\r\rDownload LCD strings and previously saved configuration\r\r"
              "using UZE Unit software to complete panel's upgrade.",
          200};
}

inline TNotice Error(const std::string& text) {
  return {"Error!", text, ErrorHeight};
}

// The status line through a whole run, with the colour each text is shown in.
inline std::vector<std::pair<std::string, TStatusColor>> StatusSequence() {
  return {
      {"Downloading core files...", TStatusColor::Navy},
      {"Downloading firmware...", TStatusColor::Navy},
      {"", TStatusColor::Navy},
      {"Waiting for panel reset...", TStatusColor::Navy},
      {"Downloading constants...", TStatusColor::Navy},
      {"Downloading EEprom code...", TStatusColor::Navy},
      {"Downloading Vector data...", TStatusColor::Navy},
      {"Downloading Options...", TStatusColor::Navy},
      {"Factory defaults...", TStatusColor::Red},
      {"Panel's firmware upgraded", TStatusColor::Maroon},
  };
}

// Readable forms for failure messages.
inline std::string Describe(const TNotice& notice) {
  std::string text;
  for (char c : notice.Text) text += c == '\r' ? std::string("\\r") : std::string(1, c);
  return notice.Caption + " | " + text + " | " + std::to_string(notice.Height);
}

inline std::vector<std::string> Describe(const std::vector<TNotice>& notices) {
  std::vector<std::string> lines;
  for (const auto& notice : notices) lines.push_back(Describe(notice));
  return lines;
}

inline std::vector<std::string> Describe(const std::vector<std::pair<std::string, TStatusColor>>& texts) {
  std::vector<std::string> lines;
  for (const auto& [text, color] : texts) lines.push_back("\"" + text + "\" " + ColorName(color));
  return lines;
}

inline std::vector<std::string> Describe(const std::vector<panelsim::TRange>& ranges) {
  std::vector<std::string> lines;
  for (const auto& range : ranges) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%04X-0x%04X", static_cast<unsigned>(range.First),
                  static_cast<unsigned>(range.Last));
    lines.emplace_back(text);
  }
  return lines;
}

// Every byte the panel received, in order of arrival, whatever it made of them.
inline TBytes BytesToPanel(const std::vector<panelsim::TLogEntry>& log) {
  TBytes bytes;
  for (const auto& entry : log)
    if (entry.Direction == panelsim::EDirection::ToPanel) bytes = Concat(bytes, entry.Bytes);
  return bytes;
}

// The requests of one kind that the panel took, in order.
inline std::vector<TBytes> Requests(const std::vector<panelsim::TLogEntry>& log, panelsim::EExchange kind) {
  std::vector<TBytes> requests;
  for (const auto& entry : log)
    if (entry.Direction == panelsim::EDirection::ToPanel && entry.Kind == kind)
      requests.push_back(entry.Bytes);
  return requests;
}

inline bool EndsWith(const TBytes& bytes, const TBytes& tail) {
  return bytes.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

}  // namespace servicetest
