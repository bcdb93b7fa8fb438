#pragma once
// The pauses, reply windows and polls of the upgrade procedures, in one place. Reply windows are
// in seconds (what CommReadChar waits for a byte); pauses in seconds (WaitSeconds) or milliseconds
// (SleepMs), as the procedures take them.

#include <cstdint>

// --- Boot-loader path.
// After the identification's close command, before the jumper instructions: the port rests closed.
inline constexpr uint32_t JumperStepPauseMs = 1000;
// RTS (and DTR) pulses that reset the panel into its boot loader and release it again.
inline constexpr double ModemPulseSeconds = 0.1;
// Link probes: how many 0x00 are sent, and how long each waits for its 0x00.
inline constexpr int LinkAttempts = 31;
inline constexpr double LinkAnswerSeconds = 0.05;
// The flash erase's 0xAA.
inline constexpr double EraseAnswerSeconds = 1.0;
// Each kernel byte's echo, and the 0xAA after its last byte.
inline constexpr double KernelAnswerSeconds = 0.1;
// Before the port is reopened at 38,400 baud for the flash image (after the kernel's last answer).
inline constexpr double BeforeFastPortSeconds = 0.1;
// Each 128-byte flash block's sum.
inline constexpr double FlashBlockAnswerSeconds = 0.5;
// After the released panel's port is closed, before the PRG jumper prompt.
inline constexpr double AfterReleaseSeconds = 1.0;

// --- Service-mode sequence.
// Around the core block: before it, after it, and after its start byte.
inline constexpr double BeforeCoreSeconds = 0.2;
inline constexpr double AfterCoreSeconds = 0.5;
inline constexpr double AfterCoreStartSeconds = 0.5;
// The loader frame's sum, and the loader's start-up once it has answered.
inline constexpr double LoaderAnswerSeconds = 1.5;
inline constexpr uint32_t LoaderStartMs = 5000;
// Each 130-byte flash frame's sum, and the end frame's 0x01.
inline constexpr double FlashFrameAnswerSeconds = 0.5;
inline constexpr double EndFrameAnswerSeconds = 0.5;
// The panel's restart after the end frame, with the port closed.
inline constexpr uint32_t ServiceRestartMs = 4000;
// Between the constants and the EEPROM code.
inline constexpr uint32_t AfterServiceConstantsMs = 1000;

// --- Both paths.
// "Factory defaults..." shown before the factory-default byte is written.
inline constexpr uint32_t FactoryDefaultsPauseMs = 2000;
