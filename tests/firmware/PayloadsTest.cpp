// The payloads built into the program: sizes, extents, layout, the range copy and the frames that
// the upgrade paths make of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "firmware/Payloads.h"
#include "firmware/SectionMaps.h"

namespace {

int Sum8(std::span<const uint8_t> bytes) {
  return std::accumulate(bytes.begin(), bytes.end(), 0) % 256;
}

bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

std::span<const uint8_t> Indices(const TPayload& image, std::size_t first, std::size_t last) {
  return image.Bytes().subspan(first, last - first + 1);
}

struct TPayloadCase {
  const char* Name;
  const TPayload& (*Get)();
  std::size_t Length, First, Last;
};

class PayloadExtent : public testing::TestWithParam<TPayloadCase> {};

TEST_P(PayloadExtent, SizeAndUsedRange) {
  const TPayloadCase& c = GetParam();
  const TPayload& payload = c.Get();
  EXPECT_EQ(payload.Length, c.Length);
  EXPECT_EQ(payload.Bytes().size(), c.Length);
  EXPECT_EQ(payload.First, c.First);
  EXPECT_EQ(payload.Last, c.Last);
  EXPECT_EQ(payload.Used().data(), payload.Data + c.First);
  EXPECT_EQ(payload.Used().size(), c.Last - c.First + 1);
}

INSTANTIATE_TEST_SUITE_P(
    All, PayloadExtent,
    testing::Values(TPayloadCase{"KernelCode", KernelCode, 64072, 0xF780, 0xFA47},
                    TPayloadCase{"FlashImageSmall", FlashImageSmall, 57313, 0x0000, 0xDFE0},
                    TPayloadCase{"FlashImageLarge", FlashImageLarge, 70424, 0x0000, 0xDFFD},
                    TPayloadCase{"FlashImageLargeOverlay", FlashImageLargeOverlay, 70424, 0xFC04, 0x11317},
                    TPayloadCase{"ConstantsSmall", ConstantsSmall, 539, 0, 538},
                    TPayloadCase{"ConstantsLarge", ConstantsLarge, 1773, 0, 1772},
                    TPayloadCase{"ServiceCoreBlock", ServiceCoreBlock, 63522, 0xF780, 0xF821},
                    TPayloadCase{"ServiceLoader", ServiceLoader, 60718, 0xE800, 0xED2D},
                    TPayloadCase{"ServiceFlashImage", ServiceFlashImage, 60862, 0x0000, 0xD3C2},
                    TPayloadCase{"ServiceFlashOverlay", ServiceFlashOverlay, 60862, 0xE800, 0xEDBD},
                    TPayloadCase{"ServiceConstants", ServiceConstants, 1031, 0, 1030}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Payloads, RegionsOfAnImageShareItsBytes) {
  EXPECT_EQ(FlashImageLargeOverlay().Data, FlashImageLarge().Data);
  EXPECT_EQ(ServiceFlashOverlay().Data, ServiceFlashImage().Data);
}

// Single-block images: the block, a big-endian start address inside it at indices 0..1, zeros
// everywhere else.
TEST(Payloads, SingleBlockImagesHoldOnlyTheirBlockAndStartAddress) {
  for (const TPayload* image : {&KernelCode(), &ServiceCoreBlock(), &ServiceLoader()}) {
    const std::size_t start = image->Data[0] << 8 | image->Data[1];
    EXPECT_GE(start, image->First);
    EXPECT_LE(start, image->Last);
    EXPECT_TRUE(AllZero(Indices(*image, 2, image->First - 1)));
    EXPECT_EQ(image->Last, image->Length - 1);
  }
  EXPECT_EQ(KernelCode().Used().size(), 712u);
  EXPECT_EQ(ServiceCoreBlock().Used().size(), 162u);
  EXPECT_EQ(ServiceLoader().Used().size(), 1326u);
}

// Flash images of two regions: code, zeros up to the overlay base, then the overlay region made
// of the map's sections one after another and the bytes that no section lists.
struct TOverlayCase {
  const char* Name;
  const TPayload& (*Code)();
  const TPayload& (*Overlay)();
  TSectionMap (*Map)();
  uint32_t Base;
  std::size_t Unlisted, RegionSize;
};

class OverlayLayout : public testing::TestWithParam<TOverlayCase> {};

TEST_P(OverlayLayout, SectionsThenUnlistedBytesFromTheBase) {
  const TOverlayCase& c = GetParam();
  const TPayload& code = c.Code();
  const TPayload& overlay = c.Overlay();
  EXPECT_EQ(overlay.First, c.Base);
  EXPECT_EQ(overlay.Last, overlay.Length - 1);  // the region runs to the image's end
  EXPECT_EQ(overlay.Used().size(), c.RegionSize);
  const std::vector<int> sizes = MapSectionSizes(c.Map(), c.Base);
  EXPECT_EQ(static_cast<std::size_t>(std::accumulate(sizes.begin(), sizes.end(), 0)) + c.Unlisted,
            c.RegionSize);
  // Between the code region and the overlay base: zeros only.
  EXPECT_TRUE(AllZero(Indices(code, code.Last + 1, overlay.First - 1)));
}

INSTANTIATE_TEST_SUITE_P(All, OverlayLayout,
                         testing::Values(TOverlayCase{"Large", FlashImageLarge, FlashImageLargeOverlay,
                                                      SectionMapLarge, OverlayBaseLarge, 310, 5908},
                                         TOverlayCase{"Service", ServiceFlashImage, ServiceFlashOverlay,
                                                      SectionMapService, OverlayBaseService, 282, 1470}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Payloads, LargeOverlayWrittenAt6830ReachesPastTheTable) {
  // 5,908 bytes from 0x6830 end at 0x7F43, over the VectorTable that is written after them.
  EXPECT_EQ(OverlayEepromBase + FlashImageLargeOverlay().Used().size() - 1, 0x7F43u);
  EXPECT_GT(FlashImageLargeOverlay().Used().size(), static_cast<std::size_t>(OverlayEepromSize));
}

TEST(Payloads, KernelFrameStartsWithTheBlockLengthBigEndian) {
  const std::size_t length = KernelCode().Used().size();
  const std::vector<uint8_t> header = {static_cast<uint8_t>(length >> 8),
                                       static_cast<uint8_t>(length & 0xFF)};
  EXPECT_EQ(header, (std::vector<uint8_t>{0x02, 0xC8}));
}

TEST(Payloads, LoaderFrameZerosDoNotChangeItsSum) {
  const std::span<const uint8_t> loader = ServiceLoader().Used();
  std::vector<uint8_t> frame(2000, 0);
  std::copy(loader.begin(), loader.end(), frame.begin());
  EXPECT_EQ(frame.size() - loader.size(), 674u);
  EXPECT_EQ(Sum8(frame), Sum8(loader));
  // The stand-in loader's sum is not 0, so an answer of 0 cannot pass unnoticed.
  EXPECT_NE(Sum8(loader), 0);
}

// The range copy never reads past the image's end nor writes past the buffer.
struct TCopyCase {
  const char* Name;
  std::size_t First, Last, BufferSize;
  std::size_t CopiedFirst, CopiedLast;  // CopiedFirst > CopiedLast: nothing copied
};

class CopyRange : public testing::TestWithParam<TCopyCase> {};

TEST_P(CopyRange, CopiesOnlyWhatImageAndBufferHold) {
  const TCopyCase& c = GetParam();
  const TPayload& image = FlashImageSmall();  // 57,313 bytes, indices 0..0xDFE0
  // A guard area behind the buffer shows writes past its end.
  std::vector<uint8_t> memory(c.BufferSize + 64, 0x5A);
  CopyImageRange(image, c.First, c.Last, std::span<uint8_t>(memory).first(c.BufferSize));
  for (std::size_t i = 0; i < memory.size(); ++i) {
    const bool copied = i >= c.CopiedFirst && i <= c.CopiedLast;
    ASSERT_EQ(memory[i], copied ? image.Data[i] : 0x5A) << "index " << i;
  }
}

constexpr std::size_t None = 1;  // as CopiedFirst, with CopiedLast 0: nothing copied

INSTANTIATE_TEST_SUITE_P(All, CopyRange,
                         testing::Values(TCopyCase{"Inside", 0x100, 0x1FF, 0x300, 0x100, 0x1FF},
                                         TCopyCase{"OneByte", 0xDFE0, 0xDFE0, 0xE000, 0xDFE0, 0xDFE0},
                                         TCopyCase{"PastImageEnd", 0xDF00, 0xDFFB, 0xDFFC, 0xDF00, 0xDFE0},
                                         TCopyCase{"PastBufferEnd", 0x10, 0x2000, 0x100, 0x10, 0xFF},
                                         TCopyCase{"PastBoth", 0, 0xFFFF, 0xE000, 0, 0xDFE0},
                                         TCopyCase{"StartsPastImageEnd", 0xDFE1, 0xDFFF, 0xE000, None, 0},
                                         TCopyCase{"StartsPastBufferEnd", 0x100, 0x200, 0x100, None, 0},
                                         TCopyCase{"Reversed", 0x200, 0x100, 0x300, None, 0},
                                         TCopyCase{"EmptyBuffer", 0, 10, 0, None, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// How both paths take the flash images: positions 0..CodeEnd set to 0xFF, then the image copied
// over them (the boot-loader path up to CodeEnd, the service path up to CodeEnd - 1).
struct TCodeCopyCase {
  const char* Name;
  const TPayload& (*Image)();
  TSectionMap (*Map)();
  int Addend;
  std::size_t CodeEnd;
  std::size_t LastCopied;  // CodeEnd on the boot-loader path, CodeEnd - 1 on the service path
  std::size_t LastImageByte;
};

class CodeRegionBuffer : public testing::TestWithParam<TCodeCopyCase> {};

TEST_P(CodeRegionBuffer, ImageBytesThenFillThenZeros) {
  const TCodeCopyCase& c = GetParam();
  const TPayload& image = c.Image();
  const auto codeEnd = static_cast<std::size_t>(MapCodeEnd(c.Map(), c.Addend));
  ASSERT_EQ(codeEnd, c.CodeEnd);
  std::vector<uint8_t> buffer(0xE000, 0x00);
  std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(codeEnd) + 1, 0xFF);
  CopyImageRange(image, 0, c.LastCopied, buffer);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    const uint8_t expected = i <= c.LastImageByte ? image.Data[i] : i <= codeEnd ? 0xFF : 0x00;
    ASSERT_EQ(buffer[i], expected) << "index " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, CodeRegionBuffer,
    testing::Values(
        // The small image ends at 0xDFE0: 0xDFE1..0xDFFB stay 0xFF.
        TCodeCopyCase{"Small", FlashImageSmall, SectionMapSmall, 1, 0xDFFB, 0xDFFB, 0xDFE0},
        // The large image's byte at CodeEnd 0xDFFE is taken (the first zero of its gap).
        TCodeCopyCase{"Large", FlashImageLarge, SectionMapLarge, 1, 0xDFFE, 0xDFFE, 0xDFFE},
        // Service: image up to 0xD3C3, 0xFF at CodeEnd 0xD3C4, zeros after.
        TCodeCopyCase{"Service", ServiceFlashImage, SectionMapService, 2, 0xD3C4, 0xD3C3, 0xD3C3}),
    [](const auto& info) { return std::string(info.param.Name); });

// Properties of the stand-in payloads (data/README.md), not of the maker's files: every data
// byte lies in 0x01..0xFE and differs from its neighbour, so padding and misplaced bytes show.
TEST(StandInPayloads, DataBytesAreNeitherPaddingNorRepeated) {
  const std::vector<std::span<const uint8_t>> data = {
      KernelCode().Used(),        FlashImageSmall().Used(),
      FlashImageLarge().Used(),   FlashImageLargeOverlay().Used(),
      ConstantsSmall().Used(),    ConstantsLarge().Used(),
      ServiceCoreBlock().Used(),  ServiceLoader().Used(),
      ServiceFlashImage().Used(), ServiceFlashOverlay().Used(),
      ServiceConstants().Used()};
  for (std::size_t p = 0; p < data.size(); ++p) {
    const std::span<const uint8_t> bytes = data[p];
    EXPECT_TRUE(std::none_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0x00 || b == 0xFF; }))
        << "payload " << p;
    EXPECT_EQ(std::adjacent_find(bytes.begin(), bytes.end()), bytes.end()) << "payload " << p;
  }
}

}  // namespace
