#pragma once
// The one checksum of the panel's protocols: the plain 8-bit sum, modulo 256, of the bytes
// concerned. Service frames carry it after their header and their data; the boot loader answers a
// flash block with it, the UZE7 loader its loader frame and every flash frame.

#include <cstdint>
#include <span>

constexpr uint8_t ByteSum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t byte : bytes) sum = static_cast<uint8_t>(sum + byte);
  return sum;
}
