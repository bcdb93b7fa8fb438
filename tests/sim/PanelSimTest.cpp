// The simulated panel, one scripted conversation per panel state. The conversations are written
// from the panel's byte tables and drive the pty slave with plain termios calls, so they share no
// code with the tool's serial link or protocol.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <numeric>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "LogFile.h"
#include "PanelSim.h"
#include "serial/TermiosSpeeds.h"

namespace {

using panelsim::EExchange;
using panelsim::EFault;
using panelsim::EState;
using panelsim::TBytes;
using panelsim::TPanelSim;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::uint8_t Sum(const TBytes& bytes, std::size_t first = 0, std::size_t count = SIZE_MAX) {
  unsigned sum = 0;
  for (std::size_t i = first; i < bytes.size() && i - first < count; ++i) sum += bytes[i];
  return static_cast<std::uint8_t>(sum);
}

// Service frames as the byte tables give them: fields low byte first, sums modulo 256.
TBytes ReadRequest(std::uint16_t address, std::uint8_t count) {
  TBytes f{0xF0, static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(address >> 8),
           static_cast<std::uint8_t>(count - 1), 0x00};
  f.push_back(Sum(f));
  return f;
}

TBytes WriteRequest(std::uint16_t address, const TBytes& data) {
  TBytes f{0x0F, static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(address >> 8),
           static_cast<std::uint8_t>(data.size() - 1), 0x00};
  f.push_back(Sum(f));
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(Sum(data));
  return f;
}

TBytes Command(std::uint8_t code, std::uint8_t argument) {
  TBytes f{code, argument, 0, 0, 0};
  f.push_back(Sum(f));
  return f;
}

TBytes Pattern(std::size_t size, unsigned seed) {
  TBytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed * 31 + (i >> 8));
  return bytes;
}

TBytes Cat(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The tool's end of the cable: opens the slave like a serial port, restores what it found on close.
// (A pty keeps no parity, so only the speed is set.)
class TToolPort {
 public:
  TToolPort(const std::string& path, int baud) {
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0) return;
    ::tcgetattr(m_fd, &m_saved);
    termios raw = m_saved;
    ::cfmakeraw(&raw);
    const speed_t speed = TermiosSpeedOf(static_cast<uint32_t>(baud)).value_or(B1200);
    ::cfsetispeed(&raw, speed);
    ::cfsetospeed(&raw, speed);
    ::tcsetattr(m_fd, TCSANOW, &raw);
  }
  ~TToolPort() { Close(); }
  TToolPort(const TToolPort&) = delete;
  TToolPort& operator=(const TToolPort&) = delete;

  bool IsOpen() const { return m_fd >= 0; }

  void Close() {
    if (m_fd < 0) return;
    ::tcsetattr(m_fd, TCSANOW, &m_saved);
    ::close(m_fd);
    m_fd = -1;
  }

  void Write(const TBytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const auto n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        pollfd p{m_fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) return;
      }
    }
  }

  // Up to count bytes, waiting at most timeout in all.
  TBytes Read(std::size_t count, std::chrono::milliseconds timeout) {
    TBytes got;
    const auto end = Clock::now() + timeout;
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() < 0) break;
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) break;
      std::uint8_t buffer[4096];
      const auto n = ::read(m_fd, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) {
        m_hungUp = true;
        break;
      }
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // Sends a request and collects an answer of the expected length (1 s at most).
  TBytes Exchange(const TBytes& request, std::size_t answerSize) {
    Write(request);
    return Read(answerSize, 1000ms);
  }

  // True when nothing arrives for the given time.
  bool Silent(std::chrono::milliseconds time) { return Read(1, time).empty(); }

  bool HungUp() const { return m_hungUp; }

 private:
  int m_fd = -1;
  termios m_saved{};
  bool m_hungUp = false;
};

panelsim::TConfig QuickConfig(const std::string& model, const std::string& version) {
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity(model, version);
  config.EraseSeconds = 0.05;
  config.RestartSeconds = 0.3;
  return config;
}

TBytes IdentityAnswer(const std::string& identity) {
  TBytes answer = ReadRequest(0, 12);
  answer.insert(answer.end(), identity.begin(), identity.end());
  answer.push_back(Sum(answer, 6));
  return answer;
}

TEST(PanelSim, ServiceModeAnswersFramesAndIgnoresBadOnes) {
  TPanelSim panel(QuickConfig("UZER2", "2.05"));
  ASSERT_EQ(panel.Identity(), "UZER2   2.05");
  const TBytes block = Pattern(64, 1);
  {
    TToolPort port(panel.SlavePath(), 9600);
    ASSERT_TRUE(port.IsOpen());

    // Identity: F0 00 00 0B 00 FB, answered by 6 + 12 + 1 bytes.
    ASSERT_EQ(ReadRequest(0, 12), (TBytes{0xF0, 0x00, 0x00, 0x0B, 0x00, 0xFB}));
    const TBytes identity = port.Exchange(ReadRequest(0, 12), 19);
    EXPECT_EQ(identity, IdentityAnswer("UZER2   2.05"));

    // One byte at address 1: F0 01 00 00 00 F1 -> header, 'Z', sum 'Z'.
    EXPECT_EQ(port.Exchange(TBytes{0xF0, 0x01, 0x00, 0x00, 0x00, 0xF1}, 8),
              (TBytes{0xF0, 0x01, 0x00, 0x00, 0x00, 0xF1, 'Z', 'Z'}));

    // 0x69 at address 1: 0F 01 00 00 00 10 69 69, answered by 6 bytes.
    const TBytes write69{0x0F, 0x01, 0x00, 0x00, 0x00, 0x10, 0x69, 0x69};
    ASSERT_EQ(WriteRequest(1, {0x69}), write69);
    EXPECT_EQ(port.Exchange(write69, 6).size(), 6u);
    EXPECT_TRUE(port.Silent(100ms));

    // A full 64-byte frame at 0xF780 begins 0F 80 F7 3F 00 C5 and is 71 bytes long.
    const TBytes frame = WriteRequest(0xF780, block);
    ASSERT_EQ(frame.size(), 71u);
    ASSERT_EQ(TBytes(frame.begin(), frame.begin() + 6), (TBytes{0x0F, 0x80, 0xF7, 0x3F, 0x00, 0xC5}));
    EXPECT_EQ(port.Exchange(frame, 6).size(), 6u);

    // Reading it back gives the data and its sum.
    const TBytes back = port.Exchange(ReadRequest(0xF780, 64), 71);
    ASSERT_EQ(back.size(), 71u);
    EXPECT_EQ(TBytes(back.begin() + 6, back.end() - 1), block);
    EXPECT_EQ(back.back(), Sum(block));

    // Commands are echoed.
    const TBytes endProgramming{0x3C, 0x03, 0x00, 0x00, 0x00, 0x3F};
    const TBytes nudge{0x3C, 0xC4, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(Command(0x3C, 3), endProgramming);
    ASSERT_EQ(Command(0x3C, 196), nudge);
    EXPECT_EQ(port.Exchange(endProgramming, 6), endProgramming);
    EXPECT_EQ(port.Exchange(nudge, 6), nudge);
    // Any other command with a good sum is echoed too.
    EXPECT_EQ(port.Exchange(Command(0x11, 0x22), 6), Command(0x11, 0x22));

    // A bad header sum, a bad data sum and a bad command sum get no answer and change nothing.
    TBytes badHeader = WriteRequest(0x2000, {0x11});
    badHeader[5] ^= 0x01;
    port.Write(badHeader);
    EXPECT_TRUE(port.Silent(200ms));
    TBytes badData = WriteRequest(0x2000, {0x22, 0x33});
    badData.back() ^= 0x01;
    port.Write(badData);
    EXPECT_TRUE(port.Silent(200ms));
    TBytes badCommand = endProgramming;
    badCommand[5] = 0x40;
    port.Write(badCommand);
    EXPECT_TRUE(port.Silent(200ms));

    // The next good frame is answered again.
    EXPECT_EQ(port.Exchange(ReadRequest(0, 12), 19), identity);
  }
  {
    // Service mode does not answer at the boot loader's speed.
    TToolPort port(panel.SlavePath(), 19200);
    port.Write(ReadRequest(0, 12));
    EXPECT_TRUE(port.Silent(200ms));
  }

  const TBytes memory = panel.Memory();
  EXPECT_EQ(memory[1], 0x69);
  EXPECT_EQ(TBytes(memory.begin() + 0xF780, memory.begin() + 0xF780 + 64), block);
  EXPECT_EQ(memory[0x2000], 0x00);
  EXPECT_EQ(panel.WrittenRanges(), (std::vector<panelsim::TRange>{{0x0001, 0x0001}, {0xF780, 0xF7BF}}));
  // The identity block itself is read-only.
  EXPECT_EQ(panel.Identity(), "UZER2   2.05");
  EXPECT_EQ(panel.ExchangeCount(EExchange::ServiceRead), 4u);
  EXPECT_EQ(panel.ExchangeCount(EExchange::ServiceWrite), 2u);
  EXPECT_EQ(panel.ExchangeCount(EExchange::Command), 3u);
}

TEST(PanelSim, BootLoaderTakesKernelAndFlashBlocks) {
  TPanelSim panel(QuickConfig("UZET4", "2.05"));
  panel.SetJumpers(true, true);
  panel.PowerCycle();
  ASSERT_EQ(panel.State(), EState::BootLoader);
  {
    // The boot loader does not answer at 9600.
    TToolPort port(panel.SlavePath(), 9600);
    port.Write({0x00});
    EXPECT_TRUE(port.Silent(150ms));
  }
  const TBytes kernel = Pattern(712, 2);
  {
    TToolPort port(panel.SlavePath(), 19200);
    EXPECT_EQ(port.Exchange({0x00}, 1), TBytes{0x00});
    EXPECT_EQ(port.Exchange({0x00}, 1), TBytes{0x00});
    const auto eraseStart = Clock::now();
    EXPECT_EQ(port.Exchange({0x55}, 1), TBytes{0xAA});
    EXPECT_GE(Clock::now() - eraseStart, 45ms);
    EXPECT_EQ(panel.State(), EState::KernelLoad);

    // The kernel frame: 02 C8 (712, high byte first), then 712 bytes, each echoed; 0xAA at the end.
    const TBytes frame = Cat({0x02, 0xC8}, kernel);
    for (std::size_t i = 0; i < frame.size(); ++i) {
      port.Write({frame[i]});
      ASSERT_EQ(port.Read(1, 500ms), TBytes{frame[i]}) << "kernel byte " << i;
    }
    EXPECT_EQ(port.Read(1, 500ms), TBytes{0xAA});
    EXPECT_TRUE(port.Silent(50ms));
  }
  EXPECT_EQ(panel.State(), EState::Kernel);
  EXPECT_EQ(panel.Kernel(), kernel);

  std::vector<TBytes> blocks;
  {
    TToolPort port(panel.SlavePath(), 38400);
    for (unsigned i = 0; i < 3; ++i) {
      blocks.push_back(Pattern(128, 10 + i));
      EXPECT_EQ(port.Exchange(blocks.back(), 1), TBytes{Sum(blocks.back())}) << "block " << i;
    }
    EXPECT_TRUE(port.Silent(50ms));
  }
  const TBytes flash = panel.Flash();
  for (std::size_t i = 0; i < blocks.size(); ++i)
    EXPECT_EQ(TBytes(flash.begin() + i * 128, flash.begin() + (i + 1) * 128), blocks[i]);
  // Erased beyond what was written.
  EXPECT_TRUE(std::all_of(flash.begin() + 3 * 128, flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
  const auto written = panel.FlashBlocksWritten();
  EXPECT_EQ(std::count(written.begin(), written.end(), true), 3);
  EXPECT_TRUE(written[0] && written[1] && written[2]);

  // PRG removed: the panel restarts, but only part of the flash was written, so no firmware starts
  // and it stays silent in service mode.
  panel.SetJumpers(false, true);
  EXPECT_EQ(panel.State(), EState::Restarting);
  TToolPort port(panel.SlavePath(), 9600);
  port.Write(ReadRequest(0, 12));
  EXPECT_TRUE(port.Silent(100ms));
  ASSERT_TRUE(panel.WaitForState(EState::NoFirmware, 2000ms));
  EXPECT_FALSE(panel.FirmwareWhole());
  port.Write(ReadRequest(0, 12));
  EXPECT_TRUE(port.Silent(300ms));
  EXPECT_TRUE(panel.WrittenRanges().empty());
}

TEST(PanelSim, Uze7ProgrammingModeLoaderFlashFramesAndEndFrame) {
  auto config = QuickConfig("UZE7", "1.02");
  config.Auto = true;  // the technician has fitted SERV
  TPanelSim panel(config);
  EXPECT_TRUE(panel.ServJumper());
  const TBytes core = Pattern(162, 3);
  {
    TToolPort port(panel.SlavePath(), 9600);
    ASSERT_EQ(port.Exchange(ReadRequest(0, 12), 19), IdentityAnswer("UZE7    1.02"));
    EXPECT_EQ(port.Exchange(WriteRequest(0xF00A, {0x00}), 6).size(), 6u);
    EXPECT_EQ(panel.State(), EState::ProgrammingMode);
    for (std::size_t at = 0; at < core.size(); at += 64) {
      const TBytes part(core.begin() + at, core.begin() + std::min(at + 64, core.size()));
      EXPECT_EQ(port.Exchange(WriteRequest(static_cast<std::uint16_t>(0xF780 + at), part), 6).size(), 6u);
    }
    EXPECT_EQ(port.Exchange(WriteRequest(0xF00B, {core[0]}), 6).size(), 6u);
  }

  TBytes loader = Pattern(1326, 4);
  loader.resize(2000, 0x00);
  std::vector<TBytes> frames;
  {
    TToolPort port(panel.SlavePath(), 38400);
    EXPECT_EQ(port.Exchange(loader, 1), TBytes{Sum(loader, 0, 1326)});
    EXPECT_EQ(panel.State(), EState::Loader);
    // Flash frames: 128 image bytes, 00 00, answered by the sum of all 130. An all-zero frame is a
    // flash frame, not the end frame.
    for (unsigned i = 0; i < 3; ++i) {
      TBytes frame = i == 1 ? TBytes(128, 0x00) : Pattern(128, 20 + i);
      frame.push_back(0x00);
      frame.push_back(0x00);
      frames.push_back(frame);
      EXPECT_EQ(port.Exchange(frame, 1), TBytes{Sum(frame)}) << "frame " << i;
    }
    EXPECT_EQ(panel.State(), EState::Loader);
    // End frame: 129 zero bytes, then 0x01; answered by 0x01, and the panel restarts.
    TBytes end(129, 0x00);
    end.push_back(0x01);
    EXPECT_EQ(port.Exchange(end, 1), TBytes{0x01});
    EXPECT_TRUE(port.Silent(50ms));
  }
  EXPECT_EQ(panel.LoaderFrame(), loader);
  const TBytes flash = panel.Flash();
  for (std::size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(TBytes(flash.begin() + i * 128, flash.begin() + (i + 1) * 128),
              TBytes(frames[i].begin(), frames[i].begin() + 128));
  EXPECT_EQ(flash[3 * 128], 0xFF);

  TToolPort port(panel.SlavePath(), 9600);
  const TBytes poll{0xF0, 0x01, 0x00, 0x09, 0x00, 0xFA};  // 10 bytes at address 1
  ASSERT_EQ(ReadRequest(1, 10), poll);
  port.Write(poll);
  EXPECT_TRUE(port.Silent(100ms));
  ASSERT_TRUE(panel.WaitForState(EState::Service, 2000ms));
  const TBytes answer = port.Exchange(poll, 17);
  ASSERT_EQ(answer.size(), 17u);
  EXPECT_EQ(std::string(answer.begin() + 6, answer.end() - 1), "ZE7    1.1");
  EXPECT_EQ(panel.Version(), "1.10");
  const TBytes endProgramming{0x3C, 0x03, 0x00, 0x00, 0x00, 0x3F};
  EXPECT_EQ(port.Exchange(endProgramming, 6), endProgramming);

  const TBytes memory = panel.Memory();
  EXPECT_EQ(memory[0xF00A], 0x00);
  EXPECT_EQ(memory[0xF00B], core[0]);
  EXPECT_EQ(TBytes(memory.begin() + 0xF780, memory.begin() + 0xF780 + 162), core);
  EXPECT_EQ(panel.WrittenRanges(), (std::vector<panelsim::TRange>{{0xF00A, 0xF00B}, {0xF780, 0xF821}}));
}

TEST(PanelSim, RestartIsSilentThenAnswersPollsAndCommands) {
  TPanelSim panel(QuickConfig("UZE10", "3.00"));
  TToolPort port(panel.SlavePath(), 9600);
  const TBytes nudge{0x3C, 0xC4, 0x00, 0x00, 0x00, 0x00};
  const TBytes endProgramming{0x3C, 0x03, 0x00, 0x00, 0x00, 0x3F};

  const auto start = Clock::now();
  panel.PowerCycle();
  EXPECT_EQ(panel.State(), EState::Restarting);
  port.Write(ReadRequest(0, 12));
  EXPECT_TRUE(port.Silent(100ms));
  port.Write(nudge);
  EXPECT_TRUE(port.Silent(100ms));

  ASSERT_TRUE(panel.WaitForState(EState::Service, 2000ms));
  EXPECT_GE(Clock::now() - start, 290ms);
  EXPECT_EQ(port.Exchange(ReadRequest(0, 12), 19), IdentityAnswer("UZE10   3.00"));
  EXPECT_EQ(port.Exchange(nudge, 6), nudge);
  EXPECT_EQ(port.Exchange(endProgramming, 6), endProgramming);
}

// Behind() is what a test clock holds on: true only while the panel's thread owes work that is
// due (here it is kept busy in an observer while a request waits for it), false while the panel is
// deliberately silent (restarting) or stopped.
TEST(PanelSim, BehindOnlyWhileItsThreadOwesWorkThatIsDue) {
  const auto eventually = [](auto condition) {
    const auto giveUp = Clock::now() + 2s;
    while (!condition() && Clock::now() < giveUp) std::this_thread::sleep_for(5ms);
    return condition();
  };
  TPanelSim panel(QuickConfig("UZE10", "3.00"));
  TToolPort port(panel.SlavePath(), 9600);
  EXPECT_FALSE(panel.Behind()) << "idle";

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> busy{false};
  panel.SetObserver([&busy, released](const panelsim::TLogEntry& entry) {
    if (entry.Direction != panelsim::EDirection::FromPanel || busy.exchange(true)) return;
    released.wait();  // the panel's thread is held here, as a busy machine would hold it
  });
  EXPECT_EQ(port.Exchange(ReadRequest(0, 12), 19), IdentityAnswer("UZE10   3.00"));
  ASSERT_TRUE(eventually([&] { return busy.load(); }));
  port.Write(ReadRequest(0, 12));
  EXPECT_TRUE(eventually([&] { return panel.Behind(); })) << "a request the panel has not taken";
  release.set_value();
  EXPECT_EQ(port.Read(19, 1000ms), IdentityAnswer("UZE10   3.00"));
  EXPECT_TRUE(eventually([&] { return !panel.Behind(); })) << "caught up";

  panel.PowerCycle();
  port.Write(ReadRequest(0, 12));
  EXPECT_TRUE(port.Silent(100ms));
  EXPECT_FALSE(panel.Behind()) << "restarting: silent on purpose";

  port.Write(ReadRequest(0, 12));
  panel.Stop();
  EXPECT_FALSE(panel.Behind()) << "stopped";
}

TEST(PanelSim, AutoModeFollowsTheToolThroughABootLoaderUpgrade) {
  auto config = QuickConfig("UZER2", "2.05");
  config.Auto = true;
  TPanelSim panel(config);
  {
    TToolPort port(panel.SlavePath(), 9600);
    ASSERT_EQ(port.Exchange(ReadRequest(0, 12), 19), IdentityAnswer("UZER2   2.05"));
    EXPECT_EQ(port.Exchange(WriteRequest(1, {0x69}), 6).size(), 6u);
  }
  {
    // Reopened at 19200: the technician has fitted PRG and SERV and powered the panel up.
    TToolPort port(panel.SlavePath(), 19200);
    EXPECT_EQ(port.Exchange({0x00}, 1), TBytes{0x00});
    EXPECT_TRUE(panel.PrgJumper());
    EXPECT_EQ(port.Exchange({0x55}, 1), TBytes{0xAA});
    for (const std::uint8_t b : Cat({0x02, 0xC8}, Pattern(712, 5)))
      ASSERT_EQ(port.Exchange({b}, 1), TBytes{b});
    EXPECT_EQ(port.Read(1, 500ms), TBytes{0xAA});
  }
  {
    TToolPort port(panel.SlavePath(), 38400);
    for (unsigned i = 0; i < 448; ++i) {
      const TBytes block = Pattern(128, i);
      ASSERT_EQ(port.Exchange(block, 1), TBytes{Sum(block)}) << "block " << i;
    }
  }
  // Reopened at 9600 after the flash: PRG removed, the panel restarts into its new firmware.
  TToolPort port(panel.SlavePath(), 9600);
  port.Write(ReadRequest(0, 12));
  EXPECT_TRUE(port.Silent(100ms));
  EXPECT_FALSE(panel.PrgJumper());
  ASSERT_TRUE(panel.WaitForState(EState::Service, 2000ms));
  EXPECT_EQ(port.Exchange(ReadRequest(0, 12), 19), IdentityAnswer("UZER2   2.11"));
  const auto blocks = panel.FlashBlocksWritten();
  EXPECT_EQ(std::count(blocks.begin(), blocks.end(), true), 448);
}

TEST(PanelSim, FaultsChangeOnlyTheMatchedAnswers) {
  TPanelSim panel(QuickConfig("UZER2", "2.05"));
  // The first identity read goes unanswered, the second is answered.
  panel.AddFault({.Match = {.Kind = EExchange::ServiceRead, .Address = 0x0000}, .Kind = EFault::NoAnswer});
  // The second write at 0x0001 gets a 7th byte.
  panel.AddFault(
      {.Match = {.Kind = EExchange::ServiceWrite, .Address = 0x0001, .Skip = 1}, .Kind = EFault::ExtraByte});
  // Every end-of-programming echo comes back wrong in its last byte.
  panel.AddFault({.Match = {.Kind = EExchange::Command, .Code = 0x3C, .Argument = 0x03, .Count = 0},
                  .Kind = EFault::WrongValue});
  // Reads at 0x0100 answer 0.4 s late.
  panel.AddFault(
      {.Match = {.Kind = EExchange::ServiceRead, .Address = 0x0100}, .Kind = EFault::Late, .Seconds = 0.4});
  // The first two link probes are answered 0x55.
  panel.AddFault(
      {.Match = {.Kind = EExchange::LinkProbe, .Count = 2}, .Kind = EFault::WrongValue, .Value = 0x55});
  // The erase takes 0.3 s longer.
  panel.AddFault({.Match = {.Kind = EExchange::Erase}, .Kind = EFault::Late, .Seconds = 0.3});
  // Kernel byte 5 is preceded by a garbage byte.
  panel.AddFault(
      {.Match = {.Kind = EExchange::KernelByte, .Index = 5}, .Kind = EFault::GarbageBefore, .Value = 0x99});
  {
    TToolPort port(panel.SlavePath(), 9600);
    port.Write(ReadRequest(0, 12));
    EXPECT_TRUE(port.Silent(200ms));
    EXPECT_EQ(port.Exchange(ReadRequest(0, 12), 19), IdentityAnswer("UZER2   2.05"));

    EXPECT_EQ(port.Exchange(WriteRequest(1, {0x69}), 6).size(), 6u);
    EXPECT_TRUE(port.Silent(100ms));
    EXPECT_EQ(port.Exchange(WriteRequest(1, {0x69}), 7).size(), 7u);
    EXPECT_EQ(port.Exchange(WriteRequest(1, {0x69}), 6).size(), 6u);
    EXPECT_TRUE(port.Silent(100ms));

    const TBytes endProgramming{0x3C, 0x03, 0x00, 0x00, 0x00, 0x3F};
    EXPECT_EQ(port.Exchange(endProgramming, 6), (TBytes{0x3C, 0x03, 0x00, 0x00, 0x00, 0x40}));
    EXPECT_EQ(port.Exchange(endProgramming, 6), (TBytes{0x3C, 0x03, 0x00, 0x00, 0x00, 0x40}));

    port.Write(ReadRequest(0x0100, 1));
    EXPECT_TRUE(port.Silent(300ms));
    EXPECT_EQ(port.Read(8, 1000ms).size(), 8u);
  }
  panel.SetJumpers(true, true);
  panel.PowerCycle();
  {
    TToolPort port(panel.SlavePath(), 19200);
    EXPECT_EQ(port.Exchange({0x00}, 1), TBytes{0x55});
    EXPECT_EQ(port.Exchange({0x00}, 1), TBytes{0x55});
    EXPECT_EQ(port.Exchange({0x00}, 1), TBytes{0x00});
    const auto eraseStart = Clock::now();
    EXPECT_EQ(port.Exchange({0x55}, 1), TBytes{0xAA});
    EXPECT_GE(Clock::now() - eraseStart, 340ms);
    const TBytes frame = Cat({0x02, 0xC8}, Pattern(712, 6));
    for (std::size_t i = 0; i < 8; ++i) {
      const TBytes expected = i == 5 ? TBytes{0x99, frame[i]} : TBytes{frame[i]};
      EXPECT_EQ(port.Exchange({frame[i]}, expected.size()), expected) << "kernel byte " << i;
    }
  }
  EXPECT_EQ(panel.FaultsApplied(), 1u + 1u + 2u + 1u + 2u + 1u + 1u);
}

TEST(PanelSim, CablePulledAndPanelThatNeverComesBack) {
  {
    auto config = QuickConfig("UZER2", "2.05");
    TPanelSim panel(config);
    panel.AddFault({.Match = {.Kind = EExchange::Restart}, .Kind = EFault::NeverComeBack});
    panel.PowerCycle();
    EXPECT_EQ(panel.State(), EState::Dead);
    TToolPort port(panel.SlavePath(), 9600);
    port.Write(ReadRequest(0, 12));
    EXPECT_TRUE(port.Silent(500ms));
    // Powering it again brings it back (the fault was used up).
    panel.PowerCycle();
    ASSERT_TRUE(panel.WaitForState(EState::Service, 2000ms));
    EXPECT_EQ(port.Exchange(ReadRequest(0, 12), 19).size(), 19u);
  }
  {
    // The cable is pulled after the echo of the end-of-programming command, once the tool closes
    // its port: the port cannot be opened again.
    TPanelSim panel(QuickConfig("UZER2", "2.05"));
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("panelsim-" + std::to_string(::getpid()));
    const auto link = panel.Publish(dir, 7);
    EXPECT_EQ(std::filesystem::read_symlink(link), panel.SlavePath());
    panel.AddFault({.Match = {.Kind = EExchange::Command, .Code = 0x3C, .Argument = 0x03},
                    .Kind = EFault::PullCableAfterAnswer});
    {
      TToolPort port(link.string(), 9600);
      ASSERT_TRUE(port.IsOpen());
      const TBytes endProgramming{0x3C, 0x03, 0x00, 0x00, 0x00, 0x3F};
      EXPECT_EQ(port.Exchange(endProgramming, 6), endProgramming);
      EXPECT_EQ(panel.State(), EState::Service);
    }
    ASSERT_TRUE(panel.WaitForState(EState::Unplugged, 1000ms));
    EXPECT_FALSE(TToolPort(link.string(), 19200).IsOpen());
    panel.Stop();
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    std::filesystem::remove_all(dir);
  }
  {
    // Pulled instead of answering: the open port hangs up.
    TPanelSim panel(QuickConfig("UZER2", "2.05"));
    panel.AddFault({.Match = {.Kind = EExchange::ServiceRead}, .Kind = EFault::PullCable});
    TToolPort port(panel.SlavePath(), 9600);
    port.Write(ReadRequest(0, 12));
    EXPECT_TRUE(port.Read(19, 1000ms).empty());
    EXPECT_TRUE(port.HungUp());
    EXPECT_EQ(panel.State(), EState::Unplugged);
  }
}

TEST(PanelSim, WireTimeMakesBytesTakeTheirTime) {
  auto config = QuickConfig("UZER2", "2.05");
  config.WireTime = true;
  TPanelSim panel(config);
  TToolPort port(panel.SlavePath(), 9600);
  // 6 bytes out and 19 back at 9600 baud, 11 bits each (start, 8 data, parity, stop): 28.6 ms.
  const auto start = Clock::now();
  EXPECT_EQ(port.Exchange(ReadRequest(0, 12), 19), IdentityAnswer("UZER2   2.05"));
  EXPECT_GE(Clock::now() - start, 28ms);
}

}  // namespace

namespace {

// A boot-loader panel behind an adapter of the given latency; the tool's port at 19200.
panelsim::TConfig AdapterConfig(double latencySeconds) {
  auto config = QuickConfig("UZER2", "2.05");
  config.PrgJumper = config.ServJumper = true;
  config.AdapterLatencySeconds = latencySeconds;
  return config;
}

// When the panel sent the last answer it sent (taken from its log).
Clock::time_point LastAnswerSent(const TPanelSim& panel) {
  const auto log = panel.Log();
  for (auto entry = log.rbegin(); entry != log.rend(); ++entry)
    if (entry->Direction == panelsim::EDirection::FromPanel) return entry->Time;
  return {};
}

TEST(PanelSim, AdapterHandsAnswersOverAtItsLatencyTicks) {
  // The bytes the panel sends wait in the adapter for the next tick of its latency timer.
  TPanelSim panel(AdapterConfig(0.016));
  TToolPort port(panel.SlavePath(), 19200);
  for (int probe = 0; probe < 12; ++probe) {
    port.Write({0x00});
    ASSERT_EQ(port.Read(1, 1000ms), TBytes{0x00}) << "probe " << probe;
    const auto arrived = Clock::now();
    const auto sent = LastAnswerSent(panel);
    EXPECT_GE(arrived, panel.AdapterTickAfter(sent)) << "probe " << probe;
  }

  // With a long latency, sent 20 ms after a tick: the one-byte answer waits for the next one.
  TPanelSim slow(AdapterConfig(0.25));
  TToolPort slowPort(slow.SlavePath(), 19200);
  std::this_thread::sleep_until(slow.AdapterTickAfter(Clock::now()) + 20ms);
  const auto start = Clock::now();
  slowPort.Write({0x00});
  ASSERT_EQ(slowPort.Read(1, 1000ms), TBytes{0x00});
  EXPECT_GE(Clock::now(), slow.AdapterTickAfter(start));
  EXPECT_GE(Clock::now() - start, 200ms);
}

TEST(PanelSim, AdapterSendsAFullPacketAtOnce) {
  // A 71-byte read answer: 62 bytes fill a USB packet and go at once, the other 9 at the tick.
  auto config = QuickConfig("UZER2", "2.05");
  config.AdapterLatencySeconds = 0.25;
  TPanelSim panel(config);
  TToolPort port(panel.SlavePath(), 9600);
  std::this_thread::sleep_until(panel.AdapterTickAfter(Clock::now()) + 20ms);
  const auto start = Clock::now();
  const auto tick = panel.AdapterTickAfter(start);
  port.Write(ReadRequest(0x0100, 64));
  const TBytes first = port.Read(panelsim::AdapterPacketBytes, 1000ms);
  const auto firstArrived = Clock::now();
  const TBytes rest = port.Read(71 - panelsim::AdapterPacketBytes, 1000ms);
  EXPECT_EQ(first.size(), panelsim::AdapterPacketBytes);
  EXPECT_LT(firstArrived, tick - 50ms);
  EXPECT_EQ(rest.size(), 71 - panelsim::AdapterPacketBytes);
  EXPECT_GE(Clock::now(), tick);
  EXPECT_EQ(Cat(first, rest), Cat(ReadRequest(0x0100, 64), TBytes(65, 0x00)));
}

TEST(PanelSim, NoAdapterMeansAPlainLine) {
  // Latency 0: every answer goes to the tool as soon as it is sent, as before.
  TPanelSim panel(AdapterConfig(0.0));
  TToolPort port(panel.SlavePath(), 19200);
  for (int probe = 0; probe < 5; ++probe) {
    const auto start = Clock::now();
    port.Write({0x00});
    ASSERT_EQ(port.Read(1, 1000ms), TBytes{0x00}) << "probe " << probe;
    EXPECT_LT(Clock::now() - start, 150ms) << "probe " << probe;
  }
  EXPECT_EQ(panel.AdapterTickAfter(Clock::time_point{} + 5s), Clock::time_point{} + 5s);
}

TEST(PanelSim, LogFileKeepsEveryEntryWithItsAdapterTick) {
  // A real conversation behind a 16 ms adapter (events, probes at 19200 and a service read after
  // the speed change), written out and read back: every field comes back as it was.
  TPanelSim panel(AdapterConfig(0.016));
  {
    TToolPort port(panel.SlavePath(), 19200);
    for (int probe = 0; probe < 3; ++probe) ASSERT_EQ(port.Exchange({0x00}, 1), TBytes{0x00});
    port.Write({0x55, 0x55});  // the erase command, then a byte the erasing loader ignores
    ASSERT_EQ(port.Read(1, 1000ms), TBytes{0xAA});
  }
  panelsim::TLogFile written;
  for (const auto& entry : panel.Log())
    written.Entries.push_back({entry, entry.Direction == panelsim::EDirection::FromPanel
                                          ? panel.AdapterTickAfter(entry.Time)
                                          : entry.Time});
  written.Identity = panel.Identity();
  ASSERT_GE(written.Entries.size(), 8u);

  const auto dir = std::filesystem::temp_directory_path() / ("uze-logfile-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "panel.log";
  ASSERT_TRUE(panelsim::WriteLogFile(path, written));
  std::string why;
  const auto read = panelsim::ReadLogFile(path, why);
  ASSERT_TRUE(read.has_value()) << why;
  EXPECT_EQ(read->Identity, "UZER2   2.05");
  ASSERT_EQ(read->Entries.size(), written.Entries.size());
  for (std::size_t i = 0; i < written.Entries.size(); ++i) {
    const auto& a = written.Entries[i];
    const auto& b = read->Entries[i];
    EXPECT_EQ(b.Entry.Time, a.Entry.Time) << i;
    EXPECT_EQ(b.AdapterTick, a.AdapterTick) << i;
    EXPECT_EQ(b.Entry.Baud, a.Entry.Baud) << i;
    EXPECT_EQ(b.Entry.Direction, a.Entry.Direction) << i;
    EXPECT_EQ(b.Entry.Kind, a.Entry.Kind) << i;
    EXPECT_EQ(b.Entry.State, a.Entry.State) << i;
    EXPECT_EQ(b.Entry.Bytes, a.Entry.Bytes) << i;
    EXPECT_EQ(b.Entry.Text, a.Entry.Text) << i;
    if (a.Entry.Direction == panelsim::EDirection::FromPanel) {
      EXPECT_GT(b.AdapterTick, b.Entry.Time) << i;
    }
  }

  // A line that names no exchange the panel knows is refused, with its line number.
  std::ofstream(path, std::ios::app) << "1\t1\t19200\tto-panel\tteleport\tboot loader\t00\tx\n";
  EXPECT_FALSE(panelsim::ReadLogFile(path, why).has_value());
  EXPECT_NE(why.find(":" + std::to_string(written.Entries.size() + 3) + ": unknown exchange"),
            std::string::npos)
      << why;
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(panelsim::ReadLogFile(path, why).has_value());
}

}  // namespace
