#include "firmware/Payloads.h"

#include <algorithm>

#include "firmware/EECONST.h"
#include "firmware/PayloadData.h"

namespace {

// A plain block: used whole.
template <std::size_t N>
constexpr TPayload Block(const unsigned char (&data)[N]) {
  return {data, N, 0, N - 1};
}

// An image and the index range first..last that a path uses.
template <std::size_t N>
constexpr TPayload Image(const unsigned char (&data)[N], std::size_t first, std::size_t last) {
  return {data, N, first, last};
}

constexpr TPayload Kernel = Image(KernelCodeData, 0xF780, 0xFA47);
constexpr TPayload FlashSmall = Image(FlashImageSmallData, 0x0000, 0xDFE0);
constexpr TPayload FlashLarge = Image(FlashImageLargeData, 0x0000, 0xDFFD);
constexpr TPayload FlashLargeOverlay = Image(FlashImageLargeData, 0xFC04, 0x11317);
constexpr TPayload ConstSmall = Block(ConstantsSmallData);
constexpr TPayload ConstLarge = Block(ConstantsLargeData);
constexpr TPayload CoreBlock = Image(ServiceCoreBlockData, 0xF780, 0xF821);
constexpr TPayload Loader = Image(ServiceLoaderData, 0xE800, 0xED2D);
constexpr TPayload ServiceFlash = Image(ServiceFlashImageData, 0x0000, 0xD3C2);
constexpr TPayload ServiceFlashOverlayRegion = Image(ServiceFlashImageData, 0xE800, 0xEDBD);
constexpr TPayload ServiceConst = Block(ServiceConstantsData);

// Every range lies inside its image.
static_assert(Kernel.Last < Kernel.Length && Kernel.Last - Kernel.First + 1 == 712);
static_assert(FlashSmall.Last == FlashSmall.Length - 1);
static_assert(FlashLarge.Last < FlashLargeOverlay.First);
static_assert(FlashLargeOverlay.Last == FlashLargeOverlay.Length - 1);
static_assert(FlashLargeOverlay.Last - FlashLargeOverlay.First + 1 == 5908);
static_assert(CoreBlock.Last == CoreBlock.Length - 1 && CoreBlock.Last - CoreBlock.First + 1 == 162);
static_assert(Loader.Last == Loader.Length - 1 && Loader.Last - Loader.First + 1 == 1326);
static_assert(ServiceFlash.Last < ServiceFlashOverlayRegion.First);
static_assert(ServiceFlashOverlayRegion.Last == ServiceFlashOverlayRegion.Length - 1);
static_assert(ServiceFlashOverlayRegion.Last - ServiceFlashOverlayRegion.First + 1 == 1470);

}  // namespace

const TPayload& KernelCode() {
  return Kernel;
}
const TPayload& FlashImageSmall() {
  return FlashSmall;
}
const TPayload& FlashImageLarge() {
  return FlashLarge;
}
const TPayload& FlashImageLargeOverlay() {
  return FlashLargeOverlay;
}
const TPayload& ConstantsSmall() {
  return ConstSmall;
}
const TPayload& ConstantsLarge() {
  return ConstLarge;
}
const TPayload& ServiceCoreBlock() {
  return CoreBlock;
}
const TPayload& ServiceLoader() {
  return Loader;
}
const TPayload& ServiceFlashImage() {
  return ServiceFlash;
}
const TPayload& ServiceFlashOverlay() {
  return ServiceFlashOverlayRegion;
}
const TPayload& ServiceConstants() {
  return ServiceConst;
}

void CopyImageRange(const TPayload& image, std::size_t first, std::size_t last, std::span<uint8_t> buffer) {
  if (image.Length == 0 || buffer.empty()) return;
  last = std::min({last, image.Length - 1, buffer.size() - 1});
  if (first > last) return;
  std::copy(image.Data + first, image.Data + last + 1, buffer.begin() + static_cast<std::ptrdiff_t>(first));
}
