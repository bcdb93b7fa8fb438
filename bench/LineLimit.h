#pragma once
// The physical limit of a whole upgrade: the shortest time that any correct implementation of the
// procedures can take against a panel with given erase and restart times. It is worked out here
// from the protocol alone -- frame sizes and counts, payload sizes, line speeds and bits per
// character, the pauses, sleeps and reply windows that the procedures prescribe -- and never from
// a recorded run:
//
// - every byte takes its character time at its line speed: start bit, 8 data bits, the parity bit
//   at 9600 and 38400 baud (even parity), stop bit; no parity at 19200;
// - a request and its answer follow each other: the answer cannot begin before the request's last
//   byte has arrived, and the next request cannot begin before the answer's last byte has;
// - every pause and sleep counts in full: the 0.1 s before each service frame, the busy pauses of
//   0.1, 0.2, 0.5 and 1 s, the sleeps of 1000, 2000, 4000 and 5000 ms, the 1000 ms before and after
//   the polling of a restarting panel, the panel's erase time, its restart and reply delay;
// - an unanswered poll costs its 0.1 s pause, its request on the line, its whole 0.3 s reply window
//   (which starts when the request's last byte has left) and the 500 ms sleep after it;
// - with read-back verification (the programs' --verify), after the last write and before the
//   factory defaults, the memory that the writes filled is read back in frames of up to 64 bytes,
//   each a service frame like the others (its 0.1 s pause, the 6-byte request, the n + 7-byte
//   answer). Memory only: not the bytes that are requests to the panel (0x0001, the programming
//   mode at 0xF00A and 0xF00B, the factory defaults at 0x8000) nor the UZE7 core block; where a
//   later write covers bytes of an earlier one, they are read once, as the later write left them.
//
// Nothing is subtracted: no exchange overlaps another, and no pause is shortened.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "PanelModels.h"

// The bench runs whole upgrades of the panel models of the catalogue (PanelModels.h): UZER2 (boot
// loader, large section map, all eight configuration writes), UZE32 (any other identity: small
// map, constants only), UZET4 (as the large one, with its own option byte), UZE7 (service mode).

// What the simulated panel is told to take for the slow parts of its job.
struct TPanelTimes {
  double EraseSeconds = 0.2;       // boot loader: from the erase command to its 0xAA
  double RestartSeconds = 1.5;     // silence after a reset (PRG removed, or the UZE7 end frame)
  double ReplyDelaySeconds = 0.0;  // before each answer
};

// Bytes on the line at one speed.
struct TLineBytes {
  uint64_t ToPanel = 0;
  uint64_t FromPanel = 0;
  bool operator==(const TLineBytes&) const = default;
};
using TBytesBySpeed = std::map<int, TLineBytes>;  // by baud rate

// What read-back verification adds to a limit.
struct TReadBackLimit {
  int Frames = 0;        // read frames
  uint64_t Bytes = 0;    // bytes read back (the frames' data)
  double Seconds = 0.0;  // the whole stage: its pauses and its bytes on the line
  double WireSeconds = 0.0;
  double WaitSeconds = 0.0;
};

struct TStageLimit {
  std::string Name;
  double Seconds = 0.0;
};

struct TLineLimit {
  double Seconds = 0.0;      // the whole limit
  double WireSeconds = 0.0;  // of which bytes on the line
  double WaitSeconds = 0.0;  // of which pauses, sleeps, reply windows, erase, restart, reply delays
  TBytesBySpeed Bytes;
  std::vector<TStageLimit> Stages;
  int FailedPolls = 0;  // reads of the polling that reach a panel still restarting
  int Nudges = 0;       // (60, 196) commands sent after them
  // Distance between the panel's return and the nearest poll on either side of it. A run whose
  // own delays are smaller than this polls exactly as often as the limit says.
  double RestartMarginSeconds = 0.0;
  bool PanelReturns = true;  // false: the restart outlasts the polling and the run must fail
  TReadBackLimit ReadBack;   // all zero without read-back verification
};

int BitsPerCharacter(int baud);
double CharacterSeconds(int baud);

// verify: the programs read the written memory back before the factory defaults (--verify).
TLineLimit ComputeLineLimit(panelmodels::EModel path, const TPanelTimes& times, bool verify = false);

// The name the bench gives a model on its command line and in its table: the identity prefix the
// tool tells it by, or for the small models the sample's model ("UZER2", "UZE32", "UZET4", "UZE7").
const char* PathName(panelmodels::EModel path);
