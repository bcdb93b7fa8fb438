#pragma once
// The platform under the serial port record: one small interface with a POSIX implementation
// (PosixPlatform.cpp), a Win32 one (Win32Platform.cpp; CMake builds one of the two) and a fake for
// the tests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Device control block: the line settings of a port.
struct TDcb {
  uint32_t BaudRate = 0;  // bits per second
  uint32_t Flags = 0;     // bit 0 binary, bit 1 parity check, bit 7 TX continues on XOFF; see SComm.h
  uint8_t ByteSize = 8;   // data bits, 4 to 8
  uint8_t Parity = 0;     // NOPARITY 0, ODDPARITY 1, EVENPARITY 2, MARKPARITY 3, SPACEPARITY 4
  uint8_t StopBits = 0;   // ONESTOPBIT 0, ONE5STOPBITS 1, TWOSTOPBITS 2
};

// Line-control functions of CommEscape.
enum : int { SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6 };

// How long a drain (TSerialPlatform::Drain) waits for the bytes written to leave the port.
struct TDrainLimits {
  // The time the bytes written still need on the line, from the call on: at the line's rate they
  // cannot all have left before.
  double WireSeconds = 0;
  // How long the output queue may stand still before the adapter is taken for dead.
  double StallSeconds = 0;
  // Asked while output is still queued; once it says true, the wait ends as soon as WireSeconds
  // and DrainStopGraceSeconds (PortRules.h) have passed: a request goes out whole on a line that
  // sends, and an adapter that has stopped sending holds the caller no longer. Empty: never.
  std::function<bool()> Stop;
};

// How a drain ended.
enum class TDrainEnd {
  Drained,  // everything written has left the port
  Failed,   // the port is not open, or the system refused its own drain: nothing was discarded
  Stalled,  // the queue did not move for StallSeconds (a dead adapter): the rest was discarded
  Stopped,  // Stop said so after the wire time: what was still queued was discarded
};

class TSerialPlatform {
 public:
  virtual ~TSerialPlatform() = default;

  // Opens the device that a port name ("COM1:") names, exclusively. Returns a handle >= 0, or -1.
  // DTR and RTS are low when it returns, whatever the device did with them on opening.
  virtual int32_t Open(const std::string& portName) = 0;
  // Reads the port's current line settings. False on failure.
  virtual bool GetState(int32_t handle, TDcb& dcb) = 0;
  // Applies line settings. DTR and RTS follow the control fields of the flags (see SComm.h);
  // a line whose control is not "enable" is never raised, not even for a moment the platform
  // can avoid. False on failure.
  virtual bool SetState(int32_t handle, const TDcb& dcb) = 0;
  // Bytes waiting in the receive queue. False when the query fails.
  virtual bool InQueue(int32_t handle, int32_t& count) = 0;
  // Reads exactly count bytes that are already waiting. False on failure (see LastError).
  virtual bool Read(int32_t handle, uint8_t* buffer, std::size_t count) = 0;
  // Writes all count bytes, continuing after short writes. False on failure (see LastError).
  // Returns when the platform has taken the bytes, which may be long before they are sent.
  virtual bool Write(int32_t handle, const uint8_t* bytes, std::size_t count) = 0;
  // Blocks until everything written so far has left the port's transmitter. The contract is the
  // same on both back ends, which share its code (DrainOutput in PortRules.h): they watch the
  // system's output queue (TIOCOUTQ, ClearCommError's cbOutQue), sleeping in the kernel between
  // looks at a bounded rate, and once it reads empty they leave what the driver and the UART still
  // hold to the system's own drain (tcdrain, FlushFileBuffers); a queue that still reads non-empty
  // afterwards is watched again. Output is discarded only when the queue has not moved for
  // limits.StallSeconds (a dead adapter) or when limits.Stop ends the wait; a queue that moves,
  // however slowly, is never cut short otherwise. Anything but Drained leaves its reason in
  // LastError: ETIMEDOUT or ERROR_TIMEOUT when stalled, ECANCELED or ERROR_OPERATION_ABORTED when
  // stopped, the system's error when it refused.
  virtual TDrainEnd Drain(int32_t handle, const TDrainLimits& limits) = 0;
  // Blocks in the kernel until more than knownCount bytes are waiting or timeoutSeconds have passed.
  // Returns true when more are waiting. Never spins: on a port that fails or hangs up it sleeps the
  // time-out out and returns false.
  virtual bool WaitForInput(int32_t handle, int32_t knownCount, double timeoutSeconds) = 0;
  // Applies a line-control function (SETRTS, CLRRTS, SETDTR, CLRDTR). False when refused.
  virtual bool Escape(int32_t handle, int function) = 0;
  // Closes the device with DTR and RTS dropped, leaving the port's other settings as found on
  // open. False when refused.
  virtual bool Close(int32_t handle) = 0;
  // Characters received with a parity or framing error since the port was opened. They are
  // passed on as received (but see DropZerosWithErrors); this count is the only trace of the error.
  virtual uint32_t LineErrors(int32_t handle) = 0;
  // While drop is set, a 0x00 received with a line error (a parity or framing error, or a break
  // that the adapter shows as one) is dropped instead of passed on; it still counts in LineErrors.
  // An all-zero character with an error is what a break or a line held low looks like, so it must
  // not pass for an awaited 0x00 (the boot loader's link answer): the caller sets drop only while
  // such an answer is awaited. Everywhere else the byte goes on as received and the exchange's own
  // value or sum check decides. Off on every open. False when the handle is not open.
  virtual bool DropZerosWithErrors(int32_t handle, bool drop) = 0;
  // Error code of the last failed Read or Write.
  virtual uint32_t LastError() = 0;
  // Why the last Open failed, as an errno value (ENOENT when the name names no device) on POSIX, as
  // the system's error code (ERROR_FILE_NOT_FOUND, ...) on Windows; 0 when the platform does not tell.
  virtual int LastOpenError() { return 0; }
  // keep: the calling thread is about to keep reply windows (a run's port is open): it runs at a
  // higher priority from now on where the account may have it, so that a busy machine wakes it
  // on time. Not keep: the thread that was raised gets its own priority back. Nothing spins; the
  // waits stay in the kernel. Returns what the thread got, in words for the trace of the line
  // ("" when nothing changed or there is nothing to say).
  virtual std::string KeepReplyWindows(bool keep) {
    (void)keep;
    return {};
  }
};

// A platform that passes every call on to another: the base of the decorators that watch the line
// (the trace, the upgrade record, the terminal program's interruption), which override only the
// calls they look at.
class TPlatformDecorator : public TSerialPlatform {
 public:
  explicit TPlatformDecorator(TSerialPlatform& inner) : m_inner(inner) {}

  int32_t Open(const std::string& portName) override { return m_inner.Open(portName); }
  bool GetState(int32_t handle, TDcb& dcb) override { return m_inner.GetState(handle, dcb); }
  bool SetState(int32_t handle, const TDcb& dcb) override { return m_inner.SetState(handle, dcb); }
  bool InQueue(int32_t handle, int32_t& count) override { return m_inner.InQueue(handle, count); }
  bool Read(int32_t handle, uint8_t* buffer, std::size_t count) override {
    return m_inner.Read(handle, buffer, count);
  }
  bool Write(int32_t handle, const uint8_t* bytes, std::size_t count) override {
    return m_inner.Write(handle, bytes, count);
  }
  TDrainEnd Drain(int32_t handle, const TDrainLimits& limits) override {
    return m_inner.Drain(handle, limits);
  }
  bool WaitForInput(int32_t handle, int32_t knownCount, double timeoutSeconds) override {
    return m_inner.WaitForInput(handle, knownCount, timeoutSeconds);
  }
  bool Escape(int32_t handle, int function) override { return m_inner.Escape(handle, function); }
  bool Close(int32_t handle) override { return m_inner.Close(handle); }
  uint32_t LineErrors(int32_t handle) override { return m_inner.LineErrors(handle); }
  bool DropZerosWithErrors(int32_t handle, bool drop) override {
    return m_inner.DropZerosWithErrors(handle, drop);
  }
  uint32_t LastError() override { return m_inner.LastError(); }
  int LastOpenError() override { return m_inner.LastOpenError(); }
  std::string KeepReplyWindows(bool keep) override { return m_inner.KeepReplyWindows(keep); }

 protected:
  TSerialPlatform& Inner() const { return m_inner; }

 private:
  TSerialPlatform& m_inner;
};

// The system's serial ports (the back end built for the platform).
TSerialPlatform& SystemSerialPlatform();

// The platform of every record that names none of its own: the system's serial ports, unless a
// decorator over them (the trace of the line) is installed. nullptr restores the system's ports.
TSerialPlatform& DefaultSerialPlatform();
void SetDefaultSerialPlatform(TSerialPlatform* platform);
