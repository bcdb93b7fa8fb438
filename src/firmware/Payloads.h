#pragma once
// The payloads that the tool carries: constant data generated at build time from
// firmware/data/*.bin. Images are indexed by panel address; plain blocks from 0.

#include <cstddef>
#include <cstdint>
#include <span>

struct TPayload {
  const uint8_t* Data = nullptr;
  std::size_t Length = 0;
  std::size_t First = 0;  // first index of the block or region that a path uses
  std::size_t Last = 0;   // last index of it, inclusive

  std::span<const uint8_t> Bytes() const { return {Data, Length}; }
  // The block or region that a path uses: indices First..Last.
  std::span<const uint8_t> Used() const { return {Data + First, Last - First + 1}; }
};

const TPayload& KernelCode();              // block 0xF780..0xFA47 (712 bytes)
const TPayload& FlashImageSmall();         // code 0x0000..0xDFE0 (the whole image)
const TPayload& FlashImageLarge();         // code region 0x0000..0xDFFD
const TPayload& FlashImageLargeOverlay();  // same image, overlay region 0xFC04..0x11317 (5,908 bytes)
const TPayload& ConstantsSmall();          // 539 bytes
const TPayload& ConstantsLarge();          // 1,773 bytes
const TPayload& ServiceCoreBlock();        // block 0xF780..0xF821 (162 bytes)
const TPayload& ServiceLoader();           // block 0xE800..0xED2D (1,326 bytes)
const TPayload& ServiceFlashImage();       // code region 0x0000..0xD3C2
const TPayload& ServiceFlashOverlay();     // same image, overlay region 0xE800..0xEDBD (1,470 bytes)
const TPayload& ServiceConstants();        // 1,031 bytes

// Copies image indices first..last into buffer at the same positions. Never reads past the
// image's end: positions beyond it, and beyond the buffer, are left as they were.
void CopyImageRange(const TPayload& image, std::size_t first, std::size_t last, std::span<uint8_t> buffer);
