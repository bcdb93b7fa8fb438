// The POSIX (Linux) back end of the serial platform: termios for the line settings, TIOCEXCL and
// flock for exclusive use, a receive buffer of its own that undoes the line discipline's error
// marks, epoll for waits, TIOCOUTQ and tcdrain for the end of output, TIOCMBIS/TIOCMBIC for the
// modem lines.
//
// Modem lines: Linux raises DTR and RTS on every open of a port whose stored speed is not 0, and
// whenever the speed leaves 0 (serial core and the usb-serial drivers alike). Open drops both as
// soon as the port is ours; SetState drops what must be low right after the settings are applied;
// Close drops both and leaves a real port at speed 0, so that the next open raises nothing. What
// remains is the rise inside SetState when the speed leaves 0, as long as one driver call.

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serial/Platform.h"
#include "serial/PortNames.h"
#include "serial/PortRules.h"
#include "serial/PosixPlatform.h"
#include "serial/RunDevices.h"
#include "serial/SComm.h"
#include "serial/TermiosSpeeds.h"

namespace {

// Bits of TDcb::Flags (the layout of the Win32 DCB bit fields).
constexpr uint32_t FlagParityCheck = 1U << 1;
constexpr uint32_t FlagOutxCtsFlow = 1U << 2;
constexpr uint32_t FlagOutX = 1U << 8;
constexpr uint32_t FlagInX = 1U << 9;
constexpr uint32_t FlagBinary = 1U << 0;
constexpr unsigned DtrControlShift = 4;   // 2 bits: 0 disable, 1 enable, 2 handshake
constexpr unsigned RtsControlShift = 12;  // 2 bits: 0 disable, 1 enable, 2 handshake, 3 toggle
constexpr uint32_t ControlEnable = 1;
constexpr uint32_t ControlHandshake = 2;

// Linux pseudo-terminal slaves (/dev/pts/N) have the majors 136 to 143.
bool IsPseudoTerminal(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned int deviceMajor = major(status.st_rdev);
  return deviceMajor >= 136 && deviceMajor <= 143;
}

std::mutex LatencyMutex;
TAdapterLatency LatencyOfLastOpen;

std::optional<int> ReadNumberFile(const std::string& path) {
  std::ifstream file(path);
  int value = 0;
  if (!(file >> value)) return std::nullopt;
  return value;
}

// USB adapters otherwise hold received bytes back for up to 16 ms. Ports without the serial core
// interface (a pseudo-terminal) refuse; that is fine. ftdi_sio turns the request into a latency
// timer of 1 ms, which it also shows in sysfs: when the timer still reads higher, it is set there,
// and when that is not allowed the fact is kept for the port diagnostics.
TAdapterLatency RequestLowLatency(int fd, const std::string& device) {
  TAdapterLatency latency;
  latency.Device = device;
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
    serial.flags |= ASYNC_LOW_LATENCY;
    latency.LowLatencyAsked = ioctl(fd, TIOCSSERIAL, &serial) == 0;
    serial_struct readBack{};
    latency.LowLatencyReadBack =
        ioctl(fd, TIOCGSERIAL, &readBack) == 0 && (readBack.flags & ASYNC_LOW_LATENCY) != 0;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return latency;
  const std::string timerPath = "/sys/dev/char/" + std::to_string(major(status.st_rdev)) + ":" +
                                std::to_string(minor(status.st_rdev)) + "/device/latency_timer";
  std::optional<int> milliseconds = ReadNumberFile(timerPath);
  if (!milliseconds) return latency;
  latency.LatencyTimerPath = timerPath;
  if (*milliseconds > 1) {
    std::ofstream(timerPath) << "1\n";
    milliseconds = ReadNumberFile(timerPath);
  }
  latency.LatencyTimerMs = milliseconds.value_or(-1);
  latency.LatencyTimerTooHigh = latency.LatencyTimerMs != 1;
  return latency;
}

void SetModemLine(int fd, int line, bool raised) {
  // The result is ignored: a pseudo-terminal has no modem lines (ENOTTY).
  ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &line);
}

void DropModemLines(int fd) {
  SetModemLine(fd, TIOCM_DTR | TIOCM_RTS, false);
}

// The settings that SetState asks for and a port must hold afterwards. A pseudo-terminal always
// runs with 8 data bits and without parity enable, so those two are not asked of it.
bool HoldsSettings(const termios& wanted, const termios& actual, bool pseudoTerminal) {
  tcflag_t cflagMask = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | CLOCAL | CREAD | HUPCL;
  if (pseudoTerminal) cflagMask &= ~(CSIZE | PARENB);
  constexpr tcflag_t LflagMask = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
  return cfgetospeed(&actual) == cfgetospeed(&wanted) && cfgetispeed(&actual) == cfgetispeed(&wanted) &&
         (actual.c_cflag & cflagMask) == (wanted.c_cflag & cflagMask) && actual.c_iflag == wanted.c_iflag &&
         (actual.c_lflag & LflagMask) == (wanted.c_lflag & LflagMask) &&
         (actual.c_oflag & OPOST) == (wanted.c_oflag & OPOST);
}

// Closes a descriptor when it goes out of scope.
class TFdGuard {
 public:
  explicit TFdGuard(int fd) : m_fd(fd) {}
  ~TFdGuard() {
    if (m_fd >= 0) ::close(m_fd);
  }
  TFdGuard(const TFdGuard&) = delete;
  TFdGuard& operator=(const TFdGuard&) = delete;
  int Get() const { return m_fd; }
  int Release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

// The output side of an open descriptor, for DrainOutput.
class TPosixOutput final : public TOutputQueue {
 public:
  explicit TPosixOutput(int fd) : m_fd(fd) {}

  std::optional<std::size_t> Queued() override {
    int queued = 0;
    if (ioctl(m_fd, TIOCOUTQ, &queued) != 0) return std::nullopt;
    return static_cast<std::size_t>(std::max(queued, 0));
  }
  bool SystemDrain() override {
    while (tcdrain(m_fd) != 0) {
      if (errno != EINTR) {
        m_error = errno;
        return false;
      }
    }
    return true;
  }
  void Discard() override { tcflush(m_fd, TCOFLUSH); }
  // Why SystemDrain was refused.
  int Error() const { return m_error; }

 private:
  int m_fd;
  int m_error = 0;
};

class TPosixSerialPlatform final : public TSerialPlatform {
 public:
  int32_t Open(const std::string& portName) override {
    const int32_t portNumber = ParseComName(portName);
    return OpenResolved(portNumber, ResolveComDevice(portNumber));
  }

  // Within a run, only the run's own device (RunDevices.h): another device now behind the COM
  // number is refused as one that is not there, before the open and again on the descriptor.
  int32_t OpenResolved(int32_t portNumber, const TComDevice& resolved) {
    const std::string path = resolved.Path;
    if (path.empty()) return FailOpen(resolved.Refusal.empty() ? ENOENT : ENXIO);
    TFdGuard fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) return FailOpen(errno);
    // The device opened, by the descriptor's own device number, before anything reaches it: the
    // path may have come to name another device since it was resolved.
    const TComDevice opened = ConfirmComDevice(portNumber, resolved, [&fd, &path](const TPortRoots& roots) {
      return IdentifyOpenDevice(fd.Get(), path, roots);
    });
    if (!opened.Refusal.empty()) return FailOpen(ENXIO);
    // tcgetattr is what isatty asks: it fails on anything that is not a terminal.
    termios found{};
    if (tcgetattr(fd.Get(), &found) != 0) return FailOpen(errno);
    // flock keeps out every other opener, root included; TIOCEXCL adds the kernel's own guard
    // against later non-root openers that do not lock.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return FailOpen(errno);
    // The port is ours: DTR and RTS down before anything else reaches the driver (dropped only now,
    // so that an open refused above never touches the lines of the program that holds the port).
    DropModemLines(fd.Get());
    ioctl(fd.Get(), TIOCEXCL);
    const TAdapterLatency latency = RequestLowLatency(fd.Get(), path);
    // One epoll instance per port, registered once: a wait for input then costs one system call.
    // Edge triggered, so that bytes already waiting do not keep waking it: each wake-up means new
    // input arrived (or the line hung up).
    TFdGuard epoll(epoll_create1(EPOLL_CLOEXEC));
    epoll_event interest{};
    interest.events = EPOLLIN | EPOLLET;
    interest.data.fd = fd.Get();
    if (epoll.Get() < 0 || epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, fd.Get(), &interest) != 0) {
      return FailOpen(errno);
    }
    UseFineTimerSlack();
    {
      std::lock_guard latencyLock(LatencyMutex);
      LatencyOfLastOpen = latency;
    }
    std::lock_guard lock(m_mutex);
    TOpenPort& port = m_open[fd.Get()];
    port = TOpenPort{};
    port.Found = found;
    port.Epoll = epoll.Release();
    port.PseudoTerminal = IsPseudoTerminal(fd.Get());
    m_lastOpenError.store(0);
    return fd.Release();
  }

  int LastOpenError() override { return m_lastOpenError.load(); }

  bool GetState(int32_t handle, TDcb& dcb) override {
    termios settings{};
    if (!Owns(handle) || tcgetattr(handle, &settings) != 0) return false;
    dcb.BaudRate = BaudRateOf(cfgetospeed(&settings));
    switch (settings.c_cflag & CSIZE) {
      case CS5:
        dcb.ByteSize = 5;
        break;
      case CS6:
        dcb.ByteSize = 6;
        break;
      case CS7:
        dcb.ByteSize = 7;
        break;
      default:
        dcb.ByteSize = 8;
        break;
    }
    if ((settings.c_cflag & PARENB) == 0) {
      dcb.Parity = 0;
    } else if ((settings.c_cflag & CMSPAR) != 0) {
      dcb.Parity = (settings.c_cflag & PARODD) != 0 ? 3 : 4;
    } else {
      dcb.Parity = (settings.c_cflag & PARODD) != 0 ? 1 : 2;
    }
    dcb.StopBits = (settings.c_cflag & CSTOPB) != 0 ? 2 : 0;
    uint32_t flags = FlagBinary;
    if ((settings.c_iflag & INPCK) != 0) flags |= FlagParityCheck;
    if ((settings.c_iflag & IXON) != 0) flags |= FlagOutX;
    if ((settings.c_iflag & IXOFF) != 0) flags |= FlagInX;
    if ((settings.c_cflag & CRTSCTS) != 0) flags |= FlagOutxCtsFlow | (ControlHandshake << RtsControlShift);
    int lines = 0;
    if (ioctl(handle, TIOCMGET, &lines) == 0) {
      if ((lines & TIOCM_DTR) != 0) flags |= ControlEnable << DtrControlShift;
      if ((lines & TIOCM_RTS) != 0 && (settings.c_cflag & CRTSCTS) == 0)
        flags |= ControlEnable << RtsControlShift;
    }
    dcb.Flags = flags;
    return true;
  }

  // Raw mode with the rate, data bits, parity and stop bits of dcb, never any flow control.
  // Of the flags, parity checking (INPCK) and the DTR/RTS control fields are honoured: a line
  // whose control is "enable" is raised, any other is dropped, so the flags word 0x83 leaves
  // both low. Handshake and XON/XOFF flags are not supported and read as off.
  // Input is never changed on its way: no stripping, no CR/NL translation, no flow control
  // characters. Breaks are ignored; a character with a parity or framing error is marked by the
  // line discipline (PARMRK) and passed on as received by the receive buffer, which counts it
  // (an all-zero one is dropped while DropZerosWithErrors is set: see TMarkDecoder).
  // HUPCL drops DTR and RTS on the last close, also when the program ends without closing.
  bool SetState(int32_t handle, const TDcb& dcb) override {
    if (!Owns(handle)) return false;
    const std::optional<speed_t> speed = TermiosSpeedOf(dcb.BaudRate);
    if (!speed) return false;
    tcflag_t dataBits = 0;
    switch (dcb.ByteSize) {
      case 5:
        dataBits = CS5;
        break;
      case 6:
        dataBits = CS6;
        break;
      case 7:
        dataBits = CS7;
        break;
      case 8:
        dataBits = CS8;
        break;
      default:  // 4 data bits: no UART that termios drives has them
        return false;
    }
    constexpr tcflag_t ParityBits[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD, PARENB | CMSPAR};
    if (dcb.Parity >= std::size(ParityBits)) return false;
    // One and a half stop bits is what the UART sends for CSTOPB with 5 data bits.
    if (dcb.StopBits > 2) return false;
    const tcflag_t stopBits = dcb.StopBits == 0 ? 0 : CSTOPB;

    termios wanted{};
    if (tcgetattr(handle, &wanted) != 0) return false;
    cfmakeraw(&wanted);
    wanted.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    wanted.c_cflag |= dataBits | ParityBits[dcb.Parity] | stopBits | CLOCAL | CREAD | HUPCL;
    wanted.c_iflag &= ~(IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXOFF | IXANY | IMAXBEL |
                        IUTF8 | BRKINT | INPCK);
    wanted.c_iflag |= IGNBRK | PARMRK;
    if ((dcb.Flags & FlagParityCheck) != 0) wanted.c_iflag |= INPCK;
    wanted.c_cc[VMIN] = 1;
    wanted.c_cc[VTIME] = 0;
    cfsetispeed(&wanted, *speed);
    cfsetospeed(&wanted, *speed);
    // Success is judged by what the port holds afterwards, not by tcsetattr's result: glibc
    // reports EINVAL when no change took effect, which on a pseudo-terminal already at the speed
    // happens for a request that differs only in what the pty does not keep.
    tcsetattr(handle, TCSANOW, &wanted);
    // A speed leaving 0 has just raised DTR and RTS in the driver: set them as the flags say at
    // once, the lines to drop in one call.
    const bool dtr = ((dcb.Flags >> DtrControlShift) & 3U) == ControlEnable;
    const bool rts = ((dcb.Flags >> RtsControlShift) & 3U) == ControlEnable;
    if (!dtr || !rts) SetModemLine(handle, (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS), false);
    if (dtr || rts) SetModemLine(handle, (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0), true);
    termios actual{};
    return tcgetattr(handle, &actual) == 0 && HoldsSettings(wanted, actual, IsPseudoTerminal(handle));
  }

  // Bytes received and decoded; reading them from the line discipline first, so that a mark
  // counts as the one byte it stands for.
  bool InQueue(int32_t handle, int32_t& count) override {
    std::lock_guard lock(m_mutex);
    TOpenPort* port = FindLocked(handle);
    if (port == nullptr) return false;
    PullLocked(handle, *port);
    count = static_cast<int32_t>(std::min<std::size_t>(port->Received.size(), INT32_MAX));
    return true;
  }

  // Reads exactly count bytes. Like a synchronous read of a port without read time-outs, it waits
  // for bytes not yet there; callers ask only for what InQueue has shown waiting.
  bool Read(int32_t handle, uint8_t* buffer, std::size_t count) override {
    std::size_t done = 0;
    for (;;) {
      int error = 0;
      {
        std::lock_guard lock(m_mutex);
        TOpenPort* port = FindLocked(handle);
        if (port == nullptr) return Fail(EBADF);
        if (port->Received.size() < count - done) error = PullLocked(handle, *port);
        while (done < count && !port->Received.empty()) {
          buffer[done++] = port->Received.front();
          port->Received.pop_front();
        }
      }
      if (done == count) return true;
      if (error != 0) return Fail(error);
      if (!WaitReady(handle, POLLIN)) return false;
    }
  }

  bool Write(int32_t handle, const uint8_t* bytes, std::size_t count) override {
    if (!Owns(handle)) return Fail(EBADF);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::write(handle, bytes + done, count - done);
      if (n >= 0) {
        done += static_cast<std::size_t>(n);
      } else if (errno == EAGAIN) {
        if (!WaitReady(handle, POLLOUT)) return false;
      } else if (errno != EINTR) {
        return Fail(errno);
      }
    }
    return true;
  }

  // Waits for the queued output to leave as DrainOutput does: the kernel's queue (TIOCOUTQ) is
  // watched, because tcdrain waits for it without a bound and a wedged USB adapter never empties
  // it; once it is empty, tcdrain waits for the driver's and the UART's own buffers, a wait the
  // drivers bound. tcflush(TCOFLUSH) discards. A signal that interrupts tcdrain does not end it.
  TDrainEnd Drain(int32_t handle, const TDrainLimits& limits) override {
    if (!Owns(handle)) {
      Fail(EBADF);
      return TDrainEnd::Failed;
    }
    termios settings{};
    const uint32_t rate = tcgetattr(handle, &settings) == 0 ? BaudRateOf(cfgetospeed(&settings)) : 0;
    TPosixOutput output(handle);
    const TDrainEnd end = DrainOutput(output, limits, rate > 0 ? 11.0 / rate : 0.001, SteadyClock());
    if (end == TDrainEnd::Failed) Fail(output.Error());
    if (end == TDrainEnd::Stalled) Fail(ETIMEDOUT);
    if (end == TDrainEnd::Stopped) Fail(ECANCELED);
    return end;
  }

  // Blocks in the port's epoll instance until the receive count exceeds knownCount. Every look
  // reads the line discipline empty, so each wake-up of the edge-triggered instance means new
  // input (or a hang-up). A hung-up or failing port sleeps the time-out out instead of returning
  // early, so a caller's loop never turns into a spin.
  bool WaitForInput(int32_t handle, int32_t knownCount, double timeoutSeconds) override {
    TClock& steady = SteadyClock();
    const TStamp start = steady.Now();
    const auto sleepItOut = [&] {
      WaitSeconds(steady, start, timeoutSeconds);
      return false;
    };
    const int epoll = EpollOf(handle);
    if (epoll < 0) return sleepItOut();
    for (;;) {
      std::size_t waiting = 0;
      int error = 0;
      {
        std::lock_guard lock(m_mutex);
        TOpenPort* port = FindLocked(handle);
        if (port == nullptr) return sleepItOut();
        error = PullLocked(handle, *port);
        waiting = port->Received.size();
      }
      if (knownCount < 0 || waiting > static_cast<std::size_t>(knownCount)) return true;
      if (error != 0) return sleepItOut();
      const double remaining = timeoutSeconds - (steady.Now() - start);
      if (remaining <= 0) return false;
      epoll_event event{};
      // Capped at a day: the loop waits again for whatever remains.
      const timespec timeout = ToTimespec(std::min(remaining, 86400.0));
      const int ready = epoll_pwait2(epoll, &event, 1, &timeout, nullptr);
      if (ready < 0 && errno != EINTR) return sleepItOut();
    }
  }

  bool Escape(int32_t handle, int function) override {
    if (!Owns(handle)) return false;
    int line = 0;
    unsigned long request = 0;
    switch (function) {
      case SETRTS:
        line = TIOCM_RTS;
        request = TIOCMBIS;
        break;
      case CLRRTS:
        line = TIOCM_RTS;
        request = TIOCMBIC;
        break;
      case SETDTR:
        line = TIOCM_DTR;
        request = TIOCMBIS;
        break;
      case CLRDTR:
        line = TIOCM_DTR;
        request = TIOCMBIC;
        break;
      default:
        return false;
    }
    return ioctl(handle, request, &line) == 0;
  }

  // Drops DTR and RTS, restores the line settings found on open, lifts TIOCEXCL, which would
  // otherwise outlive us on a tty that another program keeps open, and closes. A real port is left
  // at speed 0, so that its next open raises no line; a pseudo-terminal, which has no lines, keeps
  // the speed it was found at. Output has been drained by every write, so nothing waits for it
  // here. Only descriptors opened here are closed.
  bool Close(int32_t handle) override {
    TOpenPort port{};
    {
      std::lock_guard lock(m_mutex);
      const auto entry = m_open.find(handle);
      if (entry == m_open.end()) return false;
      port = std::move(entry->second);
      m_open.erase(entry);
    }
    ::close(port.Epoll);
    DropModemLines(handle);
    termios leave = port.Found;
    if (!port.PseudoTerminal) {
      cfsetispeed(&leave, B0);
      cfsetospeed(&leave, B0);
    }
    tcsetattr(handle, TCSANOW, &leave);
    ioctl(handle, TIOCNXCL);
    // Linux releases the descriptor even when close reports an error.
    return ::close(handle) == 0 || errno != EBADF;
  }

  uint32_t LineErrors(int32_t handle) override {
    std::lock_guard lock(m_mutex);
    const TOpenPort* port = FindLocked(handle);
    return port == nullptr ? 0 : port->Decoder.LineErrors();
  }

  // Bytes that arrived before the call are judged by the setting they arrived under: the line
  // discipline is read empty first, and the new setting applies to everything read after.
  bool DropZerosWithErrors(int32_t handle, bool drop) override {
    std::lock_guard lock(m_mutex);
    TOpenPort* port = FindLocked(handle);
    if (port == nullptr) return false;
    PullLocked(handle, *port);
    port->Decoder.SetDropZeros(drop);
    return true;
  }

  uint32_t LastError() override { return m_lastError.load(); }

  // The thread runs in the real-time class at its lowest priority where the account may (root, or
  // RLIMIT_RTPRIO of 1 or more), else at a nice value ReplyWindowNiceSteps lower as far as RLIMIT_NICE
  // lets it (20 - its value; most systems give 0, which allows no lowering at all), else as it was.
  // Linux keeps both per thread; a process or thread started meanwhile gets the normal class back
  // (SCHED_RESET_ON_FORK). Given back by the same call with keep false, from whichever thread.
  std::string KeepReplyWindows(bool keep) override {
    std::lock_guard lock(m_priorityMutex);
    if (!keep) {
      if (!m_raised) return {};
      const TRaisedThread raised = *m_raised;
      m_raised.reset();
      sched_param normal{};
      if (raised.RealTime && sched_setscheduler(raised.Thread, SCHED_OTHER, &normal) != 0 && errno != ESRCH)
        return "thread priority not given back: " + std::string(std::strerror(errno));
      if (setpriority(PRIO_PROCESS, static_cast<id_t>(raised.Thread), raised.Nice) != 0 && errno != ESRCH)
        return "thread priority not given back: " + std::string(std::strerror(errno));
      return "thread priority given back: nice " + std::to_string(raised.Nice);
    }
    if (m_raised) return {};
    const pid_t thread = gettid();
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (nice == -1 && errno != 0) return {};
    const std::string was = " (was nice " + std::to_string(nice) + ")";
    sched_param realTime{};
    realTime.sched_priority = ReplyWindowRealTimePriority;
    if (sched_setscheduler(thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &realTime) == 0) {
      m_raised = TRaisedThread{thread, nice, true};
      return "thread priority raised for the reply windows: real-time (SCHED_FIFO " +
             std::to_string(ReplyWindowRealTimePriority) + ")" + was;
    }
    const int wanted = std::max(nice - ReplyWindowNiceSteps, -20);
    rlimit limit{};
    const bool limited = getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    // The wanted value, else the lowest the limit allows.
    std::vector<int> tries{wanted};
    if (limited && limit.rlim_cur <= 40) {
      const int lowest = 20 - static_cast<int>(limit.rlim_cur);
      if (lowest > wanted && lowest < nice) tries.push_back(lowest);
    }
    for (const int target : tries) {
      if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread), target) == 0) {
        m_raised = TRaisedThread{thread, nice, false};
        return "thread priority raised for the reply windows: nice " + std::to_string(target) + was;
      }
    }
    rlimit realTimeLimit{};
    getrlimit(RLIMIT_RTPRIO, &realTimeLimit);
    const auto limitText = [](const rlimit& value) {
      return value.rlim_cur == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value.rlim_cur);
    };
    return "thread priority kept at nice " + std::to_string(nice) +
           ": the account may not raise it (RLIMIT_RTPRIO " + limitText(realTimeLimit) + ", RLIMIT_NICE " +
           (limited ? std::to_string(limit.rlim_cur) : "unlimited") + ")";
  }

 private:
  // What KeepReplyWindows asks for. The lowest real-time priority: ahead of every thread of the
  // normal class (busy loops, bursts of processes, builds in other sessions, which the scheduler
  // weighs by session rather than by nice value), behind the system's own real-time threads. The
  // run sleeps through its pauses and waits, so it takes from the others only the moments it needs
  // (a few tenths of a percent of one core); the system keeps 5 % of each core for the normal class
  // whatever a real-time thread does. The nice value where real time is refused: a thread at nice
  // -10 weighs about nine times one at 0.
  static constexpr int ReplyWindowRealTimePriority = 1;
  static constexpr int ReplyWindowNiceSteps = 10;
  struct TRaisedThread {
    pid_t Thread = 0;
    int Nice = 0;           // before it was raised
    bool RealTime = false;  // in the real-time class (else only its nice value changed)
  };

  struct TOpenPort {
    termios Found{};               // the line settings found on open, restored on close
    int Epoll = -1;                // the epoll instance in which waits for the port's input block
    bool PseudoTerminal = false;   // no modem lines; the simulator reads its speed
    std::deque<uint8_t> Received;  // bytes received and decoded, not yet read
    TMarkDecoder Decoder;
  };

  TOpenPort* FindLocked(int32_t handle) {
    const auto entry = m_open.find(handle);
    return entry == m_open.end() ? nullptr : &entry->second;
  }

  // Reads everything the line discipline holds into the port's receive buffer, decoding marks.
  // Returns 0, or the error of a read that failed (EIO when the other end hung up).
  static int PullLocked(int fd, TOpenPort& port) {
    uint8_t chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        port.Decoder.Feed(chunk, static_cast<std::size_t>(n), port.Received);
      } else if (n == 0) {
        return EIO;
      } else if (errno == EAGAIN) {
        return 0;
      } else if (errno != EINTR) {
        return errno;
      }
    }
  }

  bool Owns(int32_t handle) {
    std::lock_guard lock(m_mutex);
    return m_open.count(handle) != 0;
  }

  int EpollOf(int32_t handle) {
    std::lock_guard lock(m_mutex);
    const auto entry = m_open.find(handle);
    return entry == m_open.end() ? -1 : entry->second.Epoll;
  }

  bool Fail(int error) {
    m_lastError.store(static_cast<uint32_t>(error));
    return false;
  }

  int32_t FailOpen(int error) {
    m_lastOpenError.store(error);
    return -1;
  }

  // The thread that opens a port drives it: its pauses and time-outs should end when due, not up
  // to the kernel's default timer slack (50 us) later, which adds up over a thousand exchanges.
  static void UseFineTimerSlack() {
    constexpr unsigned long OneMicrosecond = 1000;
    prctl(PR_SET_TIMERSLACK, OneMicrosecond, 0, 0, 0);
  }

  // Blocks until the port is ready for `events`; false (and the error recorded) when it fails.
  bool WaitReady(int fd, short events) {
    pollfd entry{fd, events, 0};
    for (;;) {
      const int ready = ::poll(&entry, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Fail(errno);
      if ((entry.revents & events) != 0) return true;
      return Fail(EIO);  // POLLHUP, POLLERR or POLLNVAL without readiness
    }
  }

  std::mutex m_mutex;
  std::map<int32_t, TOpenPort> m_open;
  std::atomic<uint32_t> m_lastError{0};
  std::atomic<int> m_lastOpenError{0};
  std::mutex m_priorityMutex;
  std::optional<TRaisedThread> m_raised;
};

}  // namespace

void TMarkDecoder::Feed(const uint8_t* raw, std::size_t count, std::deque<uint8_t>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t byte = raw[i];
    if (m_pending == 0) {
      if (byte == 0xFF) {
        m_pending = 1;
      } else {
        out.push_back(byte);
      }
    } else if (m_pending == 1) {
      if (byte == 0x00) {
        m_pending = 2;
        continue;
      }
      // 0xFF 0xFF is one 0xFF. Anything else after 0xFF is no mark the line discipline makes:
      // both bytes go on unchanged.
      out.push_back(0xFF);
      if (byte != 0xFF) out.push_back(byte);
      m_pending = 0;
    } else {
      // A character received with an error goes on as received, except an all-zero one while
      // zeros are dropped: that is what a break or a line held low looks like, and it must not
      // pass for the 0x00 answer then awaited.
      if (byte != 0x00 || !m_dropZeros) out.push_back(byte);
      ++m_lineErrors;
      m_pending = 0;
    }
  }
}

TAdapterLatency LastAdapterLatency() {
  std::lock_guard lock(LatencyMutex);
  return LatencyOfLastOpen;
}

TSerialPlatform& SystemSerialPlatform() {
  static TPosixSerialPlatform platform;
  return platform;
}

int32_t OpenResolvedComDevice(int32_t portNumber, const TComDevice& resolved) {
  return static_cast<TPosixSerialPlatform&>(SystemSerialPlatform()).OpenResolved(portNumber, resolved);
}
