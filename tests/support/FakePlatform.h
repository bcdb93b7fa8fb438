#pragma once
// TFakeSerialPlatform: a serial platform for tests. It plays one serial line:
//
//   TFakeSerialPlatform fake;
//   TComm comm;  comm.Platform = &fake;            // or ResetPanelComm(&fake) for PanelComm
//   fake.QueueInput({0x06});                        // the panel's bytes, at once ...
//   fake.QueueInput({0x15}, 0.2);                   // ... or 0.2 s from now
//   fake.SetWriteHandler([&](const TFakeBytes& b) { fake.QueueInput(b); });  // echo every write
//   fake.Fail(TFakeOp::SetState);                   // refuse an operation (every call, or `times`)
//   ... CommOpen(comm) ...; then inspect OpenedNames(), AppliedStates(), Escapes(), Written(), Calls().
//
// Behaviour:
// - Open succeeds for any name unless failed, and refuses a name already open (exclusive use).
//   Handles start at 3 and are never reused. Open leaves DTR and RTS low, as the platform
//   promises whatever the device did on opening, and Close drops them.
// - The line settings belong to the line: GetState reports DefaultState() (or SetLineState's)
//   until a SetState changes them, and they survive a close. SetState also drives DTR and RTS
//   from the flags' control fields (bits 4-5 and 12-13: 1 raises the line, anything else drops
//   it), so 0x83 leaves both low.
// - Input belongs to the line too: queued bytes wait across close and reopen until read.
//   InQueue counts only bytes whose arrival time has come. Read of more than is waiting fails
//   with EAGAIN and takes nothing.
// - Time is the current clock's (serial/Clock.h). WaitForInput blocks on a condition variable
//   until more than knownCount bytes have arrived or the time-out passes; on a handle that is not
//   open it sleeps the time-out out. Under a TManualClock (TestClocks.h) the fake never blocks:
//   its waits move that clock to the arrival waited for or to the end of the time-out.
// - DropZerosWithErrors is recorded (TFakeCall::Drop) and kept per line until the next open
//   (DropsZeros()); the fake has no damaged bytes to drop.
// - Drain: the bytes of the last successful Write stay queued, all of them, until
//   SetDrainSeconds() after it (at once by default, as a pseudo-terminal drains), and the back
//   ends' own DrainOutput watches them: a queue that has not moved for the limits' StallSeconds is
//   given up with ETIMEDOUT, as a dead adapter makes it, and a Stop ends it with ECANCELED once the
//   wire time has passed. The call records the limits it was given (TFakeCall::Limits).
// - Every operation on a handle that is not open fails (Read/Write/Drain with EBADF).
// - All members are thread-safe; a test may queue input from another thread while a wait blocks.
// - Every call is logged, status queries included; long tests may ClearCalls() between steps.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "serial/Clock.h"
#include "serial/Platform.h"

enum class TFakeOp {
  Open,
  GetState,
  SetState,
  InQueue,
  Read,
  Write,
  WaitForInput,
  Escape,
  Close,
  Drain,
  DropZeros
};

using TFakeBytes = std::vector<uint8_t>;

// One call to the platform, in the order made.
struct TFakeCall {
  TFakeOp Op = TFakeOp::Open;
  int32_t Handle = -1;                // the handle given, or for Open the handle returned
  std::string Name;                   // Open: the port name
  TDcb Dcb{};                         // SetState: the settings asked for
  int Function = 0;                   // Escape: the line-control function
  TFakeBytes Bytes;                   // Write: the bytes given; Read: the bytes delivered
  bool Drop = false;                  // DropZeros: the setting asked for
  TDrainLimits Limits;                // Drain: the limits given
  TDrainEnd End = TDrainEnd::Failed;  // Drain: how it ended
  bool Succeeded = false;
  double Time = 0;  // TimeStamp() when the call returned
};

class TFakeSerialPlatform : public TSerialPlatform {
 public:
  // What GetState reports before any SetState: 9600 baud, 8N1, binary, DTR and RTS enabled.
  static TDcb DefaultState();

  TFakeSerialPlatform();

  // --- Scripting ---
  // Makes the next `times` calls of op fail (times < 0: every call until ClearFailures). Read and
  // Write failures set LastError to errorCode.
  void Fail(TFakeOp op, uint32_t errorCode = 0, int times = -1);
  void ClearFailures();
  // Sets the line settings that GetState reports.
  void SetLineState(const TDcb& dcb);
  // Queues bytes from the other end, arriving delaySeconds from now (in the order queued when
  // their times are equal).
  void QueueInput(const TFakeBytes& bytes, double delaySeconds = 0);
  // Drops every byte not yet read.
  void ClearInput();
  // Called after each successful Write with its bytes, outside the fake's lock, so that it may
  // queue the other end's answer.
  void SetWriteHandler(std::function<void(const TFakeBytes&)> handler);
  // How long after the last write Drain returns (see Behaviour).
  void SetDrainSeconds(double seconds);
  // What LineErrors reports.
  void SetLineErrors(uint32_t count);

  // --- What happened ---
  std::vector<TFakeCall> Calls() const;
  void ClearCalls();
  std::vector<TFakeOp> Ops() const;              // just the operations of Calls()
  std::vector<std::string> OpenedNames() const;  // names of successful opens
  std::vector<TDcb> AppliedStates() const;       // settings of successful SetState calls
  std::vector<int> Escapes() const;              // functions of successful Escape calls
  TFakeBytes Written() const;                    // all bytes written, concatenated
  std::vector<int32_t> OpenHandles() const;
  TDcb LineState() const;
  bool Dtr() const;
  bool Rts() const;
  bool DropsZeros() const;           // as the last DropZerosWithErrors of the port open now set it
  std::size_t PendingInput() const;  // bytes queued and not yet read, arrived or not

  // --- TSerialPlatform ---
  int32_t Open(const std::string& portName) override;
  bool GetState(int32_t handle, TDcb& dcb) override;
  bool SetState(int32_t handle, const TDcb& dcb) override;
  bool InQueue(int32_t handle, int32_t& count) override;
  bool Read(int32_t handle, uint8_t* buffer, std::size_t count) override;
  bool Write(int32_t handle, const uint8_t* bytes, std::size_t count) override;
  bool WaitForInput(int32_t handle, int32_t knownCount, double timeoutSeconds) override;
  bool Escape(int32_t handle, int function) override;
  bool Close(int32_t handle) override;
  TDrainEnd Drain(int32_t handle, const TDrainLimits& limits) override;
  uint32_t LineErrors(int32_t handle) override;
  bool DropZerosWithErrors(int32_t handle, bool drop) override;
  uint32_t LastError() override;

 private:
  struct TIncoming {
    TStamp Arrival;  // on the current clock
    uint8_t Byte;
  };
  struct TFailure {
    uint32_t ErrorCode = 0;
    int Remaining = 0;  // < 0: forever
  };

  // Consumes one scripted failure of op, if any; the caller holds the lock.
  bool ShouldFail(TFakeOp op, uint32_t& errorCode);
  std::size_t ArrivedLocked(TStamp now) const;
  void Record(TFakeCall call);

  mutable std::mutex m_mutex;
  std::condition_variable m_inputChanged;
  std::map<TFakeOp, TFailure> m_failures;
  std::map<int32_t, std::string> m_open;  // handle -> name
  int32_t m_nextHandle = 3;
  TDcb m_lineState;
  bool m_dtr = false;
  bool m_rts = false;
  std::deque<TIncoming> m_input;  // sorted by arrival
  uint32_t m_lastError = 0;
  std::vector<TFakeCall> m_calls;
  std::function<void(const TFakeBytes&)> m_writeHandler;
  double m_drainSeconds = 0;
  TStamp m_lastWrite = 0;
  std::size_t m_lastWriteCount = 0;
  uint32_t m_lineErrors = 0;
  bool m_dropZeros = false;
};

// TRecordingPlatform: passes every call to another platform and keeps a time-stamped record of
// the calls that touch the line (Open, SetState, Escape, Write, Drain, Close and
// DropZerosWithErrors), so that tests can check the modem lines through a whole upgrade on the real
// POSIX back end, where a pseudo-terminal has no lines to look at. The lines are worked out from
// the calls as the platform promises them: low after Open, as the control fields say after
// SetState, changed by each successful Escape, low after Close.
struct TLineEvent {
  TFakeOp Op = TFakeOp::Open;
  double Time = 0;  // TimeStamp() when the call returned
  int32_t Handle = -1;
  int Function = 0;       // Escape
  TDcb Dcb{};             // SetState
  std::size_t Count = 0;  // Write
  bool Drop = false;      // DropZeros: the setting asked for
  // What the platform answered; for Escape, whether it was asked of an open port (a
  // pseudo-terminal refuses every escape, which says nothing about the procedure).
  bool Succeeded = false;
  bool Dtr = false;  // the lines after the call
  bool Rts = false;
};

class TRecordingPlatform : public TPlatformDecorator {
 public:
  explicit TRecordingPlatform(TSerialPlatform& inner) : TPlatformDecorator(inner) {}
  std::vector<TLineEvent> Events() const;

  int32_t Open(const std::string& portName) override;
  bool SetState(int32_t handle, const TDcb& dcb) override;
  bool Write(int32_t handle, const uint8_t* bytes, std::size_t count) override;
  bool Escape(int32_t handle, int function) override;
  bool Close(int32_t handle) override;
  TDrainEnd Drain(int32_t handle, const TDrainLimits& limits) override;
  bool DropZerosWithErrors(int32_t handle, bool drop) override;

 private:
  void Add(TLineEvent event);

  mutable std::mutex m_mutex;
  std::vector<TLineEvent> m_events;
  bool m_dtr = false;
  bool m_rts = false;
};
