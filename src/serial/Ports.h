#pragma once
// The one port record of the system, its three presets and the RS-232 line control.

#include <cstdint>

#include "serial/SComm.h"

extern TComm PanelComm;     // closed at start
extern TComm* ActiveComm;   // set by every preset; empty at start

// 9600 baud, 8 data bits, even parity. Returns true at once when PanelComm is already open.
bool OpenServicePort(int32_t portNumber);
// 19200 baud, 8 data bits, no parity.
bool OpenLinkPort(int32_t portNumber);
// 38400 baud, 8 data bits, even parity.
bool OpenFastPort(int32_t portNumber);
void ClosePort();
void CommEscape(int function);

// Returns PanelComm and ActiveComm to their start state (closing nothing) and sets the platform
// that PanelComm uses (nullptr: the system's serial ports). For program start and tests.
void ResetPanelComm(TSerialPlatform* platform = nullptr);
