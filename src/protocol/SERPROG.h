#pragma once
// SERPROG: the panel's service frames (memory write, memory read, command), block writes of any
// length and the polling of a panel that restarts. Everything acts on ActiveComm.

#include <array>
#include <cstdint>
#include <span>

#include "protocol/Gauge.h"

inline constexpr uint8_t FrameWrite = 0x0F;
inline constexpr uint8_t FrameRead = 0xF0;
inline constexpr double FramePause = 0.1;        // seconds before every frame
inline constexpr double FrameReplyWindow = 0.3;  // seconds for the exact-length reply

// The panel's command 60 (0x3C) and the arguments the tool sends with it.
inline constexpr uint8_t ProgrammingCommand = 0x3C;
// Ends the programming session: the panel leaves its firmware, or comes out of programming mode.
inline constexpr uint16_t EndProgramming = 3;
// Sent while polling a panel that does not answer after its reset; EndProgramming follows its echo.
inline constexpr uint16_t NudgePanel = 196;

bool WriteMem(const uint8_t* data, uint16_t address, uint16_t count);
// Destination is written only on success.
bool ReadMem(uint8_t* destination, uint16_t address, uint16_t count);
bool SendCommand(uint8_t code, uint16_t argument);
// SendCommand(ProgrammingCommand, EndProgramming): true when the panel echoed it.
bool EndProgrammingSession();

// Writes count bytes as 64-byte frames and a final shorter one; gauge may be nullptr.
bool WriteMemBlocks(uint16_t count, const uint8_t* data, uint16_t address, TGauge* gauge);
// Polls a restarting panel with reads of count bytes at address; true when one was answered, its
// bytes then in destination when one is given (count bytes).
bool WaitPanelReady(uint16_t address, uint16_t count, uint8_t* destination = nullptr);

// Judging what came back, apart from the line: each takes the bytes read in answer to one frame.
// A reply is only ever the exact awaited length; anything longer or shorter is refused.
// Memory write: 6 bytes, their contents not examined.
bool JudgeWriteReply(std::span<const uint8_t> reply);
// Memory read of count bytes (1 to 64): count + 7 bytes, the data at offsets 6 to 6 + count - 1
// and their 8-bit sum after them. On success the data go to destination, which is written only
// then.
bool JudgeReadReply(std::span<const uint8_t> reply, uint16_t count, uint8_t* destination);
// Command: the 6 bytes of the request, echoed exactly.
bool JudgeCommandEcho(std::span<const uint8_t> reply, uint8_t code, uint16_t argument);
// The 6 bytes of a command: code, the argument's low byte, three zeros, the sum of the five.
std::array<uint8_t, 6> CommandFrame(uint8_t code, uint16_t argument);
