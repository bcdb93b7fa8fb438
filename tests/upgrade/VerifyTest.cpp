// Read-back verification after whole upgrades against the simulated panel, through the real serial
// layer on a pseudo-terminal: what it reads back on each path, and what it reports when the panel
// stored other bytes or stops answering.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UpgradeRig.h"
#include "firmware/SectionMaps.h"
#include "serial/Ports.h"
#include "upgrade/Verify.h"

namespace {

using panelsim::EExchange;
using panelsim::TBytes;

enum class TPath { Small, UZER2, UZET4, UZE7 };

struct TPathCase {
  const char* Name;
  TPath Path;
  std::string Identity;
  std::size_t Bytes;  // what verification reads back on this path
  std::vector<std::string> Regions;
};

[[maybe_unused]] void PrintTo(const TPathCase& c, std::ostream* out) {
  *out << c.Name;
}

std::vector<TVerifyRegion> RegionsOf(TPath path) {
  switch (path) {
    case TPath::Small:
      return BootLoaderVerifyRegions(true, false, SectionMapSmall());
    case TPath::UZER2:
      return BootLoaderVerifyRegions(false, false, SectionMapLarge());
    case TPath::UZET4:
      return BootLoaderVerifyRegions(false, true, SectionMapLarge());
    case TPath::UZE7:
      return ServiceVerifyRegions(SectionMapService());
  }
  return {};
}

std::vector<std::string> NamesOf(const std::vector<TVerifyRegion>& regions) {
  std::vector<std::string> names;
  for (const auto& r : regions) names.push_back(r.Name);
  return names;
}

const std::vector<std::string> LargeRegions = {"constants",         "EEPROM code",       "vector table",
                                               "options at 0x7FFF", "options at 0x02F1", "options at 0x01FC",
                                               "options at 0x7FFB"};

const TPathCase Paths[] = {
    {"SmallModel", TPath::Small, panelsim::MakeIdentity("UZEB1", "1.98"), 539, {"constants"}},
    // 1773 constants + 5696 overlay code (the last 212 of the 5908 written are overwritten by the
    // vector table) + 390 vector table + 1 + 4 + 3 + 1 option bytes
    {"UZER2", TPath::UZER2, panelsim::MakeIdentity("UZER2", "2.05"), 7868, LargeRegions},
    {"UZET4", TPath::UZET4, panelsim::MakeIdentity("UZET4", "2.04"), 7868, LargeRegions},
    // 1031 constants + 1470 overlay code + 390 vector table + 1 + 3 + 1 option bytes
    {"UZE7",
     TPath::UZE7,
     panelsim::MakeIdentity("UZE72", "1.02"),
     2896,
     {"constants", "EEPROM code", "vector table", "options at 0x7FFF", "options at 0x0113",
      "options at 0x7FFB"}},
};

// A whole upgrade, then verification over the service port as a run would make it.
class Verification : public ::testing::TestWithParam<TPathCase> {
 protected:
  TVerifyOutcome UpgradeThenVerify(TUpgradeRig& rig, const std::function<void()>& beforeVerify = {}) {
    rig.Run();
    EXPECT_EQ(rig.Panel.State(), panelsim::EState::Service) << "the upgrade did not complete";
    if (beforeVerify) beforeVerify();
    EXPECT_TRUE(OpenServicePort(1));
    const auto regions = RegionsOf(GetParam().Path);
    const TVerifyOutcome outcome = VerifyRegions(regions, &m_gauge);
    ClosePort();
    return outcome;
  }

  static panelsim::TConfig ConfigOf(const TPathCase& c) {
    panelsim::TConfig config;
    config.Identity = c.Identity;
    config.Auto = true;
    return config;
  }

  TFakeGauge m_gauge;
};

TEST_P(Verification, ReadsBackEveryRegionThePathWrote) {
  const TPathCase& c = GetParam();
  const auto regions = RegionsOf(c.Path);
  EXPECT_EQ(NamesOf(regions), c.Regions);
  EXPECT_EQ(RegionBytes(regions), c.Bytes);

  TUpgradeRig rig(ConfigOf(c));
  const auto readsBefore = [&] { return rig.Panel.ExchangeCount(EExchange::ServiceRead); };
  std::uint64_t reads = 0;
  const TVerifyOutcome outcome = UpgradeThenVerify(rig, [&] { reads = readsBefore(); });
  EXPECT_EQ(outcome.Result, TVerifyResult::Matched);
  EXPECT_EQ(outcome.BytesCompared, c.Bytes);

  // One read frame per 64 bytes of each region, each counted on the gauge.
  std::size_t frames = 0;
  for (const auto& r : regions) frames += (r.Bytes.size() + 63) / 64;
  EXPECT_EQ(rig.Panel.ExchangeCount(EExchange::ServiceRead) - reads, frames);
  EXPECT_EQ(m_gauge.Max(), static_cast<int>(frames));
  EXPECT_EQ(m_gauge.Progress(), static_cast<int>(frames));
  // The regions are what the panel holds: the same bytes, seen from the panel's side.
  for (const auto& r : regions) EXPECT_EQ(rig.Panel.ReadMemory(r.Address, r.Bytes.size()), r.Bytes) << r.Name;

  // And they cover every address the path wrote, but for the requests to the panel and the UZE7's
  // core block.
  std::vector<bool> covered(0x10000, false);
  for (const auto& r : regions)
    for (std::size_t i = 0; i < r.Bytes.size(); ++i) covered[r.Address + i] = true;
  const std::vector<bool> written = rig.Panel.WrittenMask();
  std::vector<std::size_t> differing;
  for (std::size_t a = 0; a < written.size(); ++a) {
    const bool request = a == 0x0001 || a == 0x8000 || a == 0xF00A || a == 0xF00B;
    const bool coreBlock = c.Path == TPath::UZE7 && a >= 0xF780 && a <= 0xF821;
    if (covered[a] != (written[a] && !request && !coreBlock)) differing.push_back(a);
  }
  EXPECT_TRUE(differing.empty()) << differing.size() << " addresses, the first " << differing.front();
}

TEST_P(Verification, NamesTheCorruptedRegionAndItsFirstDifferingAddress) {
  const TPathCase& c = GetParam();
  const auto regions = RegionsOf(c.Path);
  // Two bytes inside the last region of more than 100 bytes are stored wrong.
  std::size_t index = 0;
  for (std::size_t i = 0; i < regions.size(); ++i)
    if (regions[i].Bytes.size() > 100) index = i;
  const TVerifyRegion& target = regions[index];
  const auto first = static_cast<std::uint16_t>(target.Address + 70);
  std::size_t before = 70;
  for (std::size_t i = 0; i < index; ++i) before += regions[i].Bytes.size();

  TUpgradeRig rig(ConfigOf(c));
  rig.Panel.CorruptRegion({.First = first, .Last = static_cast<std::uint16_t>(first + 1), .Mask = 0x24});
  const TVerifyOutcome outcome = UpgradeThenVerify(rig);
  EXPECT_EQ(outcome.Result, TVerifyResult::Mismatch);
  EXPECT_EQ(outcome.Region, target.Name);
  EXPECT_EQ(outcome.Address, first);
  EXPECT_EQ(outcome.Expected, target.Bytes[70]);
  EXPECT_EQ(outcome.Read, static_cast<std::uint8_t>(target.Bytes[70] ^ 0x24));
  EXPECT_EQ(outcome.BytesCompared, before);
}

TEST_P(Verification, APanelThatStopsAnsweringGivesAFailedRead) {
  const TPathCase& c = GetParam();
  const auto regions = RegionsOf(c.Path);
  // The panel answers 5 reads of the verification, then nothing: the sixth frame fails.
  constexpr std::size_t Answered = 5;
  std::size_t frame = 0;
  std::string region;
  std::uint16_t address = 0;
  std::size_t compared = 0;
  for (const auto& r : regions) {
    for (std::size_t offset = 0; offset < r.Bytes.size(); offset += 64, ++frame) {
      if (frame == Answered && region.empty()) {
        region = r.Name;
        address = static_cast<std::uint16_t>(r.Address + offset);
      }
      if (frame < Answered) compared += std::min<std::size_t>(64, r.Bytes.size() - offset);
    }
  }
  ASSERT_FALSE(region.empty());

  TUpgradeRig rig(ConfigOf(c));
  const TVerifyOutcome outcome = UpgradeThenVerify(rig, [&] {
    rig.Panel.AddFault({.Match = {.Kind = EExchange::ServiceRead, .Skip = Answered},
                        .Kind = panelsim::EFault::NeverComeBack});
  });
  EXPECT_EQ(outcome.Result, TVerifyResult::ReadFailed);
  EXPECT_EQ(outcome.Region, region);
  EXPECT_EQ(outcome.Address, address);
  EXPECT_EQ(outcome.BytesCompared, compared);
  EXPECT_EQ(m_gauge.Progress(), static_cast<int>(Answered));
}

INSTANTIATE_TEST_SUITE_P(EachPath, Verification, ::testing::ValuesIn(Paths),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
