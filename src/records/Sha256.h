#pragma once
// SHA-256 (FIPS 180-4) of byte strings, for the digests of the payloads in an upgrade record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class TSha256 {
 public:
  TSha256();
  void Add(std::span<const uint8_t> bytes);
  void Add(std::string_view text);
  // The digest of everything added; the object is spent afterwards.
  std::array<uint8_t, 32> Finish();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> m_state{};
  std::array<uint8_t, 64> m_buffer{};
  std::size_t m_buffered = 0;
  uint64_t m_length = 0;  // bytes added
};

// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const uint8_t> bytes);
std::string Sha256Hex(std::string_view text);
std::string HexText(std::span<const uint8_t> bytes);
