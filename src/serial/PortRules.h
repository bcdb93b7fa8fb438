#pragma once
// Decisions of the serial back ends that do not depend on the system they run on, kept apart from
// the system calls so that the tests run them on every system: how the Win32 back end judges the
// bytes received between two status queries.

#include <cstdint>
#include <vector>

// ClearCommError's receive error flags, as the communications API defines them.
inline constexpr uint32_t CommErrorRxParity = 0x0004;  // CE_RXPARITY
inline constexpr uint32_t CommErrorFrame = 0x0008;     // CE_FRAME
inline constexpr uint32_t CommErrorBreak = 0x0010;     // CE_BREAK

// Windows tells of receive errors only as flags that each status query collects and clears, never
// which byte had one. The bytes received between two queries (those read by a wait in between and
// those the second query counts) are therefore judged together by the second query's flags: while
// zeros with errors are dropped (TSerialPlatform::DropZerosWithErrors), a batch whose query
// reported a parity or framing error or a break loses its 0x00 bytes. That may drop a good 0x00
// that arrived beside a bad byte, never pass a bad one; the link stage then simply probes again.
// Otherwise every byte stays as received. Overruns (CE_OVERRUN, CE_RXOVER) lose bytes but damage
// none, so they do not count.
void JudgeReceivedBatch(std::vector<uint8_t>& batch, uint32_t errors, bool dropZeros);
