// Whole upgrades with read-back verification (--verify) against the simulated panel, through the
// real serial layer on a pseudo-terminal and the recording decorators: where the read-back runs,
// what a matching panel records, what a corrupted one ends with, and that without the option not
// one read-back frame goes out.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UpgradeRig.h"
#include "firmware/SectionMaps.h"
#include "records/History.h"
#include "records/UpgradeRecord.h"
#include "serial/Ports.h"
#include "upgrade/Upgrade.h"
#include "upgrade/UpgradeSteps.h"
#include "upgrade/UpgradeTexts.h"
#include "upgrade/Verify.h"

namespace {

using panelsim::EExchange;

enum class TPath { Small, Large, UZE7 };

struct TPathCase {
  const char* Name;
  TPath Path;
  std::string Identity;
  std::size_t Bytes;        // what the read-back compares on this path
  const char* Corrupted;    // the region a corrupted panel stores wrong
  const char* LastWritten;  // the stage before the read-back
};

[[maybe_unused]] void PrintTo(const TPathCase& c, std::ostream* out) {
  *out << c.Name;
}

const TPathCase Paths[] = {
    {"SmallBootLoaderModel", TPath::Small, panelsim::MakeIdentity("UZEB1", "1.98"), 539, "constants",
     "constants"},
    {"LargeBootLoaderModel", TPath::Large, panelsim::MakeIdentity("UZER2", "2.05"), 7868, "EEPROM code",
     "options"},
    {"UZE7", TPath::UZE7, panelsim::MakeIdentity("UZE72", "1.02"), 2896, "vector table", "options"},
};

std::vector<TVerifyRegion> RegionsOf(TPath path) {
  switch (path) {
    case TPath::Small:
      return BootLoaderVerifyRegions(true, false, SectionMapSmall());
    case TPath::Large:
      return BootLoaderVerifyRegions(false, false, SectionMapLarge());
    case TPath::UZE7:
      return ServiceVerifyRegions(SectionMapService());
  }
  return {};
}

// Read frames whose address lies in one of the regions: the read-back's, never identification's
// or the polling's (both read at 0x0000 and 0x0001).
std::size_t ReadBackFrames(const panelsim::TPanelSim& panel, const std::vector<TVerifyRegion>& regions) {
  std::size_t frames = 0;
  for (const auto& entry : panel.Log()) {
    if (entry.Kind != EExchange::ServiceRead || entry.Direction != panelsim::EDirection::ToPanel ||
        entry.Bytes.size() != 6)
      continue;
    const unsigned address = entry.Bytes[1] | (entry.Bytes[2] << 8);
    for (const auto& r : regions)
      if (address >= r.Address && address < r.Address + r.Bytes.size()) ++frames;
  }
  return frames;
}

std::size_t FramesOf(const std::vector<TVerifyRegion>& regions) {
  std::size_t frames = 0;
  for (const auto& r : regions) frames += (r.Bytes.size() + 63) / 64;
  return frames;
}

std::vector<std::string> StageNames(const TUpgradeRecord& record) {
  std::vector<std::string> names;
  for (const auto& stage : record.Stages) names.push_back(stage.Name);
  return names;
}

// The setting as a front end's --verify leaves it, for one test.
class TVerifyOption {
 public:
  explicit TVerifyOption(bool on) { SetReadBackVerification(on); }
  ~TVerifyOption() { SetReadBackVerification(false); }
};

class VerifiedUpgrade : public ::testing::TestWithParam<TPathCase> {
 protected:
  static panelsim::TConfig ConfigOf(const TPathCase& c) {
    panelsim::TConfig config;
    config.Identity = c.Identity;
    config.Auto = true;
    return config;
  }
  static TUpgradeRecord RecordedRun(TUpgradeRig& rig) {
    return RunRecordedUpgrade(rig.Ui, "uze-upgrade", 1, &RunUpgrade, TRecordTargets{});
  }
};

TEST_P(VerifiedUpgrade, MatchingPanelRecordsTheBytesCompared) {
  const TPathCase& c = GetParam();
  const TVerifyOption verify(true);
  TUpgradeRig rig(ConfigOf(c));
  const TUpgradeRecord record = RecordedRun(rig);

  EXPECT_EQ(record.Outcome, EUpgradeOutcome::Upgraded);
  ASSERT_TRUE(record.VerifiedBytes.has_value());
  EXPECT_EQ(*record.VerifiedBytes, c.Bytes);
  EXPECT_NE(RecordJsonLine(record).find("\"verified\":{\"bytes\":" + std::to_string(c.Bytes) + "}"),
            std::string::npos);
  // The history reads it back as the technician's "Verified" column.
  const THistory history = ReadHistoryText(StartedJsonLine(record) + "\n" + RecordJsonLine(record) + "\n");
  ASSERT_EQ(history.Attempts.size(), 1u);
  EXPECT_TRUE(history.Attempts[0].Verified);
  EXPECT_EQ(history.Attempts[0].VerifiedBytes, c.Bytes);
  // The read-back sits between the last write and the factory defaults, with its own status text.
  const auto stages = StageNames(record);
  const auto at = std::find(stages.begin(), stages.end(), "verification");
  ASSERT_NE(at, stages.end());
  ASSERT_TRUE(at != stages.begin() && at + 1 != stages.end());
  EXPECT_EQ(*(at - 1), c.LastWritten);
  EXPECT_EQ(*(at + 1), "factory-defaults");
  const auto& texts = rig.Ui.StatusTexts;
  const auto verifying = std::find(texts.begin(), texts.end(), StatusVerifying);
  ASSERT_NE(verifying, texts.end());
  EXPECT_NE(std::find(verifying, texts.end(), StatusFactoryDefaults), texts.end());
  // One read frame per 64 bytes of each region, counted on the main gauge.
  const auto regions = RegionsOf(c.Path);
  EXPECT_EQ(ReadBackFrames(rig.Panel, regions), FramesOf(regions));
  EXPECT_NE(std::find(rig.Ui.GaugeValue.MaxHistory.begin(), rig.Ui.GaugeValue.MaxHistory.end(),
                      static_cast<int>(FramesOf(regions))),
            rig.Ui.GaugeValue.MaxHistory.end());
  EXPECT_EQ(rig.Ui.Notices.back().Caption, CaptionCompletion);
}

TEST_P(VerifiedUpgrade, CorruptedRegionEndsTheRunNamingRegionAndAddress) {
  const TPathCase& c = GetParam();
  const TVerifyOption verify(true);
  const auto regions = RegionsOf(c.Path);
  const auto target = std::find_if(regions.begin(), regions.end(),
                                   [&](const TVerifyRegion& r) { return r.Name == c.Corrupted; });
  ASSERT_NE(target, regions.end());
  const auto first = static_cast<uint16_t>(target->Address + 100);
  TUpgradeRig rig(ConfigOf(c));
  rig.Panel.CorruptRegion({.First = first, .Last = static_cast<uint16_t>(first + 3), .Mask = 0x81});
  const TUpgradeRecord record = RecordedRun(rig);

  EXPECT_EQ(record.Outcome, EUpgradeOutcome::VerifyFailed);
  EXPECT_EQ(FactsOf(record.Outcome).ExitCode, 10);
  EXPECT_STREQ(OutcomeName(record.Outcome), "verify-failed");
  EXPECT_FALSE(record.VerifiedBytes.has_value());
  ASSERT_FALSE(record.Stages.empty());
  EXPECT_EQ(record.Stages.back().Name, "verification");
  EXPECT_EQ(record.Stages.back().Outcome, "failed");

  const uint8_t written = target->Bytes[100];
  const std::string report = ReportVerifyMismatch(c.Corrupted, first, written, written ^ 0x81u);
  ASSERT_TRUE(record.Failure.has_value());
  EXPECT_EQ(record.Failure->Text, report);
  ASSERT_FALSE(rig.Ui.Notices.empty());
  EXPECT_EQ(rig.Ui.Notices.back().Caption, CaptionError);
  EXPECT_EQ(rig.Ui.Notices.back().Text, report);
  EXPECT_EQ(rig.Ui.Notices.back().Height, 130);
  EXPECT_NE(report.find(c.Corrupted), std::string::npos);
  EXPECT_NE(report.find(HexAddress(first)), std::string::npos);
  // The run stopped there: no factory defaults, the port closed, Timer2 on.
  EXPECT_EQ(std::find(rig.Ui.StatusTexts.begin(), rig.Ui.StatusTexts.end(), StatusFactoryDefaults),
            rig.Ui.StatusTexts.end());
  EXPECT_FALSE(rig.Panel.WrittenMask()[0x8000]);
  EXPECT_LT(PanelComm.Handle, 0);
  EXPECT_GE(rig.Ui.Timer2Enables, 1);
}

TEST_P(VerifiedUpgrade, WithoutTheOptionNoReadBackFrameIsSent) {
  const TPathCase& c = GetParam();
  const TVerifyOption verify(false);
  TUpgradeRig rig(ConfigOf(c));
  const TUpgradeRecord record = RecordedRun(rig);

  EXPECT_EQ(record.Outcome, EUpgradeOutcome::Upgraded);
  EXPECT_FALSE(record.VerifiedBytes.has_value());
  EXPECT_NE(RecordJsonLine(record).find("\"verified\":null"), std::string::npos);
  EXPECT_FALSE(ReadHistoryText(StartedJsonLine(record) + "\n" + RecordJsonLine(record) + "\n")
                   .Attempts.at(0)
                   .Verified);
  EXPECT_EQ(ReadBackFrames(rig.Panel, RegionsOf(c.Path)), 0u);
  const auto stages = StageNames(record);
  EXPECT_EQ(std::find(stages.begin(), stages.end(), "verification"), stages.end());
  EXPECT_EQ(std::find(rig.Ui.StatusTexts.begin(), rig.Ui.StatusTexts.end(), StatusVerifying),
            rig.Ui.StatusTexts.end());
}

INSTANTIATE_TEST_SUITE_P(EachPath, VerifiedUpgrade, ::testing::ValuesIn(Paths),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
