// Fuzz target: the judges of the one-byte answers of the boot loader, the kernel and the UZE7
// loader on arbitrary bytes from the line.
//
// Input: one byte choosing the exchange; for the exchanges answered by a sum, two bytes of length
// and that many bytes of the block, frame or loader sent; for a kernel byte, the byte sent; then
// the answer as it came off the line, of any length (the serial layer hands over at most one
// byte, but a judge must not rely on it). Only a single byte of the awaited value may pass.

#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "upgrade/Answers.h"

namespace {

bool IsSingle(std::string_view answer, uint8_t expected) {
  return answer.size() == 1 && static_cast<uint8_t>(answer[0]) == expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  TFuzzInput input(data, size);
  const uint8_t exchange = input.Byte() % 8;

  uint8_t sent = 0;
  std::span<const uint8_t> block;
  if (exchange == 2) {
    sent = input.Byte();
  } else if (exchange >= 4 && exchange <= 6) {
    const std::size_t length = static_cast<std::size_t>(input.Byte() | input.Byte() << 8);
    block = input.Bytes(length);
  }
  const auto rest = input.Rest();
  const std::string_view answer(reinterpret_cast<const char*>(rest.data()), rest.size());

  switch (exchange) {
    case 0:
      FUZZ_CHECK(JudgeLinkAnswer(answer) == IsSingle(answer, 0x00));
      break;
    case 1:
      FUZZ_CHECK(JudgeEraseAnswer(answer) == IsSingle(answer, 0xAA));
      break;
    case 2:
      FUZZ_CHECK(JudgeKernelEcho(answer, sent) == IsSingle(answer, sent));
      break;
    case 3:
      FUZZ_CHECK(JudgeKernelAccept(answer) == IsSingle(answer, 0xAA));
      break;
    case 4:
      FUZZ_CHECK(JudgeFlashBlockAnswer(answer, block) == IsSingle(answer, ByteSum(block)));
      break;
    case 5:
      FUZZ_CHECK(JudgeLoaderAnswer(answer, block) == IsSingle(answer, ByteSum(block)));
      break;
    case 6:
      FUZZ_CHECK(JudgeFlashFrameAnswer(answer, block) == IsSingle(answer, ByteSum(block)));
      break;
    default:
      FUZZ_CHECK(JudgeEndFrameAnswer(answer) == IsSingle(answer, 0x01));
      break;
  }
  return 0;
}
