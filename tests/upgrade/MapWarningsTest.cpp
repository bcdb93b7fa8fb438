// The section map's warnings as the configuration stage of the large models shows them, against the
// simulated panel in service mode: a section over 248 bytes is warned about between "Downloading
// vector..." and the options, and the table goes in with it; a map with more sections than the
// table holds ends the stage after its one warning, before anything is written at 0x7E70.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "UpgradeRig.h"
#include "firmware/Payloads.h"
#include "firmware/SectionMaps.h"
#include "serial/Ports.h"
#include "upgrade/Upgrade.h"
#include "upgrade/UpgradeSteps.h"

namespace {

const TNotice RemovePrg{"", "Remove program jumper (PRG)...", 130};

std::string AddressLine(uint32_t start, uint32_t end) {
  std::array<char, 80> line{};
  std::snprintf(line.data(), line.size(), "%34s%08x  %08x%10x", "", start, end, end - start + 1);
  return line.data();
}

// SectionMapLarge with section k (from 1) grown or shrunk to size bytes.
TSectionMap LargeMapWithSection(std::size_t k, uint32_t size) {
  TSectionMap map = SectionMapLarge();
  map.at(2 + 3 * (k - 1) + 2) = AddressLine(OverlayBaseLarge, OverlayBaseLarge + size - 1);
  return map;
}

// SectionMapLarge followed by extra sections of 2 bytes.
TSectionMap LargeMapWithMoreSections(std::size_t extra) {
  TSectionMap map = SectionMapLarge();
  for (std::size_t i = 0; i < extra; ++i) {
    map.push_back("SECTION=PE" + std::to_string(80 + i));
    map.push_back("FILE=except.o");
    map.push_back(AddressLine(OverlayBaseLarge, OverlayBaseLarge + 1));
  }
  return map;
}

int Entry(const panelsim::TPanelSim& panel, std::size_t k) {
  const auto bytes = panel.ReadMemory(static_cast<uint16_t>(VectorTableAddress + 2 * k), 2);
  return bytes[0] << 8 | bytes[1];
}

struct TStage {
  TUpgradeRig Rig{[] {
    panelsim::TConfig config;
    config.Identity = "UZET4   2.05";
    return config;
  }()};
  TFastSleeps FastSleeps;
  std::vector<int32_t> HandleAtTimer2;

  TStage() {
    Rig.Ui.OnTimer2 = [this] { HandleAtTimer2.push_back(PanelComm.Handle); };
  }
  void Configure(const TSectionMap& map) {
    PanelVersion = "2.05";
    ConfigurePanel(Rig.Ui, 1, false, true, map);
  }
  int IndexOf(const std::string& event) const { return Rig.Ui.IndexOf(event); }
};

TEST(MapWarnings, OversizeSectionIsShownBeforeTheOptionsAndTheTableGoesInWithIt) {
  TStage stage;
  stage.Configure(LargeMapWithSection(67, 249));

  const TNotice warning{"Warning!", "Size of section 67 too big (249 bytes)", 150};
  ASSERT_EQ(stage.Rig.Ui.Notices.size(), 3u);
  EXPECT_EQ(stage.Rig.Ui.Notices[0], RemovePrg);
  EXPECT_EQ(stage.Rig.Ui.Notices[1], warning);
  EXPECT_EQ(stage.Rig.Ui.Notices[2].Caption, "Firmware upgrade completed") << "the stage went on";

  const int vectorStatus = stage.IndexOf("status Downloading vector...");
  const int shown = stage.IndexOf("notice Warning!: Size of section 67 too big (249 bytes)");
  const int options = stage.IndexOf("status Downloading options...");
  ASSERT_GE(vectorStatus, 0);
  EXPECT_LT(vectorStatus, shown);
  EXPECT_LT(shown, options);

  // The table in the panel holds the 249-byte section: every later entry one byte further on.
  EXPECT_EQ(Entry(stage.Rig.Panel, 0), 0x6830);
  EXPECT_EQ(Entry(stage.Rig.Panel, 67) - Entry(stage.Rig.Panel, 66), 249);
  EXPECT_EQ(Entry(stage.Rig.Panel, 79), 0x7E0E + 1);
  EXPECT_EQ(stage.HandleAtTimer2, std::vector<int32_t>{-1});
}

TEST(MapWarnings, TooManySectionsEndTheStageAfterTheirWarning) {
  TStage stage;
  stage.Configure(LargeMapWithMoreSections(195 - 79));

  EXPECT_EQ(stage.Rig.Ui.Notices,
            (std::vector<TNotice>{RemovePrg,
                                  {"Warning!", "Too many EEPROM sections! 195 sections, 194 at most", 150}}))
      << "one warning, no size warnings after it";
  EXPECT_EQ(stage.HandleAtTimer2, std::vector<int32_t>{-1}) << "the port is closed, then Timer2";
  EXPECT_LT(PanelComm.Handle, 0);
  EXPECT_EQ(stage.IndexOf("status Downloading options..."), -1);
  // No table was written: where the overlay code reaches into the table's place, the panel holds
  // the overlay code; past it, nothing was written.
  const auto overlay = FlashImageLargeOverlay().Used();
  const std::size_t overlayEnd = OverlayEepromBase + overlay.size();
  ASSERT_GT(overlayEnd, std::size_t{VectorTableAddress});
  const auto underTable = stage.Rig.Panel.ReadMemory(VectorTableAddress, overlayEnd - VectorTableAddress);
  EXPECT_TRUE(std::equal(underTable.begin(), underTable.end(),
                         overlay.begin() + (VectorTableAddress - OverlayEepromBase)));
  const std::vector<bool> written = stage.Rig.Panel.WrittenMask();
  for (std::size_t a = overlayEnd; a < VectorTableAddress + 390u; ++a) ASSERT_FALSE(written[a]) << a;
}

}  // namespace
