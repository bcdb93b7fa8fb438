// The built-in section maps, CodeEnd and the reading of map text.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "FirmwareTestHelpers.h"
#include "firmware/SectionMaps.h"

namespace {

const std::vector<int> LargeSizes = {
    20,  18,  74,  52,  70, 16, 34,  24,  74, 32,  40,  94,  30, 24,  110, 36,  40,  30,  58,  18,
    42,  30,  120, 50,  38, 12, 52,  34,  74, 104, 92,  88,  22, 54,  44,  28,  16,  34,  24,  92,
    128, 60,  18,  34,  18, 18, 40,  12,  22, 14,  60,  12,  56, 16,  174, 78,  152, 48,  58,  10,
    22,  140, 110, 186, 96, 64, 248, 108, 82, 202, 122, 102, 80, 172, 192, 242, 106, 122, 230,
};
const std::vector<int> ServiceSizes = {114, 2, 248, 108, 82, 106, 204, 86, 142, 96};

TEST(SectionMaps, ServiceMapLinesCharacterForCharacter) {
  const TSectionMap map = SectionMapService();
  ASSERT_EQ(map.size(), 2u + 3u * 10u);
  EXPECT_EQ(map[0], "C");
  EXPECT_EQ(map[1],
            std::string(34, ' ') + "0000d066" + "  " + "0000d3c2" + std::string(7, ' ') + "35d" + "   2");
  EXPECT_EQ(map[1].size(), 66u);
  // PE3: header, file line and address line.
  EXPECT_EQ(map[8], "SECTION=PE3");
  EXPECT_EQ(map[9], "FILE=except.o");
  EXPECT_EQ(map[10], std::string(34, ' ') + "0000e800" + "  " + "0000e8f7" + std::string(8, ' ') + "f8");
  EXPECT_EQ(map[10].size(), 62u);
}

// Every map: the code marker and its line, then per section its three lines with base and size.
struct TMapCase {
  const char* Name;
  TSectionMap (*Build)();
  uint32_t CodeStart, CodeEnd, Base;
  std::vector<int> Sizes;
};

class BuiltInMap : public testing::TestWithParam<TMapCase> {};

TEST_P(BuiltInMap, HasTheFixedLayout) {
  const TMapCase& c = GetParam();
  const TSectionMap map = c.Build();
  ASSERT_EQ(map.size(), 2 + 3 * c.Sizes.size());
  EXPECT_EQ(map[0], "C");
  EXPECT_EQ(map[1], MapAddressLine(c.CodeStart, c.CodeEnd) + "   2");
  for (std::size_t k = 1; k <= c.Sizes.size(); ++k) {
    const std::size_t at = 2 + 3 * (k - 1);
    EXPECT_EQ(map[at], "SECTION=PE" + std::to_string(k));
    EXPECT_EQ(map[at + 1], "FILE=except.o");
    EXPECT_EQ(map[at + 2], MapAddressLine(c.Base, c.Base + c.Sizes[k - 1] - 1)) << "section " << k;
    EXPECT_EQ(map[at + 2].size(), 62u);
  }
  EXPECT_EQ(MapSectionSizes(map, c.Base), c.Sizes);
}

INSTANTIATE_TEST_SUITE_P(
    All, BuiltInMap,
    testing::Values(TMapCase{"Small", SectionMapSmall, 0xDA22, 0xDFFA, 0, {}},
                    TMapCase{"Large", SectionMapLarge, 0xDC82, 0xDFFD, OverlayBaseLarge, LargeSizes},
                    TMapCase{"Service", SectionMapService, 0xD066, 0xD3C2, OverlayBaseService, ServiceSizes}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SectionMaps, SizesTotalAndLargestSection) {
  EXPECT_EQ(std::accumulate(LargeSizes.begin(), LargeSizes.end(), 0), 5598);
  EXPECT_EQ(std::accumulate(ServiceSizes.begin(), ServiceSizes.end(), 0), 1188);
  // PE67 of the large map is its largest section, exactly at the boot-loader warning limit.
  const TSectionMap large = SectionMapLarge();
  EXPECT_EQ(large[2 + 3 * 66 + 2], std::string(34, ' ') + "0000fc04  0000fcfb        f8");
  EXPECT_EQ(*std::max_element(LargeSizes.begin(), LargeSizes.end()), BootLoaderSectionWarning);
  EXPECT_EQ(*std::max_element(ServiceSizes.begin(), ServiceSizes.end()), BootLoaderSectionWarning);
}

// CodeEnd: the built-in values, the boundaries and the reading rules of the code marker.
struct TCodeEndCase {
  const char* Name;
  TSectionMap Map;
  int Addend;
  int Expected;
};

class CodeEnd : public testing::TestWithParam<TCodeEndCase> {};

TEST_P(CodeEnd, ReadsTheEndColumnAfterTheFirstMarker) {
  EXPECT_EQ(MapCodeEnd(GetParam().Map, GetParam().Addend), GetParam().Expected);
}

const std::string CodeLineEndingDffe = MapAddressLine(0xD000, 0xDFFE) + "   2";

INSTANTIATE_TEST_SUITE_P(
    All, CodeEnd,
    testing::Values(
        TCodeEndCase{"SmallMapBootLoader", SectionMapSmall(), 1, 0xDFFB},
        TCodeEndCase{"LargeMapBootLoader", SectionMapLarge(), 1, 0xDFFE},
        TCodeEndCase{"ServiceMapService", SectionMapService(), 2, 0xD3C4},
        TCodeEndCase{"NoMarker", TMapText().Section(10, 0xE800), 1, 0xE000},
        TCodeEndCase{"EmptyMap", TSectionMap{}, 2, 0xE000},
        TCodeEndCase{"MarkerMustBeExact", TSectionMap{"c", CodeLineEndingDffe, " C", CodeLineEndingDffe}, 1,
                     0xE000},
        TCodeEndCase{"EndDffeBootLoader", TMapText().Code(0xDFFE), 1, 0xDFFF},
        TCodeEndCase{"EndDffeService", TMapText().Code(0xDFFE), 2, 0xE000},
        TCodeEndCase{"FirstMarkerWins", TMapText().Code(0xD100).Code(0xD200), 1, 0xD101},
        TCodeEndCase{"MarkerAfterSections", TMapText().Section(10, 0xE800).Code(0xD3C2), 2, 0xD3C4},
        TCodeEndCase{"UppercaseHex", TSectionMap{"C", std::string(44, ' ') + "0000DFFA"}, 1, 0xDFFB},
        TCodeEndCase{"OnlyEndColumnRead", TSectionMap{"C", std::string(44, 'x') + "0000d3c2zzzz"}, 2, 0xD3C4},
        TCodeEndCase{"NonHexEndColumn", TSectionMap{"C", std::string(34, ' ') + "0000d066  0000d3g2"}, 2, 2},
        TCodeEndCase{"BlanksInEndColumn", TSectionMap{"C", std::string(44, ' ') + "    d3c2"}, 2, 2},
        TCodeEndCase{"LineShorterThanEndColumn", TSectionMap{"C", std::string(44, ' ') + "0000d3c"}, 2, 2},
        TCodeEndCase{"MarkerIsLastLine", TSectionMap{"C"}, 1, 1},
        TCodeEndCase{"LargestEndAddressClamped", TSectionMap{"C", std::string(44, ' ') + "ffffffff"}, 2,
                     std::numeric_limits<int>::max()}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SectionMaps, CodeEndAgainstTheLimitOfBothPaths) {
  // A code end address of 0xDFFE fits the boot-loader path (addend 1) but not the service path.
  const TSectionMap map = TMapText().Code(0xDFFE);
  EXPECT_LE(MapCodeEnd(map, 1), MaxCodeEnd);
  EXPECT_GT(MapCodeEnd(map, 2), MaxCodeEnd);
  // A map without code marker fails both.
  EXPECT_GT(MapCodeEnd(TSectionMap{}, 1), MaxCodeEnd);
}

// Section sizes: headers counted in map order, only the end column of the address line read.
struct TSizesCase {
  const char* Name;
  TSectionMap Map;
  std::vector<int> Expected;
};

class SectionSizes : public testing::TestWithParam<TSizesCase> {};

TEST_P(SectionSizes, FollowTheReadingRules) {
  EXPECT_EQ(MapSectionSizes(GetParam().Map, 0xE800), GetParam().Expected);
}

// What an end address that reads as 0 gives against base 0xE800.
constexpr int ZeroEnd = 0 - 0xE800 + 1;
const std::string Blank44(44, ' ');

INSTANTIATE_TEST_SUITE_P(
    All, SectionSizes,
    testing::Values(
        TSizesCase{"NoSections", TMapText().Code(0xD000), {}},
        TSizesCase{"HeaderNumbersIgnored",
                   TMapText().Section(1, 0xE800, "SECTION=PE9").Section(2, 0xE800, "SECTION=PE1"),
                   {1, 2}},
        TSizesCase{
            "StartAndLengthNotRead",
            TSectionMap{"SECTION=PE1", "FILE=except.o", std::string(34, '?') + "zzzzzzzz  0000e8f7  garbage"},
            {248}},
        TSizesCase{"EndBeforeBase", TMapText().Section(1, 0xE000), {1 - 0x800}},
        TSizesCase{"NonHexEndColumn", TSectionMap{"SECTION=PE1", "", Blank44 + "0000e8fx"}, {ZeroEnd}},
        TSizesCase{"ShortAddressLine", TSectionMap{"SECTION=PE1", "", Blank44 + "0000e8f"}, {ZeroEnd}},
        TSizesCase{"EmptyAddressLine", TSectionMap{"SECTION=PE1", "", ""}, {ZeroEnd}},
        TSizesCase{"AddressLineMissingAtEnd", TSectionMap{"SECTION=PE1", "FILE=except.o"}, {ZeroEnd}},
        TSizesCase{"HeaderIsLastLine", TMapText().Section(4, 0xE800).Line("SECTION=PE2"), {4, ZeroEnd}},
        TSizesCase{"HeaderAsAnotherSectionsAddressLine",
                   TSectionMap{"SECTION=PE1", "FILE=except.o", "SECTION=PE2", "FILE=except.o",
                               MapAddressLine(0xE800, 0xE809)},
                   {ZeroEnd, 10}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
