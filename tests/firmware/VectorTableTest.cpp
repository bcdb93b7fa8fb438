// The size checks of both paths and the VectorTable, with the warnings they give for the caller to
// show; the section-map code itself shows nothing.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "FirmwareTestHelpers.h"
#include "firmware/SectionMaps.h"

namespace {

TNotice SizeWarning(int k, int size) {
  return {"Warning!",
          "Size of section " + std::to_string(k) + " too big (" + std::to_string(size) + " bytes)", 150};
}
TNotice TooManySections(int n) {
  return {"Warning!", "Too many EEPROM sections! " + std::to_string(n) + " sections, 194 at most", 150};
}

TMapText ServiceMapOf(const std::vector<int>& sizes) {
  TMapText map;
  map.Code(0xD3C2).Sections(sizes, OverlayBaseService);
  return map;
}

std::vector<int> Repeat(int size, int count) {
  return std::vector<int>(static_cast<std::size_t>(count), size);
}

std::vector<int> Concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<TNotice> AsNotices(const std::vector<TMapWarning>& warnings) {
  std::vector<TNotice> notices;
  for (const TMapWarning& w : warnings) notices.push_back({w.Caption, w.Text, w.Height});
  return notices;
}

std::vector<TNotice> AsNotices(const std::optional<TMapWarning>& warning) {
  return warning ? AsNotices(std::vector<TMapWarning>{*warning}) : std::vector<TNotice>{};
}

// Builds the table of a map; the warnings come back, none is shown.
TVectorTableBuild Build(const TSectionMap& map, uint32_t base, std::optional<int> limit) {
  TNoticeRecorder recorder;
  TVectorTableBuild build = BuildVectorTable(map, base, limit);
  EXPECT_TRUE(recorder.Notices.empty()) << "shown by the section-map code itself";
  return build;
}

// Entry k of a serialized table (big-endian pairs).
int Entry(const TVectorTable& table, std::size_t k) {
  return table[2 * k] << 8 | table[2 * k + 1];
}

// The service path's check before anything is sent.
struct TServiceCheckCase {
  const char* Name;
  TSectionMap Map;
  bool MayGoOn;
  std::vector<TNotice> Notices;
};

class ServiceCheck : public testing::TestWithParam<TServiceCheckCase> {};

TEST_P(ServiceCheck, PassesOrEndsTheRunWithItsWarning) {
  TNoticeRecorder recorder;
  const std::optional<TMapWarning> warning = CheckServiceMap(GetParam().Map);
  EXPECT_EQ(!warning.has_value(), GetParam().MayGoOn);
  EXPECT_EQ(AsNotices(warning), GetParam().Notices);
  EXPECT_TRUE(recorder.Notices.empty()) << "shown by the section-map code itself";
}

INSTANTIATE_TEST_SUITE_P(
    All, ServiceCheck,
    testing::Values(
        TServiceCheckCase{"BuiltInMap", SectionMapService(), true, {}},
        TServiceCheckCase{"NoSections", TMapText().Code(0xD3C2), true, {}},
        TServiceCheckCase{"Section512", ServiceMapOf({100, 512}), true, {}},
        TServiceCheckCase{"Section513", ServiceMapOf({100, 513}), false, {SizeWarning(2, 513)}},
        TServiceCheckCase{"FirstOversizeOnly", ServiceMapOf({600, 100, 700}), false, {SizeWarning(1, 600)}},
        TServiceCheckCase{"Total5696", ServiceMapOf(Concat(Repeat(512, 11), {64})), true, {}},
        TServiceCheckCase{"Total5697",
                          ServiceMapOf(Concat(Repeat(512, 11), {65})),
                          false,
                          {{"Warning!", "EEPROM code too big! 1 bytes over", 150}}},
        TServiceCheckCase{"OversizeBeforeTotal",
                          ServiceMapOf(Concat(Repeat(500, 12), {513})),
                          false,
                          {SizeWarning(13, 513)}},
        TServiceCheckCase{"HeaderPe7InFifthPlace",
                          TMapText()
                              .Code(0xD3C2)
                              .Sections({10, 20, 30, 40}, OverlayBaseService)
                              .Section(513, OverlayBaseService, "SECTION=PE7"),
                          false,
                          {SizeWarning(5, 513)}},
        TServiceCheckCase{"Sections194", ServiceMapOf(Repeat(2, 194)), true, {}},
        TServiceCheckCase{"Sections195", ServiceMapOf(Repeat(2, 195)), false, {TooManySections(195)}},
        // The count is refused first, before any section's size.
        TServiceCheckCase{
            "Sections195Oversize", ServiceMapOf(Repeat(600, 195)), false, {TooManySections(195)}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(VectorTable, ServiceMapSerializedExactly) {
  const TVectorTableBuild build = Build(SectionMapService(), OverlayBaseService, std::nullopt);
  ASSERT_TRUE(build.Table);
  TVectorTable expected{};  // zero past the last entry
  const std::vector<uint8_t> entries = {0x68, 0x30, 0x68, 0xA2, 0x68, 0xA4, 0x69, 0x9C, 0x6A, 0x08, 0x6A,
                                        0x5A, 0x6A, 0xC4, 0x6B, 0x90, 0x6B, 0xE6, 0x6C, 0x74, 0x6C, 0xD4};
  std::copy(entries.begin(), entries.end(), expected.begin());
  EXPECT_EQ(*build.Table, expected);
  EXPECT_TRUE(build.Warnings.empty());
}

TEST(VectorTable, LargeMapEntriesWithoutWarning) {
  const TVectorTableBuild build = Build(SectionMapLarge(), OverlayBaseLarge, BootLoaderSectionWarning);
  ASSERT_TRUE(build.Table);
  const TVectorTable& table = *build.Table;
  const std::vector<int> first = {0x6830, 0x6844, 0x6856, 0x68A0, 0x68D4};
  for (std::size_t k = 0; k < first.size(); ++k) EXPECT_EQ(Entry(table, k), first[k]) << "entry " << k;
  EXPECT_EQ(Entry(table, 78), 0x7D28);
  EXPECT_EQ(Entry(table, 79), 0x7E0E);
  // 80 entries carry 160 bytes; the other 230 are zero.
  EXPECT_TRUE(std::all_of(table.begin() + 160, table.end(), [](uint8_t b) { return b == 0; }));
  // PE67, 248 bytes, is exactly at the limit: no warning.
  EXPECT_TRUE(build.Warnings.empty());
}

// The boot-loader path's warning limit: the warning shows, the table is built all the same.
struct TWarningCase {
  const char* Name;
  TSectionMap Map;
  uint32_t Base;
  std::optional<int> Limit;
  std::vector<TNotice> Notices;
  std::vector<int> Entries;  // entries 0..n
};

class VectorTableWarnings : public testing::TestWithParam<TWarningCase> {};

TEST_P(VectorTableWarnings, WarnsAndBuildsTheTable) {
  const TWarningCase& c = GetParam();
  const TVectorTableBuild build = Build(c.Map, c.Base, c.Limit);
  ASSERT_TRUE(build.Table);
  EXPECT_EQ(AsNotices(build.Warnings), c.Notices);
  TVectorTable expected{};
  for (std::size_t k = 0; k < c.Entries.size(); ++k) {
    expected[2 * k] = static_cast<uint8_t>(c.Entries[k] >> 8);
    expected[2 * k + 1] = static_cast<uint8_t>(c.Entries[k] & 0xFF);
  }
  EXPECT_EQ(*build.Table, expected);
}

// SectionMapLarge with PE67 grown from 248 to 249 bytes.
TSectionMap LargeMapWithPe67Of249() {
  TSectionMap map = SectionMapLarge();
  map[2 + 3 * 66 + 2] = MapAddressLine(OverlayBaseLarge, OverlayBaseLarge + 248);
  return map;
}

INSTANTIATE_TEST_SUITE_P(
    All, VectorTableWarnings,
    testing::Values(
        TWarningCase{"Section248", TMapText().Section(248, 0xFC04), 0xFC04, 248, {}, {0x6830, 0x6928}},
        TWarningCase{"Section249",
                     TMapText().Section(249, 0xFC04),
                     0xFC04,
                     248,
                     {SizeWarning(1, 249)},
                     {0x6830, 0x6929}},
        TWarningCase{"EverySectionOverLimit",
                     TMapText().Sections({300, 10, 249}, 0xFC04),
                     0xFC04,
                     248,
                     {SizeWarning(1, 300), SizeWarning(3, 249)},
                     {0x6830, 0x695C, 0x6966, 0x6A5F}},
        TWarningCase{
            "WithoutLimit", TMapText().Section(4000, 0xE800), 0xE800, std::nullopt, {}, {0x6830, 0x77D0}},
        TWarningCase{"HeaderPe7InFifthPlace",
                     TMapText().Sections({2, 2, 2, 2}, 0xFC04).Section(249, 0xFC04, "SECTION=PE7"),
                     0xFC04,
                     248,
                     {SizeWarning(5, 249)},
                     {0x6830, 0x6832, 0x6834, 0x6836, 0x6838, 0x6931}},
        TWarningCase{"NoSections", TMapText().Code(0xDFFD), 0xFC04, 248, {}, {0x6830}},
        // Entries wrap modulo 65536, also below zero.
        TWarningCase{"WrapsAbove", TMapText().Section(0x9800, 0), 0, std::nullopt, {}, {0x6830, 0x0030}},
        TWarningCase{
            "WrapsBelow", TMapText().Line("SECTION=PE1"), 0x7000, std::nullopt, {}, {0x6830, 0xF831}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(VectorTable, LargeMapSection249WarnsWithItsPositionAndStaysInTheTable) {
  const TVectorTableBuild build = Build(LargeMapWithPe67Of249(), OverlayBaseLarge, BootLoaderSectionWarning);
  ASSERT_TRUE(build.Table);
  EXPECT_EQ(AsNotices(build.Warnings), std::vector<TNotice>{SizeWarning(67, 249)});
  const TVectorTableBuild builtIn = Build(SectionMapLarge(), OverlayBaseLarge, BootLoaderSectionWarning);
  ASSERT_TRUE(builtIn.Table);
  for (std::size_t k = 0; k <= 79; ++k)
    EXPECT_EQ(Entry(*build.Table, k), Entry(*builtIn.Table, k) + (k >= 67 ? 1 : 0)) << k;
}

// 194 sections fill the table to its last byte; 195 are refused with one warning and no table.
TEST(VectorTable, AtMost194Sections) {
  const TVectorTableBuild full = Build(TMapText().Sections(Repeat(2, 194), 0xFC04), 0xFC04, 248);
  ASSERT_TRUE(full.Table);
  EXPECT_EQ(Entry(*full.Table, 194), 0x6830 + 2 * 194);
  EXPECT_TRUE(full.Warnings.empty());

  for (std::optional<int> limit : {std::optional<int>(248), std::optional<int>()}) {
    const TVectorTableBuild refused = Build(TMapText().Sections(Repeat(300, 195), 0xFC04), 0xFC04, limit);
    EXPECT_FALSE(refused.Table);
    EXPECT_EQ(AsNotices(refused.Warnings), std::vector<TNotice>{TooManySections(195)});
  }
}

}  // namespace
