#include "serial/SComm.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

namespace {

constexpr std::array<uint32_t, 13> BaudRates = {110,   300,   600,   1200,  2400,   4800,  9600,
                                                14400, 19200, 38400, 56000, 115200, 256000};
constexpr std::array<uint8_t, 5> Parities = {0, 1, 2, 3, 4};  // NOPARITY .. SPACEPARITY
constexpr std::array<uint8_t, 5> ByteSizes = {4, 5, 6, 7, 8};
constexpr std::array<uint8_t, 3> StopBits = {0, 1, 2};  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS

const char* const CloseErrorText = "can't close the comm !!";
// Time the output queue may stand still beyond twice the wire time of the bytes written (a USB
// adapter's latency, a slow start of the transmitter) before the port is taken for dead.
constexpr double DrainAllowance = 1.0;

// The decorator over the system's serial ports that SetDefaultSerialPlatform installed, if any.
std::atomic<TSerialPlatform*> InstalledPlatform{nullptr};

// CommRead with its outcome: false when the platform refused the read (ErrorText is then set).
bool ReadBytes(TComm& comm, uint8_t* buffer, std::size_t count) {
  TSerialPlatform& platform = CommPlatform(comm);
  if (platform.Read(comm.Handle, buffer, count)) return true;
  comm.ErrorText = CommErrorText(static_cast<uint16_t>(platform.LastError() & 0xFFFF));
  return false;
}

// Blocks until more than `known` bytes are waiting, or until strictly more than `timeout` seconds
// have passed since `stamp`. The queue is tested before the clock on every pass, so bytes already
// waiting are reported even when the time-out has already run out.
bool WaitForMoreInput(TComm& comm, int32_t known, TStamp stamp, double timeout) {
  for (;;) {
    if (CommInQueue(comm) > known) return true;
    const double elapsed = SecondsSince(stamp);
    // A last look once the time is up: a thread that a busy machine left unscheduled between the
    // look above and the clock's reading must not take an answer that came meanwhile for silence.
    if (elapsed > timeout) return CommInQueue(comm) > known;
    if (comm.Handle < 0) {
      // Nothing can arrive on a closed record: sleep the time-out out.
      WaitSeconds(stamp, timeout);
      continue;
    }
    // Until just past the end: the time-out is strict, and a clock that moves only as far as it is
    // asked to (a test's) must end up beyond it.
    const double remaining = timeout - elapsed + 1e-9;
    if (CommPlatform(comm).WaitForInput(comm.Handle, known, remaining) && CommInQueue(comm) <= known) {
      // The port reports input that the status query does not show (the query fails): re-check
      // at a bounded rate instead of turning the loop into a spin.
      TClock& clock = CurrentClock();
      clock.SleepUntil(clock.Now() + std::min(remaining, 0.001));
    }
  }
}

}  // namespace

TSerialPlatform& DefaultSerialPlatform() {
  TSerialPlatform* installed = InstalledPlatform.load();
  return installed != nullptr ? *installed : SystemSerialPlatform();
}

void SetDefaultSerialPlatform(TSerialPlatform* platform) {
  InstalledPlatform.store(platform);
}

TSerialPlatform& CommPlatform(const TComm& comm) {
  return comm.Platform != nullptr ? *comm.Platform : DefaultSerialPlatform();
}

bool CommOpen(TComm& comm) {
  comm.ErrorText.clear();
  CommClose(comm);
  const std::string name = "COM" + std::to_string(comm.PortNumber) + ":";
  TSerialPlatform& platform = CommPlatform(comm);
  comm.Handle = platform.Open(name);
  if (comm.Handle < 0) {
    comm.ErrorText = OpenErrorText(comm.Handle);
    return false;
  }
  // A port whose settings cannot be read or written stays open with its handle, ErrorText empty.
  if (!platform.GetState(comm.Handle, comm.Dcb)) return false;
  ApplyCommSettings(comm);
  if (!platform.SetState(comm.Handle, comm.Dcb)) return false;
  // The queues of CommQueueSize bytes are the system's own on POSIX: the kernel's tty buffers are
  // larger than anything the panel sends, so there is nothing to request.
  return true;
}

void CommClose(TComm& comm) {
  if (comm.Handle < 0) return;
  if (CommPlatform(comm).Close(comm.Handle)) {
    comm.Handle = -1;
  } else {
    comm.ErrorText = CloseErrorText;
  }
}

int32_t CommInQueue(TComm& comm) {
  if (comm.Handle < 0) return 0;
  int32_t count = 0;
  if (!CommPlatform(comm).InQueue(comm.Handle, count)) return 0;
  return count;
}

void CommWrite(TComm& comm, const uint8_t* bytes, uint16_t count) {
  // Not tested for a closed record: the platform refuses the handle and the error is recorded.
  TSerialPlatform& platform = CommPlatform(comm);
  const TStamp start = TimeStamp();
  if (!platform.Write(comm.Handle, bytes, count)) {
    comm.ErrorText = CommErrorText(static_cast<uint16_t>(platform.LastError() & 0xFFFF));
    return;
  }
  // The platform took the bytes; the caller's reply window must not start before they are sent.
  const double wire = WireSeconds(comm.Dcb, count);
  TDrainLimits limits;
  limits.WireSeconds = std::max(0.0, wire - SecondsSince(start));
  limits.StallSeconds = 2 * wire + DrainAllowance;
  if (platform.Drain(comm.Handle, limits) != TDrainEnd::Drained) {
    comm.ErrorText = CommErrorText(static_cast<uint16_t>(platform.LastError() & 0xFFFF));
  }
  if (wire > 0) WaitSeconds(start, wire);
}

void CommRead(TComm& comm, uint8_t* buffer, uint16_t count) {
  if (comm.Handle < 0) return;
  ReadBytes(comm, buffer, count);
}

void CommPurge(TComm& comm) {
  for (;;) {
    const int32_t count = CommInQueue(comm);
    if (count <= 0) return;
    const auto chunk = static_cast<std::size_t>(std::min<int32_t>(count, UINT16_MAX));
    std::vector<uint8_t> scratch(chunk + 1);
    // A port that reports bytes but refuses to give them up would keep this loop going forever.
    if (!ReadBytes(comm, scratch.data(), chunk)) return;
  }
}

std::string CommReadChar(TComm& comm, double timeout) {
  const TStamp stamp = TimeStamp();
  if (!WaitForMoreInput(comm, 0, stamp, timeout)) return {};
  uint8_t byte = 0;
  if (!ReadBytes(comm, &byte, 1)) return {};
  return std::string(1, static_cast<char>(byte));
}

bool CommWaitInput(TComm& comm, int32_t knownCount, double timeout) {
  return WaitForMoreInput(comm, knownCount, TimeStamp(), timeout);
}

void CommDropZerosWithErrors(TComm& comm, bool drop) {
  if (comm.Handle < 0) return;
  CommPlatform(comm).DropZerosWithErrors(comm.Handle, drop);
}

void ApplyCommSettings(TComm& comm) {
  // An index beyond the end of its table leaves the field as the port reported it.
  comm.Dcb.Flags = CommDcbFlags;
  if (comm.BaudIndex < BaudRates.size()) comm.Dcb.BaudRate = BaudRates[comm.BaudIndex];
  if (comm.ParityIndex < Parities.size()) comm.Dcb.Parity = Parities[comm.ParityIndex];
  if (comm.ByteSizeIndex < ByteSizes.size()) comm.Dcb.ByteSize = ByteSizes[comm.ByteSizeIndex];
  if (comm.StopBitsIndex < StopBits.size()) comm.Dcb.StopBits = StopBits[comm.StopBitsIndex];
}

double WireSeconds(const TDcb& dcb, std::size_t count) {
  if (dcb.BaudRate == 0) return 0;
  const double stopBits = dcb.StopBits == 0 ? 1.0 : dcb.StopBits == 1 ? 1.5 : 2.0;
  const double parityBits = dcb.Parity == 0 ? 0.0 : 1.0;
  const double bits = 1.0 + dcb.ByteSize + parityBits + stopBits;
  return static_cast<double>(count) * bits / dcb.BaudRate;
}

std::string OpenErrorText(int32_t code) {
  switch (code) {
    case -1:
      return "Device identifier is invalid or unsupported";
    case -2:
      return "Device is already open.";
    case -3:
      return "Device is not open.";
    case -4:
      return "Cannot allocate queues.";
    case -5:
      return "Default parameters are in error.";
    case -10:
      return "Hardware not available (locked by another device).";
    case -11:
      return "Specified byte size is invalid.";
    case -12:
      return "Device baud rate is unsupported.";
    default:
      return "Open error " + std::to_string(static_cast<uint32_t>(code));
  }
}

std::string CommErrorText(uint16_t code) {
  switch (code) {
    case 0x0001:
      return "Receive Queue overflow ";
    case 0x0002:
      return "Receive Overrun Error ";
    case 0x0004:
      return "Receive Parity Error ";
    case 0x0008:
      return "Receive Framing error ";
    case 0x0010:
      return "Break Detected ";
    case 0x0100:
      return "TX Queue is full ";
    case 0x0200:
      return "LPTx Timeout ";
    case 0x0400:
      return "LPTx I/O Error ";
    case 0x0800:
      return "LPTx Device not selected ";
    case 0x1000:
      return "LPTx Out-Of-Paper ";
    case 0x8000:
      return "Requested mode unsupported ";
    default:
      return "General error " + std::to_string(code);
  }
}
