// The failure texts of the port record: every entry of both tables, the fallbacks, and the
// trailing blank that every transfer text carries.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "serial/SComm.h"

namespace {

TEST(OpenErrorTextTest, GivesTheTextOfEveryCode) {
  struct TCase {
    int32_t Code;
    const char* Text;
  };
  const TCase cases[] = {
      {-1, "Device identifier is invalid or unsupported"},
      {-2, "Device is already open."},
      {-3, "Device is not open."},
      {-4, "Cannot allocate queues."},
      {-5, "Default parameters are in error."},
      {-10, "Hardware not available (locked by another device)."},
      {-11, "Specified byte size is invalid."},
      {-12, "Device baud rate is unsupported."},
      // Codes without a text of their own: "Open error " and the code read as unsigned 32-bit.
      {-7, "Open error 4294967289"},
      {-6, "Open error 4294967290"},
      {-13, "Open error 4294967283"},
      {0, "Open error 0"},
      {5, "Open error 5"},
      {std::numeric_limits<int32_t>::min(), "Open error 2147483648"},
      {std::numeric_limits<int32_t>::max(), "Open error 2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(OpenErrorText(c.Code), c.Text);
  }
}

TEST(CommErrorTextTest, GivesTheTextOfEveryCode) {
  struct TCase {
    uint16_t Code;
    const char* Text;
  };
  const TCase cases[] = {
      {0x0001, "Receive Queue overflow "},
      {0x0002, "Receive Overrun Error "},
      {0x0004, "Receive Parity Error "},
      {0x0008, "Receive Framing error "},
      {0x0010, "Break Detected "},
      {0x0100, "TX Queue is full "},
      {0x0200, "LPTx Timeout "},
      {0x0400, "LPTx I/O Error "},
      {0x0800, "LPTx Device not selected "},
      {0x1000, "LPTx Out-Of-Paper "},
      {0x8000, "Requested mode unsupported "},
      // Anything else, combinations of the flags included: "General error " and the code.
      {3, "General error 3"},
      {0, "General error 0"},
      {0x0020, "General error 32"},
      {0x0101, "General error 257"},
      {0xFFFF, "General error 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(CommErrorText(c.Code), c.Text);
  }
}

}  // namespace
