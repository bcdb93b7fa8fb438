// The Win32 back end of the serial platform: the communications API on "\\.\COMn". The device
// control block carries the line settings, ClearCommError the receive and output counts,
// EscapeCommFunction the modem lines, FlushFileBuffers the end of a drain. Waits for input are
// reads with a total time-out: they block in the system until a byte arrives or the time is up. A
// byte such a wait takes is kept and handed out first by the next Read, and counts as waiting
// until then.

// The project's headers come first: windows.h defines SETRTS and its kin as macros, which would
// break the declarations of the same names in Platform.h (with the same values).
#include "serial/Platform.h"
#include "serial/PortNames.h"
#include "serial/PortRules.h"
#include "serial/RunDevices.h"
#include "serial/SComm.h"

#include <windows.h>
// windows.h first: timeapi.h needs its types.
#include <timeapi.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

static_assert(CommErrorRxParity == CE_RXPARITY && CommErrorFrame == CE_FRAME && CommErrorBreak == CE_BREAK);

namespace {

// Read time-outs that make ReadFile return at once with whatever is waiting, or, with nothing
// waiting, as soon as one byte arrives or the total time-out has passed.
constexpr DWORD ReturnWhatIsWaiting = MAXDWORD;
// The longest single wait; a longer one is waited out in several.
constexpr DWORD LongestWaitMs = 24 * 60 * 60 * 1000;
// What a write may take beyond twice its wire time before the port is taken for dead.
constexpr DWORD WriteAllowanceMs = 1000;

// TDcb::Flags in the layout of the DCB's bit fields.
uint32_t FlagsOf(const DCB& dcb) {
  return static_cast<uint32_t>(dcb.fBinary) | static_cast<uint32_t>(dcb.fParity) << 1 |
         static_cast<uint32_t>(dcb.fOutxCtsFlow) << 2 | static_cast<uint32_t>(dcb.fOutxDsrFlow) << 3 |
         static_cast<uint32_t>(dcb.fDtrControl) << 4 | static_cast<uint32_t>(dcb.fDsrSensitivity) << 6 |
         static_cast<uint32_t>(dcb.fTXContinueOnXoff) << 7 | static_cast<uint32_t>(dcb.fOutX) << 8 |
         static_cast<uint32_t>(dcb.fInX) << 9 | static_cast<uint32_t>(dcb.fErrorChar) << 10 |
         static_cast<uint32_t>(dcb.fNull) << 11 | static_cast<uint32_t>(dcb.fRtsControl) << 12 |
         static_cast<uint32_t>(dcb.fAbortOnError) << 14;
}

void SetFlags(DCB& dcb, uint32_t flags) {
  dcb.fBinary = flags & 1U;
  dcb.fParity = (flags >> 1) & 1U;
  dcb.fOutxCtsFlow = (flags >> 2) & 1U;
  dcb.fOutxDsrFlow = (flags >> 3) & 1U;
  dcb.fDtrControl = (flags >> 4) & 3U;
  dcb.fDsrSensitivity = (flags >> 6) & 1U;
  dcb.fTXContinueOnXoff = (flags >> 7) & 1U;
  dcb.fOutX = (flags >> 8) & 1U;
  dcb.fInX = (flags >> 9) & 1U;
  dcb.fErrorChar = (flags >> 10) & 1U;
  dcb.fNull = (flags >> 11) & 1U;
  dcb.fRtsControl = (flags >> 12) & 3U;
  dcb.fAbortOnError = (flags >> 14) & 1U;
}

class TWin32SerialPlatform;

// The output side of an open port, for DrainOutput.
class TWin32Output final : public TOutputQueue {
 public:
  TWin32Output(TWin32SerialPlatform& platform, int32_t id) : m_platform(platform), m_id(id) {}
  std::optional<std::size_t> Queued() override;
  bool SystemDrain() override;
  void Discard() override;
  // Why SystemDrain was refused.
  DWORD Error() const { return m_error; }

 private:
  TWin32SerialPlatform& m_platform;
  int32_t m_id;
  DWORD m_error = 0;
};

class TWin32SerialPlatform final : public TSerialPlatform {
 public:
  friend class TWin32Output;

  // The port is opened for synchronous input and output, not shared.
  int32_t Open(const std::string& portName) override {
    // Within a run, only the run's own device (RunDevices.h): another device now behind the COM
    // number is refused as one that is not there, before the open and again after it.
    const int32_t portNumber = ParseComName(portName);
    const TComDevice resolved = ResolveComDevice(portNumber);
    const std::string device = resolved.Path;
    if (device.empty()) return FailOpen(ERROR_FILE_NOT_FOUND);
    const HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return FailOpen(GetLastError());
    // Windows has no plain call that names the device instance of an open handle. The port is now
    // held by this program alone, and the instance that holds the name COMn right after the open is
    // the one opened, unless the name moved to another device between CreateFile and this look,
    // which the comparison with the resolution refuses.
    const TComDevice opened = ConfirmComDevice(
        portNumber, resolved, [&device](const TPortRoots& roots) { return IdentifyDevice(device, roots); });
    if (!opened.Refusal.empty()) {
      CloseHandle(handle);
      return FailOpen(ERROR_FILE_NOT_FOUND);
    }
    // Windows may raise DTR and RTS on open; the panel must see both low from the start. A port
    // without modem lines (a pseudo-terminal under Wine) refuses, which is fine.
    EscapeCommFunction(handle, CLRDTR);
    EscapeCommFunction(handle, CLRRTS);
    TOpenPort port;
    port.Handle = handle;
    port.Found.DCBlength = sizeof(DCB);
    if (!GetCommState(handle, &port.Found) || !GetCommTimeouts(handle, &port.FoundTimeouts)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      return FailOpen(error);
    }
    SetupComm(handle, CommQueueSize, CommQueueSize);
    // A write may take twice its wire time and a second, so that a dead adapter cannot hold it for
    // ever; a read returns what is waiting, or waits up to its total time-out for the first byte.
    if (!ApplyWriteTimeout(port, port.Found) || !ApplyReadTimeout(port, 1)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      return FailOpen(error);
    }
    m_lastOpenError.store(0);
    // Time-outs and pauses should end when due, not at the next 15.6 ms tick of the default timer.
    timeBeginPeriod(1);
    std::lock_guard lock(m_mutex);
    const int32_t id = m_nextId++;
    m_open.emplace(id, std::move(port));
    return id;
  }

  bool GetState(int32_t id, TDcb& dcb) override {
    const HANDLE handle = HandleOf(id);
    DCB found{};
    found.DCBlength = sizeof(DCB);
    if (handle == INVALID_HANDLE_VALUE || !GetCommState(handle, &found)) return false;
    dcb.BaudRate = found.BaudRate;
    dcb.ByteSize = found.ByteSize;
    dcb.Parity = found.Parity;
    dcb.StopBits = found.StopBits;
    dcb.Flags = FlagsOf(found);
    return true;
  }

  // The rate, data bits, parity, stop bits and flags of dcb; every other field of the port's DCB
  // (XON/XOFF limits and characters, the error, end-of-file and event characters) as it was.
  bool SetState(int32_t id, const TDcb& dcb) override {
    const HANDLE handle = HandleOf(id);
    DCB wanted{};
    wanted.DCBlength = sizeof(DCB);
    if (handle == INVALID_HANDLE_VALUE || !GetCommState(handle, &wanted)) return false;
    wanted.BaudRate = dcb.BaudRate;
    wanted.ByteSize = dcb.ByteSize;
    wanted.Parity = dcb.Parity;
    wanted.StopBits = dcb.StopBits;
    SetFlags(wanted, dcb.Flags);
    if (!SetCommState(handle, &wanted)) return false;
    std::lock_guard lock(m_mutex);
    TOpenPort* port = Find(id);
    return port != nullptr && ApplyWriteTimeout(*port, wanted);
  }

  bool InQueue(int32_t id, int32_t& count) override {
    std::lock_guard lock(m_mutex);
    TOpenPort* port = Find(id);
    if (port == nullptr) return false;
    COMSTAT status{};
    if (!QueryStatus(*port, status)) return false;
    count = static_cast<int32_t>(std::min<std::size_t>(status.cbInQue + port->Taken.size(), INT32_MAX));
    return true;
  }

  // Reads exactly count bytes: first those taken in already, then from the port. Like a
  // synchronous read of a port without read time-outs, it waits for bytes not yet there. While
  // zeros with errors are dropped, only bytes that a status query has judged go out.
  bool Read(int32_t id, uint8_t* buffer, std::size_t count) override {
    std::lock_guard lock(m_mutex);
    TOpenPort* port = Find(id);
    if (port == nullptr) return Fail(ERROR_INVALID_HANDLE);
    std::size_t done = 0;
    for (;;) {
      const std::size_t taken = std::min(count - done, port->Taken.size());
      std::copy_n(port->Taken.begin(), taken, buffer + done);
      port->Taken.erase(port->Taken.begin(), port->Taken.begin() + static_cast<std::ptrdiff_t>(taken));
      done += taken;
      if (done == count) return true;
      DWORD got = 0;
      if (port->DropZeros) {
        // Take in and judge what is waiting; with nothing waiting, wait for a byte and judge it.
        COMSTAT status{};
        if (!QueryStatus(*port, status)) return Fail(GetLastError());
        if (!port->Taken.empty()) continue;
        uint8_t byte = 0;
        if (!ReadFile(port->Handle, &byte, 1, &got, nullptr)) return Fail(GetLastError());
        if (got == 1) TakeFresh(*port, byte);
        continue;
      }
      const auto wanted = static_cast<DWORD>(std::min<std::size_t>(count - done, MAXDWORD));
      if (!ReadFile(port->Handle, buffer + done, wanted, &got, nullptr)) return Fail(GetLastError());
      done += got;  // nothing within the read time-out: the next read waits again
    }
  }

  bool Write(int32_t id, const uint8_t* bytes, std::size_t count) override {
    const HANDLE handle = HandleOf(id);
    if (handle == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
    std::size_t done = 0;
    while (done < count) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, MAXDWORD));
      if (!WriteFile(handle, bytes + done, chunk, &written, nullptr)) return Fail(GetLastError());
      // Fewer bytes taken than given: the write time-out passed, the port does not send.
      if (written < chunk) return Fail(ERROR_TIMEOUT);
      done += written;
    }
    return true;
  }

  // Waits for the output to leave as DrainOutput does: the driver's output queue (cbOutQue) is
  // watched, and once it reads empty FlushFileBuffers waits for what the driver still holds.
  // Nothing the panel has not received is purged because the flush was refused or returned early
  // (some drivers do): only a queue that has not moved for limits.StallSeconds, or a stop, ends the
  // wait with PurgeComm. The writes themselves have a time-out (twice their wire time and a
  // second), so a dead adapter cannot hold the flush for ever either.
  TDrainEnd Drain(int32_t id, const TDrainLimits& limits) override {
    TDcb line;
    if (!GetState(id, line)) {
      Fail(ERROR_INVALID_HANDLE);
      return TDrainEnd::Failed;
    }
    TWin32Output output(*this, id);
    const double charSeconds = WireSeconds(line, 1);
    const TDrainEnd end = DrainOutput(output, limits, charSeconds > 0 ? charSeconds : 0.001, SteadyClock());
    if (end == TDrainEnd::Failed) Fail(output.Error());
    if (end == TDrainEnd::Stalled) Fail(ERROR_TIMEOUT);
    if (end == TDrainEnd::Stopped) Fail(ERROR_OPERATION_ABORTED);
    return end;
  }

  // Windows reports line errors as flags that each status query collects and clears, not as a
  // count: every query that found a parity or framing error counts one, however many characters
  // had one. The characters themselves are passed on as received (no error-character replacement),
  // but for the zeros that DropZerosWithErrors drops.
  uint32_t LineErrors(int32_t id) override {
    std::lock_guard lock(m_mutex);
    TOpenPort* port = Find(id);
    if (port == nullptr) return 0;
    COMSTAT status{};
    QueryStatus(*port, status);
    return port->LineErrors;
  }

  // The driver marks no byte: its error character (the DCB's fErrorChar) replaces a damaged byte
  // rather than dropping it, is documented for parity errors only, and breaks have no replacement
  // in the DCB at all. So the errors are matched to the bytes by the status queries instead
  // (JudgeReceivedBatch): while drop is set, every status query takes in the bytes it counts and
  // judges them by its own flags, and every byte a wait reads is judged by the query that follows
  // its read. Bytes waiting when the setting changes are taken in under the old one.
  bool DropZerosWithErrors(int32_t id, bool drop) override {
    std::lock_guard lock(m_mutex);
    TOpenPort* port = Find(id);
    if (port == nullptr) return false;
    COMSTAT status{};
    if (QueryStatus(*port, status) && !port->DropZeros) TakeWaiting(*port, status, {}, 0);
    port->DropZeros = drop;
    return true;
  }

  // Reads one byte with a total time-out of what remains, so the thread blocks in the driver until
  // input arrives or the time is up; a byte so read is kept for the next Read. A failing port
  // sleeps the time-out out instead of returning early, so a caller's loop never turns into a spin.
  bool WaitForInput(int32_t id, int32_t knownCount, double timeoutSeconds) override {
    TClock& steady = SteadyClock();
    const TStamp start = steady.Now();
    const auto sleepItOut = [&] {
      WaitSeconds(steady, start, timeoutSeconds);
      return false;
    };
    std::lock_guard lock(m_mutex);
    TOpenPort* port = Find(id);
    if (port == nullptr) return sleepItOut();
    for (;;) {
      COMSTAT status{};
      if (!QueryStatus(*port, status)) return sleepItOut();
      if (static_cast<int64_t>(status.cbInQue) + static_cast<int64_t>(port->Taken.size()) > knownCount)
        return true;
      const double remaining = timeoutSeconds - (steady.Now() - start);
      if (remaining <= 0) return false;
      // Whole milliseconds, rounded up, so that the wait never ends before the time-out.
      const auto milliseconds = static_cast<DWORD>(
          std::clamp(std::ceil(remaining * 1000.0), 1.0, static_cast<double>(LongestWaitMs)));
      if (!ApplyReadTimeout(*port, milliseconds)) return sleepItOut();
      uint8_t byte = 0;
      DWORD got = 0;
      if (!ReadFile(port->Handle, &byte, 1, &got, nullptr)) return sleepItOut();
      if (got == 1) TakeFresh(*port, byte);
    }
  }

  bool Escape(int32_t id, int function) override {
    const HANDLE handle = HandleOf(id);
    if (handle == INVALID_HANDLE_VALUE) return false;
    switch (function) {
      case SETRTS:
      case CLRRTS:
      case SETDTR:
      case CLRDTR:
        return EscapeCommFunction(handle, static_cast<DWORD>(function)) != 0;
      default:
        return false;
    }
  }

  // Waits until the output already written has gone out, drops DTR and RTS, puts back the line
  // settings and time-outs found on open and closes. The DTR and RTS control of the settings put
  // back stays "disabled": restoring an "enabled" one would raise the lines on the way out.
  bool Close(int32_t id) override {
    TOpenPort port;
    {
      std::lock_guard lock(m_mutex);
      const auto entry = m_open.find(id);
      if (entry == m_open.end()) return false;
      port = std::move(entry->second);
      m_open.erase(entry);
    }
    FlushFileBuffers(port.Handle);
    EscapeCommFunction(port.Handle, CLRDTR);
    EscapeCommFunction(port.Handle, CLRRTS);
    DCB restored = port.Found;
    restored.fDtrControl = DTR_CONTROL_DISABLE;
    restored.fRtsControl = RTS_CONTROL_DISABLE;
    SetCommState(port.Handle, &restored);
    SetCommTimeouts(port.Handle, &port.FoundTimeouts);
    timeEndPeriod(1);
    return CloseHandle(port.Handle) != 0;
  }

  uint32_t LastError() override { return m_lastError.load(); }
  // On Windows the system's error code (GetLastError) of the step of Open that failed.
  int LastOpenError() override { return static_cast<int>(m_lastOpenError.load()); }

  // THREAD_PRIORITY_HIGHEST within the process's priority class, which every account may set for
  // its own threads; given back by the same call with keep false, from whichever thread.
  std::string KeepReplyWindows(bool keep) override {
    std::lock_guard lock(m_priorityMutex);
    if (!keep) {
      if (m_raised == nullptr) return {};
      const bool done = SetThreadPriority(m_raised, m_raisedFrom) != 0;
      const DWORD error = GetLastError();
      CloseHandle(m_raised);
      m_raised = nullptr;
      if (!done) return "thread priority not given back: error " + std::to_string(error);
      return "thread priority given back: " + PriorityName(m_raisedFrom);
    }
    if (m_raised != nullptr) return {};
    HANDLE thread = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread,
                         THREAD_SET_INFORMATION | THREAD_QUERY_INFORMATION, FALSE, 0))
      return {};
    const int from = GetThreadPriority(thread);
    if (from == THREAD_PRIORITY_ERROR_RETURN || from >= ReplyWindowPriority) {
      CloseHandle(thread);
      return {};
    }
    if (!SetThreadPriority(thread, ReplyWindowPriority)) {
      const DWORD error = GetLastError();
      CloseHandle(thread);
      return "thread priority kept at " + PriorityName(from) + ": refused, error " + std::to_string(error);
    }
    m_raised = thread;
    m_raisedFrom = from;
    return "thread priority raised for the reply windows: " + PriorityName(ReplyWindowPriority) + " (was " +
           PriorityName(from) + ")";
  }

 private:
  // Two steps above normal: ahead of the other programs' threads of normal priority, below the
  // system's time-critical work.
  static constexpr int ReplyWindowPriority = THREAD_PRIORITY_HIGHEST;

  static std::string PriorityName(int priority) {
    switch (priority) {
      case THREAD_PRIORITY_IDLE:
        return "idle";
      case THREAD_PRIORITY_LOWEST:
        return "lowest";
      case THREAD_PRIORITY_BELOW_NORMAL:
        return "below normal";
      case THREAD_PRIORITY_NORMAL:
        return "normal";
      case THREAD_PRIORITY_ABOVE_NORMAL:
        return "above normal";
      case THREAD_PRIORITY_HIGHEST:
        return "highest";
      case THREAD_PRIORITY_TIME_CRITICAL:
        return "time critical";
      default:
        return std::to_string(priority);
    }
  }

  struct TOpenPort {
    HANDLE Handle = INVALID_HANDLE_VALUE;
    DCB Found{};                   // the line settings found on open, put back on close
    COMMTIMEOUTS FoundTimeouts{};  // the time-outs found on open, put back on close
    COMMTIMEOUTS Timeouts{};       // the time-outs now set on the port
    std::deque<uint8_t> Taken;     // bytes read from the driver and not handed out by Read yet
    uint32_t LineErrors = 0;       // status queries that found a parity or framing error
    bool DropZeros = false;        // DropZerosWithErrors
  };

  // The port's status: the queues' counts; a parity or framing error it reports is counted. While
  // zeros with errors are dropped, the bytes the query counts are taken in at once, after `fresh`
  // (bytes a wait read since the previous query), and judged by its flags; cbInQue then counts
  // only what is still in the driver.
  static bool QueryStatus(TOpenPort& port, COMSTAT& status, std::vector<uint8_t> fresh = {}) {
    DWORD errors = 0;
    if (!ClearCommError(port.Handle, &errors, &status)) {
      port.Taken.insert(port.Taken.end(), fresh.begin(), fresh.end());  // nothing to judge them by
      return false;
    }
    if ((errors & (CE_RXPARITY | CE_FRAME)) != 0) ++port.LineErrors;
    if (port.DropZeros) {
      TakeWaiting(port, status, std::move(fresh), errors);
    } else {
      port.Taken.insert(port.Taken.end(), fresh.begin(), fresh.end());
    }
    return true;
  }

  // Reads the cbInQue bytes that the query just made counted (a read that returns at once: they
  // are waiting) and keeps them, after `batch`, as JudgeReceivedBatch leaves them.
  static void TakeWaiting(TOpenPort& port, COMSTAT& status, std::vector<uint8_t> batch, DWORD errors) {
    const std::size_t before = batch.size();
    batch.resize(before + status.cbInQue);
    DWORD got = 0;
    if (status.cbInQue > 0 && !ReadFile(port.Handle, batch.data() + before, status.cbInQue, &got, nullptr))
      got = 0;
    batch.resize(before + got);
    status.cbInQue -= got;
    JudgeReceivedBatch(batch, errors, port.DropZeros);
    port.Taken.insert(port.Taken.end(), batch.begin(), batch.end());
  }

  // Keeps a byte that a read waiting for input took; while zeros with errors are dropped, it is
  // judged by the status query that follows its read, the first whose flags cover it.
  static void TakeFresh(TOpenPort& port, uint8_t byte) {
    if (!port.DropZeros) {
      port.Taken.push_back(byte);
      return;
    }
    COMSTAT status{};
    QueryStatus(port, status, {byte});
  }

  static bool ApplyTimeouts(TOpenPort& port, const COMMTIMEOUTS& timeouts) {
    if (std::memcmp(&port.Timeouts, &timeouts, sizeof timeouts) == 0) return true;
    COMMTIMEOUTS wanted = timeouts;
    if (!SetCommTimeouts(port.Handle, &wanted)) return false;
    port.Timeouts = timeouts;
    return true;
  }

  // Reads return what is waiting at once, or wait up to `milliseconds` for the first byte.
  static bool ApplyReadTimeout(TOpenPort& port, DWORD milliseconds) {
    COMMTIMEOUTS timeouts = port.Timeouts;
    timeouts.ReadIntervalTimeout = ReturnWhatIsWaiting;
    timeouts.ReadTotalTimeoutMultiplier = ReturnWhatIsWaiting;
    timeouts.ReadTotalTimeoutConstant = milliseconds;
    return ApplyTimeouts(port, timeouts);
  }

  // A write may take twice its wire time at the line settings of dcb and a second more.
  static bool ApplyWriteTimeout(TOpenPort& port, const DCB& dcb) {
    TDcb line;
    line.BaudRate = dcb.BaudRate;
    line.ByteSize = dcb.ByteSize;
    line.Parity = dcb.Parity;
    line.StopBits = dcb.StopBits;
    const double charSeconds = WireSeconds(line, 1);
    COMMTIMEOUTS timeouts = port.Timeouts;
    timeouts.WriteTotalTimeoutMultiplier =
        charSeconds > 0 ? static_cast<DWORD>(std::ceil(2 * charSeconds * 1000.0)) : WriteAllowanceMs;
    timeouts.WriteTotalTimeoutConstant = WriteAllowanceMs;
    return ApplyTimeouts(port, timeouts);
  }

  // The port of an id; the caller holds m_mutex.
  TOpenPort* Find(int32_t id) {
    const auto entry = m_open.find(id);
    return entry == m_open.end() ? nullptr : &entry->second;
  }

  HANDLE HandleOf(int32_t id) {
    std::lock_guard lock(m_mutex);
    const TOpenPort* port = Find(id);
    return port == nullptr ? INVALID_HANDLE_VALUE : port->Handle;
  }

  bool Fail(DWORD error) {
    m_lastError.store(error);
    return false;
  }

  int32_t FailOpen(DWORD error) {
    m_lastError.store(error);
    m_lastOpenError.store(error);
    return -1;
  }

  std::mutex m_mutex;
  std::map<int32_t, TOpenPort> m_open;
  int32_t m_nextId = 1;
  std::atomic<uint32_t> m_lastError{0};
  std::atomic<uint32_t> m_lastOpenError{0};
  std::mutex m_priorityMutex;
  HANDLE m_raised = nullptr;  // the thread KeepReplyWindows raised
  int m_raisedFrom = THREAD_PRIORITY_NORMAL;
};

std::optional<std::size_t> TWin32Output::Queued() {
  std::lock_guard lock(m_platform.m_mutex);
  TWin32SerialPlatform::TOpenPort* port = m_platform.Find(m_id);
  COMSTAT status{};
  // Through QueryStatus: the receive errors that the query collects must not be lost.
  if (port == nullptr || !TWin32SerialPlatform::QueryStatus(*port, status)) return std::nullopt;
  return status.cbOutQue;
}

bool TWin32Output::SystemDrain() {
  const HANDLE handle = m_platform.HandleOf(m_id);
  if (handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle)) return true;
  m_error = handle == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : GetLastError();
  return false;
}

void TWin32Output::Discard() {
  const HANDLE handle = m_platform.HandleOf(m_id);
  if (handle != INVALID_HANDLE_VALUE) PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
}

}  // namespace

TSerialPlatform& SystemSerialPlatform() {
  static TWin32SerialPlatform platform;
  return platform;
}
