#pragma once
// Parts of the POSIX back end that the tests and the port diagnostics look at directly: the
// decoder of the line discipline's error marks, what the last open found out about the adapter's
// receive latency, and the open of a device already resolved.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "serial/RunDevices.h"

// The port runs with PARMRK and INPCK: the line discipline passes a character received with a
// parity or framing error as 0xFF 0x00 c, and a real 0xFF as 0xFF 0xFF (breaks are ignored with
// IGNBRK and never reach it). TMarkDecoder undoes the marking: c goes on as it was received and
// counts as a line error, 0xFF 0xFF becomes one 0xFF. While zeros with errors are dropped
// (SetDropZeros, for the wait for the boot loader's link answer), a marked 0x00 counts but does not
// go on: an all-zero character with an error is what a break looks like on adapters that do not
// report breaks as such, and must not pass for that answer. A mark split across two reads waits
// for its remaining bytes, so a receive count never includes half a mark.
class TMarkDecoder {
 public:
  // Decodes raw bytes from the line discipline, appending the received bytes to out.
  void Feed(const uint8_t* raw, std::size_t count, std::deque<uint8_t>& out);
  // Whether a marked 0x00 is dropped from now on (off at first).
  void SetDropZeros(bool drop) { m_dropZeros = drop; }
  // Characters received with an error so far.
  uint32_t LineErrors() const { return m_lineErrors; }
  // Bytes of an incomplete mark held back (0, 1 or 2).
  std::size_t Pending() const { return m_pending; }

 private:
  std::size_t m_pending = 0;  // 1: 0xFF seen; 2: 0xFF 0x00 seen
  uint32_t m_lineErrors = 0;
  bool m_dropZeros = false;
};

// The receive latency of the port opened last, as its open left it.
struct TAdapterLatency {
  std::string Device;               // the device path opened
  bool LowLatencyAsked = false;     // the driver took the ASYNC_LOW_LATENCY request
  bool LowLatencyReadBack = false;  // and reports the flag set afterwards
  // The driver's latency timer in sysfs (ftdi_sio: latency_timer), or empty when it keeps none.
  std::string LatencyTimerPath;
  int LatencyTimerMs = -1;  // its value after open; -1 when there is none or it is unreadable
  // The timer stays above 1 ms and could not be set to 1: received bytes reach the tool up to
  // LatencyTimerMs late. A udev rule that sets it when the adapter appears cures this.
  bool LatencyTimerTooHigh = false;
};

// What the last successful open of a port through the system's serial platform found.
TAdapterLatency LastAdapterLatency();

// The second half of the system platform's Open("COMn:"): opening the device that
// ResolveComDevice(n) gave, checked against it on the descriptor (RunDevices.h). Open is
// OpenResolvedComDevice(n, ResolveComDevice(n)); a handle >= 0, or -1 with LastOpenError set.
int32_t OpenResolvedComDevice(int32_t portNumber, const TComDevice& resolved);
