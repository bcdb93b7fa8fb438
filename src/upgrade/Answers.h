#pragma once
// Judging the one-byte answers of the boot loader, the kernel and the UZE7 loader, apart from the
// line. An answer is what CommReadChar gave: empty when nothing came in time, else the byte. Only
// a single byte of the awaited value passes: 0x00 for a link probe, 0xAA for the erase and after
// the kernel's last byte, the byte just sent for a kernel byte, the 8-bit sum of what was sent for
// a flash block, the UZE7 loader (its 1,326 bytes) and a UZE7 flash frame, 0x01 for the end frame.

#include <cstdint>
#include <span>
#include <string_view>

bool JudgeLinkAnswer(std::string_view answer);
bool JudgeEraseAnswer(std::string_view answer);
bool JudgeKernelEcho(std::string_view answer, uint8_t sent);
bool JudgeKernelAccept(std::string_view answer);
bool JudgeFlashBlockAnswer(std::string_view answer, std::span<const uint8_t> block);
bool JudgeLoaderAnswer(std::string_view answer, std::span<const uint8_t> loader);
bool JudgeFlashFrameAnswer(std::string_view answer, std::span<const uint8_t> frame);
bool JudgeEndFrameAnswer(std::string_view answer);
