// The POSIX back end on a pseudo-terminal: the tool's side opens the pty slave as COM n through
// UZE_PORT_DIR, the test plays the far end on the master. A pty keeps the speed and stop bits
// that the slave sets (visible on the master) but not parity or data bits; those are covered by
// the fake platform.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ScopedEnv.h"
#include "SerialTestUtil.h"
#include "serial/Platform.h"
#include "serial/PosixPlatform.h"
#include "serial/SComm.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t PtyPort = 5;
constexpr const char* OpenFailedText = "Device identifier is invalid or unsupported";

std::size_t OpenDescriptorCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class PosixPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0);
    // The settings the tool finds on open: a cooked terminal at 4800 baud.
    termios found{};
    ASSERT_EQ(tcgetattr(m_slave, &found), 0);
    found.c_lflag |= ICANON | ECHO;
    found.c_iflag |= ICRNL;
    cfsetispeed(&found, B4800);
    cfsetospeed(&found, B4800);
    ASSERT_EQ(tcsetattr(m_slave, TCSANOW, &found), 0);

    std::string pattern = (fs::temp_directory_path() / "uze-pty-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    fs::create_symlink(ttyname(m_slave), m_dir / ("com" + std::to_string(PtyPort)));
    m_portDir.emplace("UZE_PORT_DIR", m_dir.string());

    m_comm.PortNumber = PtyPort;
    UseSettings(6, 2);  // the service port: 9600 baud, even parity
  }

  void TearDown() override {
    CommClose(m_comm);
    m_portDir.reset();
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
    if (m_master >= 0) close(m_master);
    close(m_slave);
  }

  void UseSettings(uint8_t baudIndex, uint8_t parityIndex, uint8_t byteSizeIndex = 4,
                   uint8_t stopBitsIndex = 0) {
    m_comm.BaudIndex = baudIndex;
    m_comm.ParityIndex = parityIndex;
    m_comm.ByteSizeIndex = byteSizeIndex;
    m_comm.StopBitsIndex = stopBitsIndex;
  }

  termios MasterView() const {
    termios settings{};
    EXPECT_EQ(tcgetattr(m_master, &settings), 0);
    return settings;
  }

  speed_t MasterSpeed() const {
    const termios settings = MasterView();
    return cfgetospeed(&settings);
  }

  void SendFromPanel(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Waits until the tool's side has count bytes waiting.
  void AwaitQueued(int32_t count) {
    ASSERT_TRUE(CommWaitInput(m_comm, count - 1, 1.0));
    ASSERT_EQ(CommInQueue(m_comm), count);
  }

  std::vector<uint8_t> ReadAtMaster(std::size_t count, double timeout = 2.0) {
    std::vector<uint8_t> bytes;
    const TStamp stamp = TimeStamp();
    while (bytes.size() < count && SecondsSince(stamp) < timeout) {
      pollfd entry{m_master, POLLIN, 0};
      if (poll(&entry, 1, 50) <= 0) continue;
      uint8_t chunk[4096];
      const ssize_t n = read(m_master, chunk, std::min(sizeof chunk, count - bytes.size()));
      if (n > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
  }

  int m_master = -1;
  int m_slave = -1;
  fs::path m_dir;
  std::optional<TScopedEnv> m_portDir;
  TComm m_comm;  // Platform nullptr: the system's serial ports
};

TEST_F(PosixPlatformTest, OpensClosesAndReopensThePort) {
  // An open port holds the line and the epoll instance in which its waits block.
  constexpr std::size_t PerOpenPort = 2;
  const std::size_t descriptors = OpenDescriptorCount();
  ASSERT_TRUE(CommOpen(m_comm));
  EXPECT_GE(m_comm.Handle, 0);
  EXPECT_EQ(m_comm.ErrorText, "");
  EXPECT_EQ(MasterSpeed(), B9600);
  EXPECT_EQ(MasterView().c_lflag & (ICANON | ECHO), 0U) << "raw mode";
  EXPECT_EQ(OpenDescriptorCount(), descriptors + PerOpenPort);

  CommClose(m_comm);
  EXPECT_EQ(m_comm.Handle, -1);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);

  // A second upgrade in the same session opens the service port again at the same speed with
  // even parity, which the pty cannot hold.
  ASSERT_TRUE(CommOpen(m_comm));
  EXPECT_EQ(m_comm.ErrorText, "");
  EXPECT_EQ(MasterSpeed(), B9600);

  // Reopening an open record with other settings.
  UseSettings(8, 0);
  ASSERT_TRUE(CommOpen(m_comm));
  EXPECT_EQ(MasterSpeed(), B19200);
  EXPECT_EQ(OpenDescriptorCount(), descriptors + PerOpenPort);
}

TEST_F(PosixPlatformTest, ReopensAtTheSameSpeedWithEvenParityWhileTheSettingsAreStillInPlace) {
  // Settings already at 9600 with the port open: the request changes nothing the pty holds.
  ASSERT_TRUE(CommOpen(m_comm));
  TComm again = m_comm;
  CommClose(m_comm);
  termios same = MasterView();
  cfmakeraw(&same);
  cfsetspeed(&same, B9600);
  ASSERT_EQ(tcsetattr(m_slave, TCSANOW, &same), 0);
  again.Handle = -1;
  EXPECT_TRUE(CommOpen(again));
  EXPECT_EQ(again.ErrorText, "");
  CommClose(again);
}

TEST_F(PosixPlatformTest, BaudRateAndStopBitsAreVisibleOnThePty) {
  struct TCase {
    uint8_t BaudIndex;
    speed_t Speed;
  };
  const TCase cases[] = {{0, B110},  {1, B300},  {2, B600},   {3, B1200},  {4, B2400},
                         {5, B4800}, {6, B9600}, {8, B19200}, {9, B38400}, {11, B115200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.BaudIndex});
    UseSettings(c.BaudIndex, 0, 4, c.BaudIndex % 2 == 0 ? 2 : 0);
    ASSERT_TRUE(CommOpen(m_comm));
    const termios view = MasterView();
    EXPECT_EQ(cfgetospeed(&view), c.Speed);
    EXPECT_EQ(cfgetispeed(&view), c.Speed);
    EXPECT_EQ((view.c_cflag & CSTOPB) != 0, c.BaudIndex % 2 == 0);
    EXPECT_EQ(view.c_iflag & (IXON | IXOFF | IXANY), 0U) << "no software flow control";
    EXPECT_EQ(view.c_cflag & CRTSCTS, 0U) << "no hardware flow control";
    EXPECT_NE(view.c_cflag & CLOCAL, 0U);
  }
}

TEST_F(PosixPlatformTest, InputFlagsAreExactlyOursWhateverThePortHad) {
  // Everything that changes received bytes or stops the flow, set by an earlier program.
  termios found{};
  ASSERT_EQ(tcgetattr(m_slave, &found), 0);
  found.c_iflag |= IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL | IUTF8 | BRKINT;
  found.c_iflag &= ~(IGNBRK | PARMRK | INPCK);
  ASSERT_EQ(tcsetattr(m_slave, TCSANOW, &found), 0);
  struct TCase {
    const char* What;
    uint8_t BaudIndex, ParityIndex;
  };
  for (const TCase& c : {TCase{"service", 6, 2}, TCase{"link", 8, 0}, TCase{"fast", 9, 2}}) {
    SCOPED_TRACE(c.What);
    UseSettings(c.BaudIndex, c.ParityIndex);
    ASSERT_TRUE(CommOpen(m_comm));
    // Breaks ignored, errors marked for the receive buffer, parity checked (the flags word's bit 1).
    EXPECT_EQ(MasterView().c_iflag, static_cast<tcflag_t>(IGNBRK | PARMRK | INPCK));
    EXPECT_NE(MasterView().c_cflag & HUPCL, 0U) << "the lines drop when the last descriptor goes";
    CommClose(m_comm);
  }
}

TEST_F(PosixPlatformTest, ByteFFFromThePanelIsOneByte) {
  ASSERT_TRUE(CommOpen(m_comm));
  // The pty's line discipline doubles each 0xFF under PARMRK, so the receive buffer sees
  // FF FF 00 FF FF FF FF 41 and must count and give five bytes.
  SendFromPanel({0xFF, 0x00, 0xFF, 0xFF, 0x41});
  AwaitQueued(5);
  std::vector<uint8_t> received(5);
  CommRead(m_comm, received.data(), 5);
  EXPECT_EQ(received, (std::vector<uint8_t>{0xFF, 0x00, 0xFF, 0xFF, 0x41}));
  EXPECT_EQ(CommInQueue(m_comm), 0);
  SendFromPanel({0xFF});
  EXPECT_EQ(CommReadChar(m_comm, 1.0), "\xFF");
  EXPECT_EQ(SystemSerialPlatform().LineErrors(m_comm.Handle), 0U);
}

TEST_F(PosixPlatformTest, LowLatencyIsAskedOnOpenAndWhatCameOfItIsKept) {
  ASSERT_TRUE(CommOpen(m_comm));
  const TAdapterLatency latency = LastAdapterLatency();
  EXPECT_EQ(latency.Device, (m_dir / ("com" + std::to_string(PtyPort))).string());
  // A pseudo-terminal has neither the serial core's interface nor a latency timer.
  EXPECT_FALSE(latency.LowLatencyAsked);
  EXPECT_FALSE(latency.LowLatencyReadBack);
  EXPECT_EQ(latency.LatencyTimerPath, "");
  EXPECT_EQ(latency.LatencyTimerMs, -1);
  EXPECT_FALSE(latency.LatencyTimerTooHigh);
}

TEST_F(PosixPlatformTest, SettingsTheLineCannotTakeAreRefusedWithThePortLeftOpen) {
  struct TCase {
    const char* What;
    uint8_t BaudIndex, ByteSizeIndex;
  };
  const TCase cases[] = {
      {"14400 baud", 7, 4}, {"56000 baud", 10, 4}, {"256000 baud", 12, 4}, {"4 data bits", 6, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    UseSettings(c.BaudIndex, 0, c.ByteSizeIndex);
    EXPECT_FALSE(CommOpen(m_comm));
    EXPECT_GE(m_comm.Handle, 0);
    EXPECT_EQ(m_comm.ErrorText, "");
    CommClose(m_comm);
    EXPECT_EQ(m_comm.Handle, -1);
  }
}

TEST_F(PosixPlatformTest, PlatformReportsThePortsSettingsAndServesOnlyItsOwnHandles) {
  termios settings{};
  ASSERT_EQ(tcgetattr(m_slave, &settings), 0);
  cfsetspeed(&settings, B2400);
  settings.c_cflag |= CSTOPB;
  settings.c_iflag |= INPCK;
  ASSERT_EQ(tcsetattr(m_slave, TCSANOW, &settings), 0);

  TSerialPlatform& platform = SystemSerialPlatform();
  const int32_t handle = platform.Open("COM" + std::to_string(PtyPort) + ":");
  ASSERT_GE(handle, 0);
  TDcb dcb;
  ASSERT_TRUE(platform.GetState(handle, dcb));
  EXPECT_EQ(dcb.BaudRate, 2400U);
  EXPECT_EQ(dcb.StopBits, 2);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, 0);
  EXPECT_EQ(dcb.Flags & 0x03U, 0x03U) << "binary, parity checking";
  // A pty has no modem lines: the request is refused, harmlessly.
  EXPECT_FALSE(platform.Escape(handle, SETRTS));

  // A descriptor that the platform did not open is not touched, let alone closed.
  int32_t count = 0;
  EXPECT_FALSE(platform.GetState(m_slave, dcb));
  EXPECT_FALSE(platform.InQueue(m_slave, count));
  EXPECT_FALSE(platform.DropZerosWithErrors(m_slave, true));
  EXPECT_FALSE(platform.Close(m_slave));
  EXPECT_NE(fcntl(m_slave, F_GETFD), -1) << "still open";
  const uint8_t byte = 0;
  EXPECT_FALSE(platform.Write(m_slave, &byte, 1));
  EXPECT_EQ(platform.LastError(), static_cast<uint32_t>(EBADF));

  EXPECT_TRUE(platform.Close(handle));
  EXPECT_FALSE(platform.Close(handle)) << "closed once only";
}

TEST_F(PosixPlatformTest, CloseRestoresTheSettingsFoundOnOpen) {
  termios before{};
  ASSERT_EQ(tcgetattr(m_slave, &before), 0);
  UseSettings(9, 2, 4, 2);
  ASSERT_TRUE(CommOpen(m_comm));
  ASSERT_EQ(MasterSpeed(), B38400);
  CommClose(m_comm);
  termios after{};
  ASSERT_EQ(tcgetattr(m_slave, &after), 0);
  EXPECT_EQ(cfgetospeed(&after), B4800);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(PosixPlatformTest, PortIsExclusiveWhileOpen) {
  ASSERT_TRUE(CommOpen(m_comm));
  int exclusive = 0;
  ASSERT_EQ(ioctl(m_slave, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);

  // A second record on the same port, as a second copy of the tool would open it.
  TComm second = m_comm;
  second.Handle = -1;
  const std::size_t descriptors = OpenDescriptorCount();
  EXPECT_FALSE(CommOpen(second));
  EXPECT_EQ(second.Handle, -1);
  EXPECT_EQ(second.ErrorText, OpenFailedText);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);

  // Another program that locks the device is kept out too (root ignores TIOCEXCL, not flock).
  const std::string device = (m_dir / ("com" + std::to_string(PtyPort))).string();
  const int other = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);

  CommClose(m_comm);
  ASSERT_EQ(ioctl(m_slave, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "TIOCEXCL must not outlive the tool on a tty that stays open";
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);

  EXPECT_TRUE(CommOpen(second));
  CommClose(second);
}

TEST_F(PosixPlatformTest, DevicesThatCannotBeOpenedLeaveNoDescriptorBehind) {
  std::ofstream(m_dir / "plain-file") << "not a terminal";
  fs::create_symlink(m_dir / "plain-file", m_dir / "com6");
  fs::create_symlink("/dev/null", m_dir / "com7");
  fs::create_directory(m_dir / "com8");
  struct TCase {
    const char* What;
    int32_t Port;
  };
  const TCase cases[] = {{"a regular file", 6}, {"/dev/null", 7}, {"a directory", 8},
                         {"nothing there", 9},  {"port 0", 0},    {"port -1", -1}};
  const std::size_t descriptors = OpenDescriptorCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TComm comm;
    comm.PortNumber = c.Port;
    EXPECT_FALSE(CommOpen(comm));
    EXPECT_EQ(comm.Handle, -1);
    EXPECT_EQ(comm.ErrorText, OpenFailedText);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
}

TEST_F(PosixPlatformTest, InQueueCountsWhatArrivedAndPurgeDiscardsIt) {
  EXPECT_EQ(CommInQueue(m_comm), 0) << "closed record";
  ASSERT_TRUE(CommOpen(m_comm));
  EXPECT_EQ(CommInQueue(m_comm), 0);
  SendFromPanel({1, 2, 3, 4, 5});
  AwaitQueued(5);

  std::vector<uint8_t> burst(3000);
  std::iota(burst.begin(), burst.end(), 0);
  SendFromPanel(burst);
  AwaitQueued(3005);
  CommPurge(m_comm);
  EXPECT_EQ(CommInQueue(m_comm), 0);

  SendFromPanel({0x7E});
  EXPECT_EQ(CommReadChar(m_comm, 1.0), "\x7E") << "purge leaves later bytes alone";
}

TEST_F(PosixPlatformTest, ReadAndWriteCarryEveryByteValueUnchanged) {
  ASSERT_TRUE(CommOpen(m_comm));
  std::vector<uint8_t> all(256);
  std::iota(all.begin(), all.end(), 0);
  CommWrite(m_comm, all.data(), static_cast<uint16_t>(all.size()));
  EXPECT_EQ(m_comm.ErrorText, "");
  EXPECT_EQ(ReadAtMaster(all.size()), all);

  SendFromPanel(all);
  AwaitQueued(256);
  std::vector<uint8_t> received(256);
  CommRead(m_comm, received.data(), 256);
  EXPECT_EQ(received, all);
  EXPECT_EQ(m_comm.ErrorText, "");
}

TEST_F(PosixPlatformTest, WriteLargerThanTheLineBufferGoesOutWhole) {
  UseSettings(11, 0);  // 115200 baud: the write lasts its wire time, 5.2 s
  ASSERT_TRUE(CommOpen(m_comm));
  std::vector<uint8_t> block(60000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + i / 256);
  std::vector<uint8_t> received;
  std::thread reader([&] { received = ReadAtMaster(block.size(), 10.0); });
  const TStamp stamp = TimeStamp();
  CommWrite(m_comm, block.data(), static_cast<uint16_t>(block.size()));
  EXPECT_GT(SecondsSince(stamp), 60000 * 10 / 115200.0);
  reader.join();
  EXPECT_EQ(m_comm.ErrorText, "");
  EXPECT_EQ(received, block);
}

TEST_F(PosixPlatformTest, WriteOnAClosedRecordRecordsTheError) {
  const uint8_t byte = 0x55;
  CommWrite(m_comm, &byte, 1);
  EXPECT_EQ(m_comm.ErrorText, CommErrorText(EBADF));
}

TEST_F(PosixPlatformTest, ReadCharTakesAWaitingByteEvenWithTimeOutZero) {
  ASSERT_TRUE(CommOpen(m_comm));
  SendFromPanel({0x41, 0x00});
  AwaitQueued(2);
  EXPECT_EQ(CommReadChar(m_comm, 0.0), "A");
  const std::string zero = CommReadChar(m_comm, 0.0);
  ASSERT_EQ(zero.size(), 1U) << "a 0x00 byte is a one-character text";
  EXPECT_EQ(zero[0], '\0');
  EXPECT_EQ(CommReadChar(m_comm, 0.0), "");
}

TEST_F(PosixPlatformTest, ReadCharReturnsNothingOnlyAfterTheTimeOutAndSleepsMeanwhile) {
  ASSERT_TRUE(CommOpen(m_comm));
  // A byte that arrived and was taken without a wait leaves its wake-up behind in the port's
  // epoll instance: the next wait must not take that for input.
  SendFromPanel({0x55});
  AwaitQueued(1);
  ASSERT_EQ(CommReadChar(m_comm, 0.0), "U");
  for (double timeout : {0.05, 0.3}) {
    SCOPED_TRACE(timeout);
    const double cpuStart = ThreadCpuSeconds();
    const TRunQueueWait queued;
    const TStamp stamp = TimeStamp();
    EXPECT_EQ(CommReadChar(m_comm, timeout), "");
    const double elapsed = SecondsSince(stamp);
    EXPECT_GT(elapsed, timeout);
    EXPECT_LT(elapsed - queued.Seconds(), timeout + SchedulingSlack);
    EXPECT_LT(ThreadCpuSeconds() - cpuStart, 0.02) << "the wait spun instead of blocking";
  }
}

TEST_F(PosixPlatformTest, ReadCharSeesAByteAsSoonAsItArrives) {
  ASSERT_TRUE(CommOpen(m_comm));
  double fastest = 1.0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const auto byte = static_cast<uint8_t>(0x30 + round);
    TStamp sent = 0;
    // Taken before the panel's thread starts, so the byte cannot come sooner than 50 ms after it.
    const TStamp stamp = TimeStamp();
    std::thread panel([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      sent = TimeStamp();
      SendFromPanel({byte});
    });
    const std::string got = CommReadChar(m_comm, 1.0);
    const TStamp returned = TimeStamp();
    panel.join();
    EXPECT_EQ(got, std::string(1, static_cast<char>(byte)));
    EXPECT_GE(returned - stamp, 0.045);
    EXPECT_LT(returned - sent, SchedulingSlack) << "not seen before the time-out";
    fastest = std::min(fastest, returned - sent);
  }
  // The byte reaches the slave through a kernel worker and wakes the wait directly: about a
  // millisecond. Taking the best of the rounds keeps a busy machine from failing the test.
  EXPECT_LT(fastest, 0.005);
}

TEST_F(PosixPlatformTest, WaitInputWaitsForMoreThanTheKnownCount) {
  ASSERT_TRUE(CommOpen(m_comm));
  SendFromPanel({1, 2});
  AwaitQueued(2);
  // The stamp comes first: the byte cannot arrive sooner than 100 ms after it, however late the
  // thread starts.
  const double cpuStart = ThreadCpuSeconds();
  const TStamp stamp = TimeStamp();
  std::thread panel([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SendFromPanel({3});
  });
  EXPECT_TRUE(CommWaitInput(m_comm, 2, 1.0));
  const double elapsed = SecondsSince(stamp);
  panel.join();
  EXPECT_GE(elapsed, 0.09);
  EXPECT_LT(elapsed, 0.1 + SchedulingSlack);
  EXPECT_LT(ThreadCpuSeconds() - cpuStart, 0.02) << "bytes already waiting must not keep the wait awake";
  EXPECT_EQ(CommInQueue(m_comm), 3);

  const TStamp silence = TimeStamp();
  EXPECT_FALSE(CommWaitInput(m_comm, 3, 0.1));
  EXPECT_GT(SecondsSince(silence), 0.1);
}

TEST_F(PosixPlatformTest, HungUpLineMakesReadCharWaitOutItsTimeOut) {
  ASSERT_TRUE(CommOpen(m_comm));
  close(m_master);
  m_master = -1;
  const double cpuStart = ThreadCpuSeconds();
  const TRunQueueWait queued;
  const TStamp stamp = TimeStamp();
  EXPECT_EQ(CommReadChar(m_comm, 0.2), "");
  EXPECT_GT(SecondsSince(stamp), 0.2);
  EXPECT_LT(SecondsSince(stamp) - queued.Seconds(), 0.2 + SchedulingSlack);
  EXPECT_LT(ThreadCpuSeconds() - cpuStart, 0.02);
  CommClose(m_comm);
  EXPECT_EQ(m_comm.Handle, -1);
}

// The thread that keeps a run's reply windows runs ahead of other work from the open of its port on,
// as far as the account may (root, or RLIMIT_RTPRIO: real time; RLIMIT_NICE: a lower nice value),
// and gets its own priority back afterwards; the words for the trace say which it got. On a thread
// of its own, which ends with the test.
TEST(PosixReplyWindows, TheRunsThreadIsRaisedAsFarAsTheAccountMayAndGivenBackAfter) {
  std::thread([] {
    const auto thread = static_cast<id_t>(gettid());
    const auto niceNow = [thread] { return getpriority(PRIO_PROCESS, thread); };
    const auto realTimeNow = [] { return (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO; };
    const int before = niceNow();
    // What the system lets this account do, asked on another thread.
    bool realTimeMay = false, niceMay = false;
    std::thread([&] {
      sched_param lowest{};
      lowest.sched_priority = 1;
      realTimeMay = sched_setscheduler(gettid(), SCHED_FIFO, &lowest) == 0;
      niceMay = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), before - 1) == 0;
    }).join();
    TSerialPlatform& platform = SystemSerialPlatform();

    const std::string raised = platform.KeepReplyWindows(true);
    const std::string was = " (was nice " + std::to_string(before) + ")";
    if (realTimeMay) {
      EXPECT_TRUE(realTimeNow());
      EXPECT_EQ(raised, "thread priority raised for the reply windows: real-time (SCHED_FIFO 1)" + was);
    } else if (niceMay) {
      EXPECT_FALSE(realTimeNow());
      EXPECT_LT(niceNow(), before);
      EXPECT_EQ(raised,
                "thread priority raised for the reply windows: nice " + std::to_string(niceNow()) + was);
    } else {
      EXPECT_FALSE(realTimeNow());
      EXPECT_EQ(niceNow(), before);
      EXPECT_EQ(raised.rfind("thread priority kept at nice " + std::to_string(before) +
                                 ": the account may not raise it (RLIMIT_RTPRIO ",
                             0),
                0u)
          << raised;
    }
    // Raised already: nothing changes. Refused: said again, as at every open of a run.
    EXPECT_EQ(platform.KeepReplyWindows(true), realTimeMay || niceMay ? "" : raised);

    const std::string back = platform.KeepReplyWindows(false);
    EXPECT_FALSE(realTimeNow());
    EXPECT_EQ(niceNow(), before);
    EXPECT_EQ(back,
              realTimeMay || niceMay ? "thread priority given back: nice " + std::to_string(before) : "");
    EXPECT_EQ(platform.KeepReplyWindows(false), "") << "given back already";
  }).join();
}

}  // namespace
