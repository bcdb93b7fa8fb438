#pragma once
// SComm: the serial port record TComm and its operations, and the time helpers that give every
// layer above its pauses and time-outs.

#include <cstdint>
#include <string>

#include "serial/Clock.h"
#include "serial/Platform.h"

// Flags word written into every Dcb: binary mode, parity checking, TX continues after XOFF;
// no handshake, DTR and RTS control disabled, no XON/XOFF, no replacement, no abort on error.
inline constexpr uint32_t CommDcbFlags = 0x83;
// Queues requested from the system on open, whatever the record holds.
inline constexpr uint32_t CommQueueSize = 30000;

struct TComm {
  int32_t PortNumber = 0;   // COM port number n; the device opened is "COM" n ":"
  int32_t Handle = -1;      // open device; negative when closed
  uint8_t BaudIndex = 0;    // baud-rate table
  uint8_t ParityIndex = 0;  // parity table
  uint8_t ByteSizeIndex = 0;
  uint8_t StopBitsIndex = 0;
  uint8_t FlowIndex = 0;      // stored only
  uint16_t InQueueSize = 0;   // stored only
  uint16_t OutQueueSize = 0;  // stored only
  TDcb Dcb;
  std::string ErrorText;                // last failure; cleared by CommOpen
  TSerialPlatform* Platform = nullptr;  // nullptr: the system's serial ports
};

// The platform under a record: its own, or the system's serial ports when it has none.
TSerialPlatform& CommPlatform(const TComm& comm);

bool CommOpen(TComm& comm);
void CommClose(TComm& comm);
int32_t CommInQueue(TComm& comm);
// Returns when the bytes have left the line: the port has drained them and their wire time has
// passed since the write began (a pseudo-terminal drains at once). The reply windows of the layers
// above start when it returns, that is at the end of the request on the wire. A drain whose output
// queue has not moved for twice the wire time and a second gives up (and discards the rest), so a
// dead adapter cannot hang a write; a queue that moves is waited for.
void CommWrite(TComm& comm, const uint8_t* bytes, uint16_t count);
void CommRead(TComm& comm, uint8_t* buffer, uint16_t count);
void CommPurge(TComm& comm);
// The next received byte as a one-character text, or "" when none came within timeout seconds.
std::string CommReadChar(TComm& comm, double timeout);
// Blocks until more than knownCount bytes are waiting or timeout seconds have passed; true when
// more are waiting. The frames' reply windows wait with it instead of spinning on CommInQueue.
bool CommWaitInput(TComm& comm, int32_t knownCount, double timeout);
// While drop is set, a 0x00 received with a line error is dropped rather than passed on (see
// TSerialPlatform::DropZerosWithErrors): for the wait for an answer of 0x00 that a break must not
// fake. Nothing happens on a closed record.
void CommDropZerosWithErrors(TComm& comm, bool drop);
void ApplyCommSettings(TComm& comm);
// Seconds that count characters take on a line with dcb's settings: a start bit, the data bits, a
// parity bit unless there is no parity, and the stop bits. 0 when the rate is unknown (0).
double WireSeconds(const TDcb& dcb, std::size_t count);

std::string OpenErrorText(int32_t code);
std::string CommErrorText(uint16_t code);
