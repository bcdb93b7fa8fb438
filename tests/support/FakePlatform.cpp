/*
 * Simulates one serial line in memory and logs the calls made on it; a second class wraps a
 * platform and traces its modem lines. A test scripts failures, timed input and a write handler.
 * Platform calls then typically check the handle, consume a scripted failure, change the shared
 * state under m_mutex and append to m_calls, from which several inspection methods build their
 * results. Time comes from CurrentClock(), so a queued byte becomes readable just by that clock
 * moving on. The recorder calls the inner platform first, then Add works out DTR and RTS from the
 * outcome.
 */
#include "FakePlatform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <utility>

#include "TestClocks.h"
#include "serial/PortRules.h"
#include "serial/SComm.h"

namespace {
constexpr unsigned DtrControlShift = 4;
constexpr unsigned RtsControlShift = 12;
constexpr uint32_t ControlEnable = 1;

// The manual clock when one is installed: the fake's waits then move it instead of blocking.
TManualClock* ManualClock() {
  // The pointer form of dynamic_cast yields null for another kind of clock, which sends WaitUntil
  // down its blocking branch.
  return dynamic_cast<TManualClock*>(&CurrentClock());
}

// Waits on `changed` until the clock reads `until` or the condition variable is notified.
void WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, TStamp until) {
  // The manual branch keeps the lock while it moves the clock. The real wait below releases it, so
  // another thread can queue input meanwhile; it may also wake early, so the caller must check its
  // condition again in a loop.
  if (TManualClock* manual = ManualClock()) {
    manual->SleepUntil(until);
    return;
  }
  const double left = until - TimeStamp();
  if (left > 0) changed.wait_for(lock, std::chrono::duration<double>(left));
}

TFakeCall MakeCall(TFakeOp op, int32_t handle) {
  TFakeCall call;
  call.Op = op;
  call.Handle = handle;
  return call;
}
}  // namespace

TDcb TFakeSerialPlatform::DefaultState() {
  TDcb dcb;
  dcb.BaudRate = 9600;
  // Gives 0x0001 | 0x0010 | 0x1000 = 0x1011, with both control fields at 1.
  dcb.Flags = 0x0001 | (ControlEnable << DtrControlShift) | (ControlEnable << RtsControlShift);
  dcb.ByteSize = 8;
  dcb.Parity = 0;
  dcb.StopBits = 0;
  return dcb;
}

TFakeSerialPlatform::TFakeSerialPlatform() : m_lineState(DefaultState()) {}

void TFakeSerialPlatform::Fail(TFakeOp op, uint32_t errorCode, int times) {
  std::lock_guard lock(m_mutex);
  // Replaces an earlier script for the same operation; the counts do not add up. With times at 0
  // nothing fails.
  m_failures[op] = TFailure{errorCode, times};
}

void TFakeSerialPlatform::ClearFailures() {
  std::lock_guard lock(m_mutex);
  m_failures.clear();
}

void TFakeSerialPlatform::SetLineState(const TDcb& dcb) {
  std::lock_guard lock(m_mutex);
  m_lineState = dcb;
}

void TFakeSerialPlatform::QueueInput(const TFakeBytes& bytes, double delaySeconds) {
  {
    std::lock_guard lock(m_mutex);
    const TStamp arrival = TimeStamp() + std::max(delaySeconds, 0.0);
    // Keep the queue sorted by arrival; bytes with equal times stay in the order queued.
    auto position = std::upper_bound(m_input.begin(), m_input.end(), arrival,
                                     [](TStamp time, const TIncoming& in) { return time < in.Arrival; });
    // Inserting into a deque invalidates its iterators, so the position is taken afresh from
    // insert's result and stepped past the new byte. Queueing 06 07 for now, with 15 due later,
    // gives 06 07 15 rather than 07 06 15.
    for (uint8_t byte : bytes) position = std::next(m_input.insert(position, TIncoming{arrival, byte}));
  }
  // Notified after the lock is released, so that a woken WaitForInput can take the mutex at once.
  m_inputChanged.notify_all();
}

void TFakeSerialPlatform::ClearInput() {
  std::lock_guard lock(m_mutex);
  m_input.clear();
}

void TFakeSerialPlatform::SetWriteHandler(std::function<void(const TFakeBytes&)> handler) {
  std::lock_guard lock(m_mutex);
  m_writeHandler = std::move(handler);
}

std::vector<TFakeCall> TFakeSerialPlatform::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

void TFakeSerialPlatform::ClearCalls() {
  // OpenedNames, AppliedStates, Escapes and Written are computed from this log, so they start
  // afresh too. Open handles, line settings and queued input are kept.
  std::lock_guard lock(m_mutex);
  m_calls.clear();
}

std::vector<TFakeOp> TFakeSerialPlatform::Ops() const {
  std::lock_guard lock(m_mutex);
  std::vector<TFakeOp> ops;
  for (const auto& call : m_calls) ops.push_back(call.Op);
  return ops;
}

std::vector<std::string> TFakeSerialPlatform::OpenedNames() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> names;
  for (const auto& call : m_calls) {
    if (call.Op == TFakeOp::Open && call.Succeeded) names.push_back(call.Name);
  }
  return names;
}

std::vector<TDcb> TFakeSerialPlatform::AppliedStates() const {
  std::lock_guard lock(m_mutex);
  std::vector<TDcb> states;
  for (const auto& call : m_calls) {
    if (call.Op == TFakeOp::SetState && call.Succeeded) states.push_back(call.Dcb);
  }
  return states;
}

std::vector<int> TFakeSerialPlatform::Escapes() const {
  std::lock_guard lock(m_mutex);
  std::vector<int> functions;
  for (const auto& call : m_calls) {
    if (call.Op == TFakeOp::Escape && call.Succeeded) functions.push_back(call.Function);
  }
  return functions;
}

TFakeBytes TFakeSerialPlatform::Written() const {
  std::lock_guard lock(m_mutex);
  TFakeBytes bytes;
  for (const auto& call : m_calls) {
    if (call.Op == TFakeOp::Write && call.Succeeded)
      bytes.insert(bytes.end(), call.Bytes.begin(), call.Bytes.end());
  }
  return bytes;
}

std::vector<int32_t> TFakeSerialPlatform::OpenHandles() const {
  std::lock_guard lock(m_mutex);
  std::vector<int32_t> handles;
  // The map is ordered by handle and handles only rise, so this is also the order of opening.
  for (const auto& [handle, name] : m_open) handles.push_back(handle);
  return handles;
}

TDcb TFakeSerialPlatform::LineState() const {
  std::lock_guard lock(m_mutex);
  return m_lineState;
}

bool TFakeSerialPlatform::Dtr() const {
  std::lock_guard lock(m_mutex);
  return m_dtr;
}

bool TFakeSerialPlatform::Rts() const {
  std::lock_guard lock(m_mutex);
  return m_rts;
}

bool TFakeSerialPlatform::DropsZeros() const {
  std::lock_guard lock(m_mutex);
  return m_dropZeros;
}

std::size_t TFakeSerialPlatform::PendingInput() const {
  std::lock_guard lock(m_mutex);
  return m_input.size();
}

// A positive count is used up call by call: with times at 2, Remaining goes 2, 1, 0 and the third
// call is let through. A negative count is never decremented and so never runs out. When the
// result is false, errorCode is left as it was.
bool TFakeSerialPlatform::ShouldFail(TFakeOp op, uint32_t& errorCode) {
  const auto entry = m_failures.find(op);
  if (entry == m_failures.end() || entry->second.Remaining == 0) return false;
  errorCode = entry->second.ErrorCode;
  if (entry->second.Remaining > 0) --entry->second.Remaining;
  return true;
}

// Counts the bytes whose arrival is at or before `now`, relying on the queue's order. With
// arrivals 0, 0 and 0.2 the result is 2 at time 0.1 and 3 at time 0.2. The result is also the
// index of the first byte still to come, which WaitForInput uses. The caller holds the lock.
std::size_t TFakeSerialPlatform::ArrivedLocked(TStamp now) const {
  const auto firstLater =
      std::upper_bound(m_input.begin(), m_input.end(), now,
                       [](TStamp time, const TIncoming& in) { return time < in.Arrival; });
  return static_cast<std::size_t>(firstLater - m_input.begin());
}

// The caller must hold m_mutex. The time is stamped here, so an operation that waits is logged
// with the time it ended.
void TFakeSerialPlatform::Record(TFakeCall call) {
  call.Time = TimeStamp();
  m_calls.push_back(std::move(call));
}

void TFakeSerialPlatform::SetDrainSeconds(double seconds) {
  std::lock_guard lock(m_mutex);
  m_drainSeconds = seconds;
}

void TFakeSerialPlatform::SetLineErrors(uint32_t count) {
  std::lock_guard lock(m_mutex);
  m_lineErrors = count;
}

int32_t TFakeSerialPlatform::Open(const std::string& portName) {
  std::lock_guard lock(m_mutex);
  TFakeCall call = MakeCall(TFakeOp::Open, -1);
  call.Name = portName;
  uint32_t error = 0;
  const bool alreadyOpen =
      std::any_of(m_open.begin(), m_open.end(), [&](const auto& entry) { return entry.second == portName; });
  // ShouldFail is asked first, so a scripted failure is used up even when the name is already
  // open. A refused open keeps the handle at -1 and leaves the lines alone.
  if (!ShouldFail(TFakeOp::Open, error) && !alreadyOpen) {
    call.Handle = m_nextHandle++;
    call.Succeeded = true;
    m_open[call.Handle] = portName;
    m_dtr = false;
    m_rts = false;
    m_dropZeros = false;
  }
  Record(call);
  return call.Handle;
}

bool TFakeSerialPlatform::GetState(int32_t handle, TDcb& dcb) {
  std::lock_guard lock(m_mutex);
  TFakeCall call = MakeCall(TFakeOp::GetState, handle);
  uint32_t error = 0;
  // The handle is tested first, so a call on a closed handle does not use up a scripted failure.
  // The other handle-based operations that consult ShouldFail keep this order. On failure the
  // caller's dcb is not touched.
  call.Succeeded = m_open.count(handle) != 0 && !ShouldFail(TFakeOp::GetState, error);
  if (call.Succeeded) dcb = m_lineState;
  Record(call);
  return call.Succeeded;
}

bool TFakeSerialPlatform::SetState(int32_t handle, const TDcb& dcb) {
  std::lock_guard lock(m_mutex);
  TFakeCall call = MakeCall(TFakeOp::SetState, handle);
  call.Dcb = dcb;
  uint32_t error = 0;
  call.Succeeded = m_open.count(handle) != 0 && !ShouldFail(TFakeOp::SetState, error);
  if (call.Succeeded) {
    m_lineState = dcb;
    // Each control field is two bits wide. For 0x1011 the shifts by 4 and 12 both leave 1 after
    // masking, so both lines rise; the values 0, 2 and 3 lower the line.
    m_dtr = ((dcb.Flags >> DtrControlShift) & 3U) == ControlEnable;
    m_rts = ((dcb.Flags >> RtsControlShift) & 3U) == ControlEnable;
  }
  Record(call);
  return call.Succeeded;
}

bool TFakeSerialPlatform::InQueue(int32_t handle, int32_t& count) {
  std::lock_guard lock(m_mutex);
  TFakeCall call = MakeCall(TFakeOp::InQueue, handle);
  uint32_t error = 0;
  call.Succeeded = m_open.count(handle) != 0 && !ShouldFail(TFakeOp::InQueue, error);
  if (call.Succeeded) count = static_cast<int32_t>(ArrivedLocked(TimeStamp()));
  Record(call);
  return call.Succeeded;
}

bool TFakeSerialPlatform::Read(int32_t handle, uint8_t* buffer, std::size_t count) {
  std::lock_guard lock(m_mutex);
  TFakeCall call = MakeCall(TFakeOp::Read, handle);
  uint32_t error = 0;
  // The checks run in order of precedence and the first that applies sets the error. A read of
  // zero bytes on an open handle passes the arrival check and succeeds with nothing taken.
  if (m_open.count(handle) == 0) {
    m_lastError = EBADF;
  } else if (ShouldFail(TFakeOp::Read, error)) {
    m_lastError = error;
  } else if (ArrivedLocked(TimeStamp()) < count) {
    m_lastError = EAGAIN;
  } else {
    // The queue is sorted and at least `count` bytes have arrived, so the front is never a byte
    // still to come.
    for (std::size_t i = 0; i < count; ++i) {
      buffer[i] = m_input.front().Byte;
      call.Bytes.push_back(m_input.front().Byte);
      m_input.pop_front();
    }
    call.Succeeded = true;
  }
  Record(call);
  return call.Succeeded;
}

bool TFakeSerialPlatform::Write(int32_t handle, const uint8_t* bytes, std::size_t count) {
  std::function<void(const TFakeBytes&)> handler;
  TFakeBytes written(bytes, bytes + count);
  {
    std::lock_guard lock(m_mutex);
    TFakeCall call = MakeCall(TFakeOp::Write, handle);
    call.Bytes = written;
    uint32_t error = 0;
    if (m_open.count(handle) == 0) {
      m_lastError = EBADF;
    } else if (ShouldFail(TFakeOp::Write, error)) {
      m_lastError = error;
    } else {
      call.Succeeded = true;
      // Copied under the lock and called after it is released: the mutex is not recursive, so a
      // handler calling QueueInput would otherwise deadlock. The copy also keeps the handler alive
      // if another thread replaces it meanwhile.
      handler = m_writeHandler;
      // Drain measures its time from here; a failed write leaves both values unchanged.
      m_lastWrite = TimeStamp();
      m_lastWriteCount = count;
    }
    Record(call);
    if (!call.Succeeded) return false;
  }
  if (handler) handler(written);
  return true;
}

bool TFakeSerialPlatform::WaitForInput(int32_t handle, int32_t knownCount, double timeoutSeconds) {
  // Taken before the lock, so time spent waiting for the mutex counts against the time-out.
  const TStamp deadline = TimeStamp() + std::max(timeoutSeconds, 0.0);
  std::unique_lock lock(m_mutex);
  TFakeCall call = MakeCall(TFakeOp::WaitForInput, handle);
  uint32_t error = 0;
  const bool usable = m_open.count(handle) != 0 && !ShouldFail(TFakeOp::WaitForInput, error);
  const auto more = [&] {
    // Both sides are widened to signed 64 bits, because comparing with an unsigned size would turn
    // a negative knownCount into a huge number. With knownCount at -1 the wait succeeds at once,
    // even with no input.
    return usable && static_cast<int64_t>(ArrivedLocked(TimeStamp())) > static_cast<int64_t>(knownCount);
  };
  while (!more()) {
    const TStamp now = TimeStamp();
    if (now >= deadline) break;
    // Wake at the deadline, or earlier when a queued byte is due or new input is queued.
    auto wake = deadline;
    const std::size_t arrived = ArrivedLocked(now);
    // The byte at index `arrived` is the next one due. With arrivals at 0 and 0.2, knownCount 1
    // and a time-out of 1, the wait wakes at 0.2, finds 2 > 1 and succeeds. If that byte is not
    // enough, the loop goes on to the next arrival.
    if (usable && arrived < m_input.size()) wake = std::min(wake, m_input[arrived].Arrival);
    WaitUntil(m_inputChanged, lock, wake);
  }
  // Checked once more, so that a byte falling due just as the time-out passes still counts.
  call.Succeeded = more();
  Record(call);
  return call.Succeeded;
}

bool TFakeSerialPlatform::Escape(int32_t handle, int function) {
  std::lock_guard lock(m_mutex);
  TFakeCall call = MakeCall(TFakeOp::Escape, handle);
  call.Function = function;
  uint32_t error = 0;
  const bool known = function == SETRTS || function == CLRRTS || function == SETDTR || function == CLRDTR;
  // An unknown function fails before ShouldFail is reached, so it uses up no scripted failure.
  call.Succeeded = known && m_open.count(handle) != 0 && !ShouldFail(TFakeOp::Escape, error);
  if (call.Succeeded) {
    if (function == SETRTS || function == CLRRTS) m_rts = function == SETRTS;
    if (function == SETDTR || function == CLRDTR) m_dtr = function == SETDTR;
  }
  Record(call);
  return call.Succeeded;
}

bool TFakeSerialPlatform::Close(int32_t handle) {
  std::lock_guard lock(m_mutex);
  TFakeCall call = MakeCall(TFakeOp::Close, handle);
  uint32_t error = 0;
  call.Succeeded = m_open.count(handle) != 0 && !ShouldFail(TFakeOp::Close, error);
  if (call.Succeeded) {
    m_open.erase(handle);
    m_dtr = false;
    m_rts = false;
  }
  Record(call);
  return call.Succeeded;
}

// Works in three steps: copy the write's figures under the lock, run DrainOutput without it, then
// lock again to log the result. Holding the mutex throughout would block other threads for the
// whole drain.
TDrainEnd TFakeSerialPlatform::Drain(int32_t handle, const TDrainLimits& limits) {
  // The bytes of the last write, queued until the drain time after it.
  class TQueue final : public TOutputQueue {
   public:
    TQueue(TStamp done, std::size_t count) : m_done(done), m_count(count) {}
    // All or nothing: after 20 bytes written at time 10 with a drain time of 0.5, it reports 20
    // until 10.5 and then 0.
    std::optional<std::size_t> Queued() override { return TimeStamp() < m_done ? m_count : 0; }
    bool SystemDrain() override { return true; }
    void Discard() override {}

   private:
    TStamp m_done;
    std::size_t m_count;
  };
  TStamp done = 0;
  std::size_t count = 0;
  double charSeconds = 0;
  {
    std::lock_guard lock(m_mutex);
    uint32_t error = 0;
    if (m_open.count(handle) == 0 || ShouldFail(TFakeOp::Drain, error)) {
      m_lastError = m_open.count(handle) == 0 ? EBADF : error;
      TFakeCall call = MakeCall(TFakeOp::Drain, handle);
      call.Limits = limits;
      Record(call);
      return TDrainEnd::Failed;
    }
    done = m_lastWrite + m_drainSeconds;
    // At least 1, so that the queue still looks occupied until `done` after an empty write.
    count = std::max<std::size_t>(m_lastWriteCount, 1);
    charSeconds = WireSeconds(m_lineState, 1);
  }
  TQueue queue(done, count);
  // Falls back to 1 ms a character when the line settings give no positive wire time.
  const TDrainEnd end = DrainOutput(queue, limits, charSeconds > 0 ? charSeconds : 0.001, CurrentClock());
  std::lock_guard lock(m_mutex);
  TFakeCall call = MakeCall(TFakeOp::Drain, handle);
  call.Limits = limits;
  call.End = end;
  call.Succeeded = end == TDrainEnd::Drained;
  if (end == TDrainEnd::Stalled) m_lastError = ETIMEDOUT;
  if (end == TDrainEnd::Stopped) m_lastError = ECANCELED;
  Record(call);
  return end;
}

uint32_t TFakeSerialPlatform::LineErrors(int32_t handle) {
  std::lock_guard lock(m_mutex);
  // Reading does not reset the count; it stays until SetLineErrors changes it.
  return m_open.count(handle) != 0 ? m_lineErrors : 0;
}

bool TFakeSerialPlatform::DropZerosWithErrors(int32_t handle, bool drop) {
  std::lock_guard lock(m_mutex);
  TFakeCall call = MakeCall(TFakeOp::DropZeros, handle);
  call.Drop = drop;
  call.Succeeded = m_open.count(handle) != 0;
  if (call.Succeeded) m_dropZeros = drop;
  Record(call);
  return call.Succeeded;
}

std::vector<TLineEvent> TRecordingPlatform::Events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

// Failed calls are recorded too, but leave the tracked lines as they were. Write, Drain and
// DropZeros events just carry the current lines. The inner call has already returned by now, so
// m_mutex is never held during a long drain.
void TRecordingPlatform::Add(TLineEvent event) {
  event.Time = TimeStamp();
  std::lock_guard lock(m_mutex);
  if (event.Succeeded) {
    switch (event.Op) {
      case TFakeOp::Open:
      case TFakeOp::Close:
        m_dtr = m_rts = false;
        break;
      case TFakeOp::SetState:
        m_dtr = ((event.Dcb.Flags >> 4) & 3U) == 1;
        m_rts = ((event.Dcb.Flags >> 12) & 3U) == 1;
        break;
      case TFakeOp::Escape:
        if (event.Function == SETDTR || event.Function == CLRDTR) m_dtr = event.Function == SETDTR;
        if (event.Function == SETRTS || event.Function == CLRRTS) m_rts = event.Function == SETRTS;
        break;
      default:
        break;
    }
  }
  event.Dtr = m_dtr;
  event.Rts = m_rts;
  m_events.push_back(event);
}

int32_t TRecordingPlatform::Open(const std::string& portName) {
  const int32_t handle = Inner().Open(portName);
  Add({.Op = TFakeOp::Open, .Handle = handle, .Succeeded = handle >= 0});
  return handle;
}

bool TRecordingPlatform::SetState(int32_t handle, const TDcb& dcb) {
  const bool done = Inner().SetState(handle, dcb);
  Add({.Op = TFakeOp::SetState, .Handle = handle, .Dcb = dcb, .Succeeded = done});
  return done;
}

bool TRecordingPlatform::Write(int32_t handle, const uint8_t* bytes, std::size_t count) {
  const bool done = Inner().Write(handle, bytes, count);
  Add({.Op = TFakeOp::Write, .Handle = handle, .Count = count, .Succeeded = done});
  return done;
}

bool TRecordingPlatform::Escape(int32_t handle, int function) {
  const bool done = Inner().Escape(handle, function);
  // A pseudo-terminal has no lines and refuses every escape; the record keeps what was asked.
  Add({.Op = TFakeOp::Escape, .Handle = handle, .Function = function, .Succeeded = handle >= 0});
  return done;
}

bool TRecordingPlatform::Close(int32_t handle) {
  const bool done = Inner().Close(handle);
  Add({.Op = TFakeOp::Close, .Handle = handle, .Succeeded = done});
  return done;
}

TDrainEnd TRecordingPlatform::Drain(int32_t handle, const TDrainLimits& limits) {
  const TDrainEnd end = Inner().Drain(handle, limits);
  Add({.Op = TFakeOp::Drain, .Handle = handle, .Succeeded = end == TDrainEnd::Drained});
  return end;
}

bool TRecordingPlatform::DropZerosWithErrors(int32_t handle, bool drop) {
  const bool done = Inner().DropZerosWithErrors(handle, drop);
  Add({.Op = TFakeOp::DropZeros, .Handle = handle, .Drop = drop, .Succeeded = done});
  return done;
}

uint32_t TFakeSerialPlatform::LastError() {
  std::lock_guard lock(m_mutex);
  // Successful calls do not clear this, so it is meaningful only right after a failure that sets
  // it.
  return m_lastError;
}
