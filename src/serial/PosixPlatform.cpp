// The POSIX (Linux) back end of the serial platform: termios for the line settings, TIOCEXCL and
// flock for exclusive use, FIONREAD for the receive count, epoll for waits, TIOCMBIS/TIOCMBIC for
// the modem lines.

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "serial/Platform.h"
#include "serial/PortNames.h"
#include "serial/SComm.h"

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

struct TBaudSpeed {
  uint32_t Rate;
  speed_t Speed;
};

// Rates with a termios constant. 14400, 56000 and 256000 have none: a port cannot be set to them
// through termios and SetState refuses them. (Linux could reach them through termios2 with
// BOTHER; the presets never use them, so that second interface is not worth carrying.)
constexpr TBaudSpeed BaudSpeeds[] = {
    {50, B50},          {75, B75},         {110, B110},         {134, B134},         {150, B150},
    {200, B200},        {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},      {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},    {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},  {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}};

std::optional<speed_t> SpeedOf(uint32_t rate) {
  for (const auto& entry : BaudSpeeds) {
    if (entry.Rate == rate) return entry.Speed;
  }
  return std::nullopt;
}

uint32_t RateOf(speed_t speed) {
  for (const auto& entry : BaudSpeeds) {
    if (entry.Speed == speed) return entry.Rate;
  }
  return 0;
}

// Linux pseudo-terminal slaves (/dev/pts/N) have the majors 136 to 143.
bool IsPseudoTerminal(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned int deviceMajor = major(status.st_rdev);
  return deviceMajor >= 136 && deviceMajor <= 143;
}

// USB adapters otherwise hold received bytes back for up to 16 ms. Ports without the serial
// core interface (a pseudo-terminal) refuse; that is fine.
void RequestLowLatency(int fd) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
  serial.flags |= ASYNC_LOW_LATENCY;
  ioctl(fd, TIOCSSERIAL, &serial);
}

void SetModemLine(int fd, int line, bool raised) {
  // The result is ignored: a pseudo-terminal has no modem lines (ENOTTY).
  ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &line);
}

// The settings that SetState asks for and a port must hold afterwards. A pseudo-terminal always
// runs with 8 data bits and without parity enable, so those two are not asked of it.
bool HoldsSettings(const termios& wanted, const termios& actual, bool pseudoTerminal) {
  tcflag_t cflagMask = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | CLOCAL | CREAD;
  if (pseudoTerminal) cflagMask &= ~(CSIZE | PARENB);
  constexpr tcflag_t IflagMask =
      IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK;
  constexpr tcflag_t LflagMask = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
  return cfgetospeed(&actual) == cfgetospeed(&wanted) && cfgetispeed(&actual) == cfgetispeed(&wanted) &&
         (actual.c_cflag & cflagMask) == (wanted.c_cflag & cflagMask) &&
         (actual.c_iflag & IflagMask) == (wanted.c_iflag & IflagMask) &&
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

class TPosixSerialPlatform final : public TSerialPlatform {
 public:
  int32_t Open(const std::string& portName) override {
    const std::string path = ComDevicePath(ParseComName(portName));
    if (path.empty()) return FailOpen(ENOENT);
    TFdGuard fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) return FailOpen(errno);
    // tcgetattr is what isatty asks: it fails on anything that is not a terminal.
    termios found{};
    if (tcgetattr(fd.Get(), &found) != 0) return FailOpen(errno);
    // flock keeps out every other opener, root included; TIOCEXCL adds the kernel's own guard
    // against later non-root openers that do not lock.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return FailOpen(errno);
    ioctl(fd.Get(), TIOCEXCL);
    RequestLowLatency(fd.Get());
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
    std::lock_guard lock(m_mutex);
    m_open[fd.Get()] = TOpenPort{found, epoll.Release()};
    m_lastOpenError.store(0);
    return fd.Release();
  }

  int LastOpenError() override { return m_lastOpenError.load(); }

  bool GetState(int32_t handle, TDcb& dcb) override {
    termios settings{};
    if (!Owns(handle) || tcgetattr(handle, &settings) != 0) return false;
    dcb.BaudRate = RateOf(cfgetospeed(&settings));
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
  bool SetState(int32_t handle, const TDcb& dcb) override {
    if (!Owns(handle)) return false;
    const std::optional<speed_t> speed = SpeedOf(dcb.BaudRate);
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
    wanted.c_cflag |= dataBits | ParityBits[dcb.Parity] | stopBits | CLOCAL | CREAD;
    wanted.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    if ((dcb.Flags & FlagParityCheck) != 0) wanted.c_iflag |= INPCK;
    wanted.c_cc[VMIN] = 1;
    wanted.c_cc[VTIME] = 0;
    cfsetispeed(&wanted, *speed);
    cfsetospeed(&wanted, *speed);
    // Success is judged by what the port holds afterwards, not by tcsetattr's result: glibc
    // reports EINVAL when no change took effect, which on a pseudo-terminal already at the speed
    // happens for a request that differs only in what the pty does not keep.
    tcsetattr(handle, TCSANOW, &wanted);
    termios actual{};
    if (tcgetattr(handle, &actual) != 0 || !HoldsSettings(wanted, actual, IsPseudoTerminal(handle))) {
      return false;
    }
    SetModemLine(handle, TIOCM_DTR, ((dcb.Flags >> DtrControlShift) & 3U) == ControlEnable);
    SetModemLine(handle, TIOCM_RTS, ((dcb.Flags >> RtsControlShift) & 3U) == ControlEnable);
    return true;
  }

  bool InQueue(int32_t handle, int32_t& count) override {
    int waiting = 0;
    if (!Owns(handle) || ioctl(handle, FIONREAD, &waiting) != 0) return false;
    count = waiting;
    return true;
  }

  // Reads exactly count bytes. Like a synchronous read of a port without read time-outs, it waits
  // for bytes not yet there; callers ask only for what InQueue has shown waiting.
  bool Read(int32_t handle, uint8_t* buffer, std::size_t count) override {
    if (!Owns(handle)) return Fail(EBADF);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::read(handle, buffer + done, count - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n == 0) {
        return Fail(EIO);  // the other end hung up
      } else if (errno == EAGAIN) {
        if (!WaitReady(handle, POLLIN)) return false;
      } else if (errno != EINTR) {
        return Fail(errno);
      }
    }
    return true;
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

  // Blocks in the port's epoll instance until the receive count exceeds knownCount. An edge left
  // from input that arrived before this wait only costs one extra pass. A hung-up or failing port
  // sleeps the time-out out instead of returning early, so a caller's loop never turns into a spin.
  bool WaitForInput(int32_t handle, int32_t knownCount, double timeoutSeconds) override {
    const TStamp start = TimeStamp();
    const auto sleepItOut = [&] {
      WaitSeconds(start, timeoutSeconds);
      return false;
    };
    const int epoll = EpollOf(handle);
    if (epoll < 0) return sleepItOut();
    for (;;) {
      int waiting = 0;
      if (ioctl(handle, FIONREAD, &waiting) != 0) return sleepItOut();
      if (waiting > knownCount) return true;
      const double remaining = timeoutSeconds - SecondsSince(start);
      if (remaining <= 0) return false;
      epoll_event event{};
      // Capped at a day: the loop waits again for whatever remains.
      const timespec timeout = ToTimespec(std::min(remaining, 86400.0));
      const int ready = epoll_pwait2(epoll, &event, 1, &timeout, nullptr);
      if (ready < 0 && errno != EINTR) return sleepItOut();
      if (ready > 0 && (event.events & (EPOLLHUP | EPOLLERR)) != 0) {
        if (ioctl(handle, FIONREAD, &waiting) == 0 && waiting > knownCount) return true;
        return sleepItOut();
      }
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

  // Restores the line settings found on open (after the output already written has gone out at
  // the port's own settings), lifts TIOCEXCL, which would otherwise outlive us on a tty that
  // another program keeps open, and closes. Only descriptors opened here are closed.
  bool Close(int32_t handle) override {
    TOpenPort port{};
    {
      std::lock_guard lock(m_mutex);
      const auto entry = m_open.find(handle);
      if (entry == m_open.end()) return false;
      port = entry->second;
      m_open.erase(entry);
    }
    ::close(port.Epoll);
    tcsetattr(handle, TCSADRAIN, &port.Found);
    ioctl(handle, TIOCNXCL);
    // Linux releases the descriptor even when close reports an error.
    return ::close(handle) == 0 || errno != EBADF;
  }

  uint32_t LastError() override { return m_lastError.load(); }

 private:
  struct TOpenPort {
    termios Found;  // the line settings found on open, restored on close
    int Epoll;      // the epoll instance in which waits for the port's input block
  };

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
};

}  // namespace

TSerialPlatform& SystemSerialPlatform() {
  static TPosixSerialPlatform platform;
  return platform;
}
