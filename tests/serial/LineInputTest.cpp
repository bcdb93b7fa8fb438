// Received bytes as the line discipline marks them (PARMRK): the decoder that turns the marks back
// into the bytes received, and a service read whose reply holds 0xFF bytes, through the real POSIX
// back end and a pseudo-terminal (whose line discipline doubles every 0xFF), against the
// simulated panel.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "PanelSim.h"
#include "ScopedEnv.h"
#include "SerialTestUtil.h"
#include "protocol/SERPROG.h"
#include "serial/Ports.h"
#include "serial/PosixPlatform.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Every case in both settings: zeros with errors passed on (everywhere but the link answer) and
// dropped (while the boot loader's link answer is awaited). Errors count the same in both.
TEST(MarkDecoderTest, GivesTheBytesReceivedAndCountsTheErrors) {
  struct TCase {
    const char* What;
    std::vector<TBytes> Reads;          // raw reads from the line discipline, in order
    std::vector<TBytes> After;          // the decoded bytes after each read, zeros passed on
    std::vector<TBytes> AfterDropping;  // the same while zeros with errors are dropped; empty: as After
    uint32_t LineErrors;
  };
  const TCase cases[] = {
      {"plain bytes", {{0x00, 0x41, 0xFE}}, {{0x00, 0x41, 0xFE}}, {}, 0},
      {"a real 0xFF, doubled", {{0x10, 0xFF, 0xFF, 0x20}}, {{0x10, 0xFF, 0x20}}, {}, 0},
      {"two real 0xFF", {{0xFF, 0xFF, 0xFF, 0xFF}}, {{0xFF, 0xFF}}, {}, 0},
      {"a real 0xFF before a plain 0x00", {{0xFF, 0xFF, 0x00}}, {{0xFF, 0x00}}, {}, 0},
      {"a parity error on 0x41", {{0x01, 0xFF, 0x00, 0x41, 0x02}}, {{0x01, 0x41, 0x02}}, {}, 1},
      {"an error on 0xFF", {{0xFF, 0x00, 0xFF}}, {{0xFF}}, {}, 1},
      {"a framing error on 0x00 (a break as some adapters show it)",
       {{0x55, 0xFF, 0x00, 0x00, 0xAA}},
       {{0x55, 0x00, 0xAA}},
       {{0x55, 0xAA}},
       1},
      {"plain zeros around a damaged one",
       {{0x00, 0xFF, 0x00, 0x00, 0x00}},
       {{0x00, 0x00, 0x00}},
       {{0x00, 0x00}},
       1},
      {"a mark split after 0xFF", {{0x10, 0xFF}, {0x00, 0x33}}, {{0x10}, {0x10, 0x33}}, {}, 1},
      {"a mark of 0x00 split after 0xFF 0x00", {{0xFF, 0x00}, {0x00}}, {{}, {0x00}}, {{}, {}}, 1},
      {"a doubled 0xFF split", {{0x7E, 0xFF}, {0xFF}}, {{0x7E}, {0x7E, 0xFF}}, {}, 0},
      {"a mark split three ways", {{0xFF}, {0x00}, {0x42}}, {{}, {}, {0x42}}, {}, 1},
      {"0xFF before another byte, which no line discipline sends", {{0xFF, 0x41}}, {{0xFF, 0x41}}, {}, 0},
  };
  for (const bool dropping : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.What) + (dropping ? ", zeros with errors dropped" : ", zeros passed on"));
      const std::vector<TBytes>& expected = dropping && !c.AfterDropping.empty() ? c.AfterDropping : c.After;
      TMarkDecoder decoder;
      decoder.SetDropZeros(dropping);
      std::deque<uint8_t> out;
      for (std::size_t i = 0; i < c.Reads.size(); ++i) {
        decoder.Feed(c.Reads[i].data(), c.Reads[i].size(), out);
        EXPECT_EQ(TBytes(out.begin(), out.end()), expected[i]) << "after read " << i;
      }
      EXPECT_EQ(decoder.LineErrors(), c.LineErrors);
      EXPECT_EQ(decoder.Pending(), 0U);
    }
  }
}

TEST(MarkDecoderTest, HoldsBackAnIncompleteMark) {
  TMarkDecoder decoder;
  std::deque<uint8_t> out;
  const TBytes first = {0x01, 0xFF};
  decoder.Feed(first.data(), first.size(), out);
  EXPECT_EQ(out.size(), 1U);
  EXPECT_EQ(decoder.Pending(), 1U);
  const TBytes second = {0x00};
  decoder.Feed(second.data(), second.size(), out);
  EXPECT_EQ(out.size(), 1U);
  EXPECT_EQ(decoder.Pending(), 2U);
}

// A service read of memory full of 0xFF bytes: the reply is recognised by its exact length, so
// every doubled 0xFF must count as one byte from the moment it is waiting.
TEST(LineInputTest, ReadReplyFullOf0xFFArrivesByteForByte) {
  panelsim::TPanelSim panel;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("uze-ff-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  panel.Publish(dir, 4);
  TScopedEnv portDir("UZE_PORT_DIR", dir.string());
  ResetPanelComm();
  ASSERT_TRUE(OpenServicePort(4));

  const TBytes data = {0xFF, 0xFF, 0x00, 0xFF, 0x12, 0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(WriteMem(data.data(), 0x0200, static_cast<uint16_t>(data.size())));
  EXPECT_EQ(panel.ReadMemory(0x0200, data.size()), data);
  TBytes back(data.size());
  EXPECT_TRUE(ReadMem(back.data(), 0x0200, static_cast<uint16_t>(back.size())));
  EXPECT_EQ(back, data);
  EXPECT_EQ(CommPlatform(PanelComm).LineErrors(PanelComm.Handle), 0U);

  ClosePort();
  panel.Stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
