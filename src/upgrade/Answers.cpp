/*
 * Compares each answer with the one byte its step awaits: a fixed value, the echoed byte or the
 * sum of the data sent. Every judge goes through IsSingleByte, so an empty or longer answer fails.
 */
#include "upgrade/Answers.h"

#include "protocol/ByteSum.h"

namespace {

constexpr uint8_t LinkAnswer = 0x00;
constexpr uint8_t LoaderAccept = 0xAA;  // erase done; kernel accepted
constexpr uint8_t EndFrameAnswer = 0x01;

// The cast matters where char is signed: 0xAA would otherwise compare as -86 and not equal 170.
bool IsSingleByte(std::string_view answer, uint8_t expected) {
  return answer.size() == 1 && static_cast<uint8_t>(answer[0]) == expected;
}

}  // namespace

bool JudgeLinkAnswer(std::string_view answer) {
  return IsSingleByte(answer, LinkAnswer);
}

bool JudgeEraseAnswer(std::string_view answer) {
  return IsSingleByte(answer, LoaderAccept);
}

bool JudgeKernelEcho(std::string_view answer, uint8_t sent) {
  return IsSingleByte(answer, sent);
}

bool JudgeKernelAccept(std::string_view answer) {
  return IsSingleByte(answer, LoaderAccept);
}

// The sum keeps 8 bits: a block of 0xFF and 0x02 awaits 0x01.
bool JudgeFlashBlockAnswer(std::string_view answer, std::span<const uint8_t> block) {
  return IsSingleByte(answer, ByteSum(block));
}

bool JudgeLoaderAnswer(std::string_view answer, std::span<const uint8_t> loader) {
  return IsSingleByte(answer, ByteSum(loader));
}

bool JudgeFlashFrameAnswer(std::string_view answer, std::span<const uint8_t> frame) {
  return IsSingleByte(answer, ByteSum(frame));
}

bool JudgeEndFrameAnswer(std::string_view answer) {
  return IsSingleByte(answer, EndFrameAnswer);
}
