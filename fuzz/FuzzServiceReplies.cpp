// Fuzz target: the judges of the service frames' replies on arbitrary bytes from the line.
//
// Input: one byte choosing the frame, the frame's own bytes (a read's count, a command's code and
// argument), then the reply as it came off the line, of any length. Each judge must take exactly
// the awaited length and nothing else, check what that frame checks, and write the destination of
// a read only when it accepts the reply, never beyond its count. Every verdict is held against the
// target's own reckoning.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "protocol/SERPROG.h"

namespace {

constexpr std::size_t Header = 6;

void ReadReply(TFuzzInput& input) {
  const uint16_t count = input.Byte() % 66;  // 0 and 65 are not counts a read may have
  const auto reply = input.Rest();
  // Exactly count bytes of destination, so that a write past them is caught.
  std::vector<uint8_t> destination(count, 0xA5);
  const bool accepted = JudgeReadReply(reply, count, destination.data());

  const bool expected = count >= 1 && count <= 64 && reply.size() == Header + count + 1 &&
                        ByteSum(reply.subspan(Header, count)) == reply[Header + count];
  FUZZ_CHECK(accepted == expected);
  if (accepted) {
    FUZZ_CHECK(std::equal(destination.begin(), destination.end(), reply.begin() + Header));
  } else {
    FUZZ_CHECK(std::all_of(destination.begin(), destination.end(), [](uint8_t b) { return b == 0xA5; }));
  }
}

void WriteReply(TFuzzInput& input) {
  const auto reply = input.Rest();
  FUZZ_CHECK(JudgeWriteReply(reply) == (reply.size() == Header));  // contents never looked at
}

void CommandEcho(TFuzzInput& input) {
  const uint8_t code = input.Byte();
  const uint16_t argument = static_cast<uint16_t>(input.Byte() | input.Byte() << 8);
  const auto reply = input.Rest();

  const std::array<uint8_t, 6> request = CommandFrame(code, argument);
  const uint8_t low = static_cast<uint8_t>(argument & 0xFF);
  FUZZ_CHECK(request == (std::array<uint8_t, 6>{code, low, 0, 0, 0, static_cast<uint8_t>(code + low)}));
  const bool echoed =
      reply.size() == request.size() && std::equal(reply.begin(), reply.end(), request.begin());
  FUZZ_CHECK(JudgeCommandEcho(reply, code, argument) == echoed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  TFuzzInput input(data, size);
  switch (input.Byte() % 3) {
    case 0:
      ReadReply(input);
      break;
    case 1:
      WriteReply(input);
      break;
    default:
      CommandEcho(input);
      break;
  }
  return 0;
}
