// The back ends' decisions that do not depend on the system (serial/PortRules.h), run on Linux and,
// in the Windows test program, under Wine, whose ports report no receive errors and whose drain
// cannot be made to stall: what the Win32 back end does with the bytes received between two
// status queries.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "serial/PortRules.h"

namespace {

using TBytes = std::vector<uint8_t>;

// CE_OVERRUN and CE_RXOVER: bytes lost, none damaged.
constexpr uint32_t Overrun = 0x0002;
constexpr uint32_t QueueOverflow = 0x0001;

TEST(ReceivedBatch, ZerosGoOnlyWhenTheirQueryReportedDamageWhileZerosWithErrorsAreDropped) {
  struct TCase {
    const char* What;
    TBytes Batch;
    uint32_t Errors;
    TBytes Passed;    // zeros with errors passed on (everywhere but the link answer)
    TBytes Dropping;  // while the link answer is awaited
  };
  const TCase cases[] = {
      {"no error", {0x00, 0x41, 0x00}, 0, {0x00, 0x41, 0x00}, {0x00, 0x41, 0x00}},
      {"a framing error (a break on some adapters)", {0x00}, CommErrorFrame, {0x00}, {}},
      {"a break", {0x00}, CommErrorBreak, {0x00}, {}},
      {"a parity error", {0x00}, CommErrorRxParity, {0x00}, {}},
      {"a damaged batch keeps its other bytes",
       {0x55, 0x00, 0xAA, 0x00},
       CommErrorFrame,
       {0x55, 0x00, 0xAA, 0x00},
       {0x55, 0xAA}},
      {"an overrun damages no byte", {0x00}, Overrun | QueueOverflow, {0x00}, {0x00}},
      {"a damaged batch without zeros",
       {0x41, 0xFF},
       CommErrorRxParity | CommErrorBreak,
       {0x41, 0xFF},
       {0x41, 0xFF}},
      {"nothing received", {}, CommErrorBreak, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TBytes passed = c.Batch;
    JudgeReceivedBatch(passed, c.Errors, false);
    EXPECT_EQ(passed, c.Passed);
    TBytes dropping = c.Batch;
    JudgeReceivedBatch(dropping, c.Errors, true);
    EXPECT_EQ(dropping, c.Dropping);
  }
}

}  // namespace
