#pragma once
// Decisions of the serial back ends that do not depend on the system they run on, kept apart from
// the system calls so that the tests run them on every system: how the Win32 back end judges the
// bytes received between two status queries, and how both back ends wait for their output to leave.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "serial/Clock.h"
#include "serial/Platform.h"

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

// The output side of an open port, as a drain sees it.
class TOutputQueue {
 public:
  virtual ~TOutputQueue() = default;
  // Bytes written and not sent yet (TIOCOUTQ, cbOutQue); nullopt when the system does not tell.
  virtual std::optional<std::size_t> Queued() = 0;
  // The system's own wait for what its driver and UART still hold (tcdrain, FlushFileBuffers),
  // called once the queue reads empty; false when refused.
  virtual bool SystemDrain() = 0;
  // Throws away whatever is still queued (tcflush, PurgeComm).
  virtual void Discard() = 0;
};

// What a stop waits beyond the wire time: a USB adapter's late start and its latency, so that a
// request that is going out is not cut at its end.
inline constexpr double DrainStopGraceSeconds = 0.25;
// The bounds of the interval between two looks at the queue: about the time the queued bytes need,
// never less than a millisecond (no spin) nor more than a tenth of a second (a stop is seen soon).
inline constexpr double DrainShortestLook = 0.001;
inline constexpr double DrainLongestLook = 0.1;

// The drain of both back ends (TSerialPlatform::Drain): looks at the queue, sleeping on clock
// between looks (charSeconds: one character's time on the line), until it reads empty; then the
// system's own drain, and one more look, since a system drain may return with bytes still queued
// (then the watch goes on). A queue that the system cannot report is left to the system's drain.
// Discards output only when the queue has not moved for limits.StallSeconds (Stalled) or when
// limits.Stop says so once the wire time and DrainStopGraceSeconds have passed (Stopped).
TDrainEnd DrainOutput(TOutputQueue& output, const TDrainLimits& limits, double charSeconds, TClock& clock);
