#pragma once
// SERPROG: the panel's service frames (memory write, memory read, command), block writes of any
// length and the polling of a panel that restarts. Everything acts on ActiveComm.

#include <cstdint>

#include "protocol/Gauge.h"

inline constexpr uint8_t FrameWrite = 0x0F;
inline constexpr uint8_t FrameRead = 0xF0;
inline constexpr double FramePause = 0.1;        // seconds before every frame
inline constexpr double FrameReplyWindow = 0.3;  // seconds for the exact-length reply

bool WriteMem(const uint8_t* data, uint16_t address, uint16_t count);
// Destination is written only on success.
bool ReadMem(uint8_t* destination, uint16_t address, uint16_t count);
bool SendCommand(uint8_t code, uint16_t argument);

// Writes count bytes as 64-byte frames and a final shorter one; gauge may be nullptr.
bool WriteMemBlocks(uint16_t count, const uint8_t* data, uint16_t address, TGauge* gauge);
// Polls a restarting panel with reads of count bytes at address; true when one was answered.
bool WaitPanelReady(uint16_t address, uint16_t count);
