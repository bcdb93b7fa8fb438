#pragma once
// What the fuzz targets share: a check that stops the run with a report when a judge and the
// target's own reckoning disagree, and the input split into parts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

// Like assert, but never compiled out: libFuzzer records the input that made it fail.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

// Takes the input apart from the front.
class TFuzzInput {
 public:
  TFuzzInput(const uint8_t* data, std::size_t size) : m_rest(data, size) {}

  // One byte, 0 once the input is used up.
  uint8_t Byte() {
    if (m_rest.empty()) return 0;
    const uint8_t byte = m_rest.front();
    m_rest = m_rest.subspan(1);
    return byte;
  }
  // Up to count bytes.
  std::span<const uint8_t> Bytes(std::size_t count) {
    const auto taken = m_rest.first(count < m_rest.size() ? count : m_rest.size());
    m_rest = m_rest.subspan(taken.size());
    return taken;
  }
  // Everything not taken yet.
  std::span<const uint8_t> Rest() const { return m_rest; }

 private:
  std::span<const uint8_t> m_rest;
};

inline uint8_t ByteSum(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(sum);
}
