// The POSIX back end on a fake kernel that behaves like a real UART where a pseudo-terminal does
// not: this test program is linked with the system calls of the serial layer wrapped
// (-Wl,--wrap, see tests/CMakeLists.txt), and calls on the device under test go to the model
// below, while a pseudo-terminal underneath carries the bytes.
//
// The model, as Linux's serial core and the usb-serial drivers behave:
// - open raises DTR and RTS when the stored speed is not 0; a speed leaving 0 raises both; a
//   speed going to 0 drops both; the last close drops both when HUPCL is set;
// - TIOCMBIS/TIOCMBIC/TIOCMGET act on the model's lines (a pty refuses them);
// - the settings are kept as given (a pty drops PARENB), and fstat and stat show an onboard UART;
// - written bytes leave one after another at the line's speed (or TransmitSlowdown times slower)
//   after TransmitDelay (never when the transmitter is dead); TIOCOUTQ counts what has not left,
//   tcdrain waits for it, TCOFLUSH discards it;
// - received bytes can be given a framing error: the line discipline (PARMRK) then hands each
//   over marked, as 0xFF 0x00 and the byte.

#include <fcntl.h>
#include <pty.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeUi.h"
#include "ScopedEnv.h"
#include "SerialTestUtil.h"
#include "serial/Ports.h"
#include "serial/SComm.h"
#include "serial/TermiosSpeeds.h"
#include "upgrade/Upgrade.h"

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_close(int fd);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_tcgetattr(int fd, termios* settings);
int __real_tcsetattr(int fd, int when, const termios* settings);
int __real_tcdrain(int fd);
int __real_tcflush(int fd, int queue);
int __real_fstat(int fd, struct stat* status);
int __real_stat(const char* path, struct stat* status);
ssize_t __real_write(int fd, const void* bytes, size_t count);
ssize_t __real_read(int fd, void* bytes, size_t count);
}

namespace {

// One thing that happened on the modelled device, in order.
struct TKernelEvent {
  std::string What;  // "open", "close", "TIOCMBIS", "TIOCMBIC", "tcsetattr", "tcdrain", "TCOFLUSH"
  double Time = 0;
  bool Dtr = false;  // the lines after it
  bool Rts = false;
  bool Raised = false;  // the kernel itself raised the lines in this call
};

struct TUart {
  std::mutex Mutex;
  dev_t Device = 0;
  bool Active = false;
  std::set<int> Fds;
  bool Dtr = false;
  bool Rts = false;
  termios Settings{};
  bool HaveSettings = false;
  std::vector<TKernelEvent> Events;
  // Transmitter: bytes not yet sent leave from TxStart on, one per character time.
  double TransmitDelay = 0;
  double TransmitSlowdown = 1;
  bool TransmitterDead = false;
  double TxStart = 0;
  std::size_t TxQueued = 0;
  // Receiver: this many of the next bytes received come with a framing error.
  std::size_t Damaged = 0;

  void Note(const std::string& what, bool raised = false) {
    Events.push_back({what, TimeStamp(), Dtr, Rts, raised});
  }
  double CharSeconds() const {
    const uint32_t rate = BaudRateOf(cfgetospeed(&Settings));
    return ((Settings.c_cflag & PARENB) != 0 ? 11.0 : 10.0) / (rate != 0 ? rate : 9600);
  }
  // Bytes still queued now.
  std::size_t Queued() const {
    if (TransmitterDead) return TxQueued;
    const double sent = std::max(0.0, (TimeStamp() - TxStart) / (CharSeconds() * TransmitSlowdown));
    return sent >= static_cast<double>(TxQueued) ? 0 : TxQueued - static_cast<std::size_t>(sent);
  }
};

TUart Uart;

bool Modelled(int fd) {
  return Uart.Active && Uart.Fds.count(fd) != 0;
}

}  // namespace

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  const int fd = __real_open(path, flags, mode);
  struct stat status {};
  if (fd < 0 || __real_fstat(fd, &status) != 0) return fd;
  std::lock_guard lock(Uart.Mutex);
  if (!Uart.Active || status.st_rdev != Uart.Device) return fd;
  Uart.Fds.insert(fd);
  const bool raise = cfgetospeed(&Uart.Settings) != B0;
  if (raise) Uart.Dtr = Uart.Rts = true;
  Uart.Note("open", raise);
  return fd;
}

int __wrap_close(int fd) {
  {
    std::lock_guard lock(Uart.Mutex);
    if (Modelled(fd)) {
      Uart.Fds.erase(fd);
      if (Uart.Fds.empty() && (Uart.Settings.c_cflag & HUPCL) != 0) Uart.Dtr = Uart.Rts = false;
      Uart.Note("close");
    }
  }
  return __real_close(fd);
}

int __wrap_fstat(int fd, struct stat* status) {
  const int result = __real_fstat(fd, status);
  std::lock_guard lock(Uart.Mutex);
  if (result == 0 && Modelled(fd)) status->st_rdev = makedev(4, 64);  // ttyS0
  return result;
}

// The device node names the same ttyS0 to a look by path as to its open descriptors.
int __wrap_stat(const char* path, struct stat* status) {
  const int result = __real_stat(path, status);
  std::lock_guard lock(Uart.Mutex);
  if (result == 0 && Uart.Active && S_ISCHR(status->st_mode) && status->st_rdev == Uart.Device)
    status->st_rdev = makedev(4, 64);
  return result;
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  {
    std::lock_guard lock(Uart.Mutex);
    if (Modelled(fd)) {
      const auto lines = [&] { return *static_cast<int*>(argument); };
      switch (request) {
        case TIOCMBIS:
          if ((lines() & TIOCM_DTR) != 0) Uart.Dtr = true;
          if ((lines() & TIOCM_RTS) != 0) Uart.Rts = true;
          Uart.Note("TIOCMBIS");
          return 0;
        case TIOCMBIC:
          if ((lines() & TIOCM_DTR) != 0) Uart.Dtr = false;
          if ((lines() & TIOCM_RTS) != 0) Uart.Rts = false;
          Uart.Note("TIOCMBIC");
          return 0;
        case TIOCMGET:
          *static_cast<int*>(argument) = (Uart.Dtr ? TIOCM_DTR : 0) | (Uart.Rts ? TIOCM_RTS : 0);
          return 0;
        case TIOCOUTQ:
          *static_cast<int*>(argument) = static_cast<int>(Uart.Queued());
          return 0;
        default:
          break;
      }
    }
  }
  return __real_ioctl(fd, request, argument);
}

int __wrap_tcgetattr(int fd, termios* settings) {
  std::lock_guard lock(Uart.Mutex);
  if (Modelled(fd) && Uart.HaveSettings) {
    *settings = Uart.Settings;
    return 0;
  }
  return __real_tcgetattr(fd, settings);
}

int __wrap_tcsetattr(int fd, int when, const termios* settings) {
  const int result = __real_tcsetattr(fd, when, settings);
  std::lock_guard lock(Uart.Mutex);
  if (!Modelled(fd)) return result;
  const bool wasZero = cfgetospeed(&Uart.Settings) == B0;
  const bool isZero = cfgetospeed(settings) == B0;
  Uart.Settings = *settings;
  Uart.HaveSettings = true;
  bool raised = false;
  if (!wasZero && isZero) Uart.Dtr = Uart.Rts = false;
  if (wasZero && !isZero) raised = Uart.Dtr = Uart.Rts = true;
  Uart.Note("tcsetattr", raised);
  return 0;
}

ssize_t __wrap_write(int fd, const void* bytes, size_t count) {
  const ssize_t written = __real_write(fd, bytes, count);
  std::lock_guard lock(Uart.Mutex);
  if (written > 0 && Modelled(fd)) {
    const std::size_t queued = Uart.Queued();
    const double now = TimeStamp();
    Uart.TxStart = queued == 0 ? now + Uart.TransmitDelay : Uart.TxStart;
    Uart.TxQueued = (queued == 0 ? 0 : Uart.TxQueued) + static_cast<std::size_t>(written);
  }
  return written;
}

// Bytes received with an error reach the reader marked, as 0xFF 0x00 and the byte (the tests give
// no 0xFF an error: the pty's line discipline doubles those on its own).
ssize_t __wrap_read(int fd, void* bytes, size_t count) {
  std::lock_guard lock(Uart.Mutex);
  if (!Modelled(fd) || Uart.Damaged == 0 || count < 3) return __real_read(fd, bytes, count);
  std::vector<uint8_t> received(count / 3);
  const ssize_t n = __real_read(fd, received.data(), received.size());
  if (n <= 0) return n;
  auto* out = static_cast<uint8_t*>(bytes);
  std::size_t length = 0;
  for (ssize_t i = 0; i < n; ++i) {
    if (Uart.Damaged > 0) {
      out[length++] = 0xFF;
      out[length++] = 0x00;
      --Uart.Damaged;
    }
    out[length++] = received[static_cast<std::size_t>(i)];
  }
  return static_cast<ssize_t>(length);
}

int __wrap_tcdrain(int fd) {
  for (;;) {
    {
      std::lock_guard lock(Uart.Mutex);
      if (!Modelled(fd)) return __real_tcdrain(fd);
      if (Uart.Queued() == 0) {
        Uart.Note("tcdrain");
        return 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int __wrap_tcflush(int fd, int queue) {
  std::lock_guard lock(Uart.Mutex);
  if (Modelled(fd) && (queue == TCOFLUSH || queue == TCIOFLUSH)) {
    Uart.TxQueued = 0;
    Uart.Note("TCOFLUSH");
  }
  return __real_tcflush(fd, queue);
}

}  // extern "C"

namespace {

class UartKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0);
    struct stat status {};
    ASSERT_EQ(__real_fstat(m_slave, &status), 0);
    std::string pattern = (std::filesystem::temp_directory_path() / "uze-uart-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    std::filesystem::create_symlink(ttyname(m_slave), m_dir / "com2");
    m_portDir.emplace("UZE_PORT_DIR", m_dir.string());
    std::lock_guard lock(Uart.Mutex);
    Uart.Device = status.st_rdev;
    Uart.Active = true;
    Uart.Fds.clear();
    // As the port is found after boot: 9600 baud, HUPCL, lines low.
    ASSERT_EQ(__real_tcgetattr(m_slave, &Uart.Settings), 0);
    cfsetspeed(&Uart.Settings, B9600);
    Uart.Settings.c_cflag |= HUPCL;
    Uart.HaveSettings = true;
    Uart.Dtr = Uart.Rts = false;
    Uart.Events.clear();
    Uart.TransmitDelay = 0;
    Uart.TransmitSlowdown = 1;
    Uart.TransmitterDead = false;
    Uart.TxQueued = 0;
    Uart.Damaged = 0;
    ResetPanelComm();
  }

  void TearDown() override {
    ClosePort();
    {
      std::lock_guard lock(Uart.Mutex);
      Uart.Active = false;
    }
    m_portDir.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
    close(m_master);
    close(m_slave);
  }

  static std::vector<TKernelEvent> Events() {
    std::lock_guard lock(Uart.Mutex);
    return Uart.Events;
  }

  static void ClearEvents() {
    std::lock_guard lock(Uart.Mutex);
    Uart.Events.clear();
  }

  // Every moment a line was up, as the events before and after it.
  static std::vector<std::string> Rises(const std::vector<TKernelEvent>& events) {
    std::vector<std::string> rises;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (!(events[i].Dtr || events[i].Rts)) continue;
      rises.push_back(events[i].What +
                      (i + 1 < events.size() ? " until " + events[i + 1].What : " to the end"));
    }
    return rises;
  }

  // The panel sends bytes, the first `damaged` of them with a framing error.
  void Receive(const std::vector<uint8_t>& bytes, std::size_t damaged = 0) {
    {
      std::lock_guard lock(Uart.Mutex);
      Uart.Damaged += damaged;
    }
    ASSERT_EQ(__real_write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  int m_master = -1;
  int m_slave = -1;
  std::filesystem::path m_dir;
  std::optional<TScopedEnv> m_portDir;
};

TEST_F(UartKernelTest, OpeningRaisesNothingBeyondTheOneCallThatCannotBeHelped) {
  // First open of a port stored at 9600: the open raises both, and the next call drops them.
  ASSERT_TRUE(OpenLinkPort(2));
  auto events = Events();
  ASSERT_GE(events.size(), 2U);
  EXPECT_EQ(events[0].What, "open");
  EXPECT_TRUE(events[0].Raised);
  EXPECT_EQ(events[1].What, "TIOCMBIC") << "the lines dropped as the first call after the open";
  EXPECT_FALSE(events[1].Dtr || events[1].Rts);
  EXPECT_EQ(Rises(events), std::vector<std::string>{"open until TIOCMBIC"});

  // Close drops the lines and leaves the port at speed 0.
  ClearEvents();
  ClosePort();
  events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().What, "close");
  EXPECT_EQ(Rises(events), std::vector<std::string>{});
  {
    std::lock_guard lock(Uart.Mutex);
    EXPECT_EQ(cfgetospeed(&Uart.Settings), B0);
  }

  // Every later open raises nothing; leaving speed 0 does, and the very next call drops them.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ClearEvents();
    ASSERT_TRUE(round % 2 == 0 ? OpenFastPort(2) : OpenServicePort(2));
    events = Events();
    ASSERT_GE(events.size(), 3U);
    EXPECT_EQ(events[0].What, "open");
    EXPECT_FALSE(events[0].Raised);
    EXPECT_EQ(Rises(events), std::vector<std::string>{"tcsetattr until TIOCMBIC"});
    ClosePort();
  }
}

TEST_F(UartKernelTest, EscapesChangeTheLinesAndCloseDropsThem) {
  ASSERT_TRUE(OpenLinkPort(2));
  ClearEvents();
  CommEscape(SETRTS);
  CommEscape(SETDTR);
  CommEscape(CLRRTS);
  {
    std::lock_guard lock(Uart.Mutex);
    EXPECT_TRUE(Uart.Dtr);
    EXPECT_FALSE(Uart.Rts);
  }
  ClosePort();
  const auto events = Events();
  ASSERT_GE(events.size(), 4U);
  EXPECT_EQ(events[0].What, "TIOCMBIS");
  EXPECT_TRUE(events[0].Rts && !events[0].Dtr);
  EXPECT_TRUE(events[1].Rts && events[1].Dtr);
  EXPECT_TRUE(!events[2].Rts && events[2].Dtr);
  EXPECT_FALSE(events.back().Dtr || events.back().Rts);
  // DTR is dropped by the tool itself before the settings are restored, not left to HUPCL.
  const auto drop =
      std::find_if(events.begin() + 3, events.end(), [](const TKernelEvent& e) { return !e.Dtr; });
  ASSERT_NE(drop, events.end());
  EXPECT_EQ(drop->What, "TIOCMBIC");
}

TEST_F(UartKernelTest, WriteReturnsWhenTheTransmitterHasSentTheBytes) {
  ASSERT_TRUE(OpenLinkPort(2));
  {
    std::lock_guard lock(Uart.Mutex);
    Uart.TransmitDelay = 0.2;  // an adapter that starts sending late
  }
  const std::vector<uint8_t> request(96, 0x55);
  const double wire = WireSeconds(PanelComm.Dcb, request.size());  // 50 ms at 19200
  const TStamp stamp = TimeStamp();
  CommWrite(PanelComm, request.data(), static_cast<uint16_t>(request.size()));
  const double took = SecondsSince(stamp);
  EXPECT_GE(took, 0.2 + wire);
  EXPECT_LT(took, 0.2 + wire + SchedulingSlack);
  EXPECT_EQ(PanelComm.ErrorText, "");
  const auto events = Events();
  EXPECT_EQ(events.back().What, "tcdrain");
}

TEST_F(UartKernelTest, WriteOnADeadTransmitterGivesUpAndDiscardsTheOutput) {
  ASSERT_TRUE(OpenLinkPort(2));
  {
    std::lock_guard lock(Uart.Mutex);
    Uart.TransmitterDead = true;
  }
  const std::vector<uint8_t> request(96, 0x55);
  const double wire = WireSeconds(PanelComm.Dcb, request.size());
  const double cpuStart = ThreadCpuSeconds();
  const TStamp stamp = TimeStamp();
  CommWrite(PanelComm, request.data(), static_cast<uint16_t>(request.size()));
  const double took = SecondsSince(stamp);
  EXPECT_GE(took, 2 * wire + 1.0);
  EXPECT_LT(took, 2 * wire + 1.0 + SchedulingSlack);
  EXPECT_LT(ThreadCpuSeconds() - cpuStart, 0.1) << "the drain spun";
  EXPECT_EQ(PanelComm.ErrorText, CommErrorText(ETIMEDOUT));
  const auto events = Events();
  EXPECT_EQ(events.back().What, "TCOFLUSH");
  ClosePort();
  EXPECT_EQ(PanelComm.Handle, -1) << "closing does not wait for the dead transmitter";
}

// An adapter that sends, but far slower than the line (its queue moves, never standing still for
// the bound): the write waits for every byte, however long that takes, and discards nothing.
TEST_F(UartKernelTest, WriteThroughASlowTransmitterWaitsForEveryByteBeyondTheBound) {
  ASSERT_TRUE(OpenLinkPort(2));
  {
    std::lock_guard lock(Uart.Mutex);
    Uart.TransmitSlowdown = 60;  // 1.5 s for the request below
  }
  const std::vector<uint8_t> request(48, 0x55);
  const double wire = WireSeconds(PanelComm.Dcb, request.size());  // 25 ms at 19200
  const double cpuStart = ThreadCpuSeconds();
  const TStamp stamp = TimeStamp();
  CommWrite(PanelComm, request.data(), static_cast<uint16_t>(request.size()));
  const double took = SecondsSince(stamp);
  EXPECT_GE(took, 60 * wire) << "returned before the transmitter had sent everything";
  EXPECT_GT(took, 2 * wire + 1.0) << "the queue moved, so the bound was not reached";
  EXPECT_LT(took, 60 * wire + SchedulingSlack);
  EXPECT_LT(ThreadCpuSeconds() - cpuStart, 0.1) << "the drain spun";
  EXPECT_EQ(PanelComm.ErrorText, "");
  const auto events = Events();
  EXPECT_EQ(events.back().What, "tcdrain");
  EXPECT_TRUE(
      std::none_of(events.begin(), events.end(), [](const TKernelEvent& e) { return e.What == "TCOFLUSH"; }));
}

// A 0x00 received with an error is passed on and counted, and the sum or value check of the
// exchange decides; only while zeros with errors are dropped (the wait for the boot loader's link
// answer) does it not go on. Other bytes with errors, and a clean 0x00, always go on.
TEST_F(UartKernelTest, AZeroWithAnErrorIsDroppedOnlyWhileZerosWithErrorsAreDropped) {
  ASSERT_TRUE(OpenLinkPort(2));
  TSerialPlatform& platform = SystemSerialPlatform();
  const std::string zero(1, '\0');

  Receive({0x00, 0x41}, 1);
  EXPECT_EQ(CommReadChar(PanelComm, 1.0), zero) << "passed on outside the link answer";
  EXPECT_EQ(CommReadChar(PanelComm, 1.0), "A");
  EXPECT_EQ(platform.LineErrors(PanelComm.Handle), 1U);

  CommDropZerosWithErrors(PanelComm, true);
  Receive({0x00}, 1);
  EXPECT_EQ(CommReadChar(PanelComm, 0.2), "") << "taken for the link answer";
  EXPECT_EQ(platform.LineErrors(PanelComm.Handle), 2U) << "dropped, but counted";
  Receive({0x55, 0x00}, 1);
  EXPECT_EQ(CommReadChar(PanelComm, 1.0), "U") << "another byte with an error goes on";
  EXPECT_EQ(CommReadChar(PanelComm, 1.0), zero) << "a clean 0x00 goes on";
  EXPECT_EQ(platform.LineErrors(PanelComm.Handle), 3U);

  CommDropZerosWithErrors(PanelComm, false);
  Receive({0x00}, 1);
  EXPECT_EQ(CommReadChar(PanelComm, 1.0), zero) << "passed on again after the link answer";
  EXPECT_EQ(platform.LineErrors(PanelComm.Handle), 4U);
}

// The link stage itself: a boot loader whose first answers come as a 0x00 with a framing error (a
// break, as adapters that do not report breaks show it) is linked only by the clean 0x00 after them.
TEST_F(UartKernelTest, LinkStageTakesNoDamagedZeroForTheBootLoadersAnswer) {
  constexpr int DamagedAnswers = 3;
  std::atomic<bool> stop{false};
  std::atomic<int> probes{0};
  std::thread bootLoader([&] {
    while (!stop) {
      pollfd entry{m_master, POLLIN, 0};
      uint8_t request = 0;
      if (poll(&entry, 1, 20) <= 0 || __real_read(m_master, &request, 1) != 1) continue;
      if (request == 0x00) {
        Receive({0x00}, probes++ < DamagedAnswers ? 1 : 0);
      } else if (request == 0x55) {
        Receive({0xAA});  // the erase is done
      }
    }
  });
  TFakeUi ui;
  const bool linked = LinkBootLoader(ui, 2);
  stop = true;
  bootLoader.join();

  EXPECT_TRUE(linked) << (ui.Notices.empty() ? "" : ui.Notices.back().Text);
  EXPECT_GT(probes, DamagedAnswers) << "a damaged 0x00 was taken for the link answer";
  EXPECT_EQ(LastReply, std::optional<uint8_t>(0xAA));
  EXPECT_EQ(SystemSerialPlatform().LineErrors(PanelComm.Handle), static_cast<uint32_t>(DamagedAnswers));
}

}  // namespace
