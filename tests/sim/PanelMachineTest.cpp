// The panel model on its own, without a pty or a thread: bytes are handed to it with made-up
// arrival times and its answers are collected, so every time in these tests is exact.

#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FaultPlan.h"
#include "PanelLog.h"
#include "PanelMachine.h"

namespace {

using panelsim::EExchange;
using panelsim::EFault;
using panelsim::EState;
using panelsim::TBytes;
using panelsim::TClock;
using namespace std::chrono_literals;

std::uint8_t Sum(const TBytes& bytes) {
  return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

TBytes Frame(std::uint8_t code, std::uint16_t address, std::size_t count) {
  TBytes f{code, static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(address >> 8),
           static_cast<std::uint8_t>(count - 1), 0x00};
  f.push_back(Sum(f));
  return f;
}

TBytes Write(std::uint16_t address, const TBytes& data) {
  TBytes f = Frame(0x0F, address, data.size());
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(Sum(data));
  return f;
}

// Collects what the panel sends.
struct TRecorder : panelsim::TPanelMachine::IOutput {
  struct TAnswer {
    TBytes Bytes;
    TClock::time_point When;
    int Baud = 0;
    EExchange Kind = EExchange::None;
  };
  void Send(TBytes bytes, TClock::time_point when, int baud, EExchange kind, std::string) override {
    Answers.push_back({std::move(bytes), when, baud, kind});
  }
  void DropPending() override { ++Dropped; }
  void PullCable() override { Pulled = true; }

  std::vector<TAnswer> Answers;
  int Dropped = 0;
  bool Pulled = false;
};

class PanelMachine : public ::testing::Test {
 protected:
  void Start(const std::string& identity, bool prg = false, bool serv = false) {
    m_config.Identity = identity;
    m_config.PrgJumper = prg;
    m_config.ServJumper = serv;
    m_config.EraseSeconds = 0.2;
    m_config.RestartSeconds = 1.5;
    m_panel = std::make_unique<panelsim::TPanelMachine>(m_config, m_log, m_faults, m_out);
  }

  // The bytes arrive 1 ms apart at the given speed; the panel runs up to the last one.
  void Feed(const TBytes& bytes, int baud) {
    for (auto b : bytes) {
      m_now += 1ms;
      m_panel->Receive({b, m_now, baud});
    }
    m_panel->Advance(m_now);
  }

  // The panel's answer to a request: the bytes it sent for it.
  TBytes Ask(const TBytes& request, int baud) {
    const auto before = m_out.Answers.size();
    Feed(request, baud);
    TBytes answer;
    for (auto i = before; i < m_out.Answers.size(); ++i)
      answer.insert(answer.end(), m_out.Answers[i].Bytes.begin(), m_out.Answers[i].Bytes.end());
    return answer;
  }

  void RunFor(TClock::duration time) {
    m_now += time;
    m_panel->Advance(m_now);
  }

  panelsim::TConfig m_config;
  panelsim::TPanelLog m_log{10000};
  panelsim::TFaultPlan m_faults{m_log};
  TRecorder m_out;
  std::unique_ptr<panelsim::TPanelMachine> m_panel;
  TClock::time_point m_now = TClock::time_point{} + 10s;
};

TEST_F(PanelMachine, ServiceFramesAnsweredAtTheLastByteAndTheIdentityStaysReadOnly) {
  Start("UZER2   2.05");
  TBytes identityAnswer = Frame(0xF0, 0, 12);
  const std::string identity = "UZER2   2.05";
  identityAnswer.insert(identityAnswer.end(), identity.begin(), identity.end());
  identityAnswer.push_back(Sum(TBytes(identity.begin(), identity.end())));
  EXPECT_EQ(Ask(Frame(0xF0, 0, 12), 9600), identityAnswer);
  ASSERT_EQ(m_out.Answers.size(), 1u);
  EXPECT_EQ(m_out.Answers[0].When, m_now);  // no reply delay configured
  EXPECT_EQ(m_out.Answers[0].Kind, EExchange::ServiceRead);

  const TBytes write = Write(0x0001, {0x69});
  EXPECT_EQ(Ask(write, 9600), TBytes(write.begin(), write.begin() + 6));
  EXPECT_EQ(m_panel->Memory()[1], 0x69);
  EXPECT_EQ(m_panel->WrittenRanges(), (std::vector<panelsim::TRange>{{1, 1}}));
  EXPECT_EQ(Ask(Frame(0xF0, 0, 12), 9600), identityAnswer);

  // At another speed, or with a bad header sum, nothing is taken.
  EXPECT_TRUE(Ask(Frame(0xF0, 0, 12), 19200).empty());
  TBytes bad = Frame(0xF0, 0, 12);
  bad.back() ^= 1;
  m_now += 1s;  // a new frame after a silence
  EXPECT_TRUE(Ask(bad, 9600).empty());
  EXPECT_EQ(m_panel->ExchangeCount(EExchange::ServiceRead), 2u);
}

TEST_F(PanelMachine, BootLoaderEraseKernelFlashAndRestartTakeTheirConfiguredTimes) {
  Start("UZET4   2.06", true, true);
  ASSERT_EQ(m_panel->State(), EState::BootLoader);
  EXPECT_EQ(Ask({0x00}, 19200), TBytes{0x00});
  EXPECT_TRUE(Ask({0x55}, 19200).empty());
  const auto erased = m_now + 200ms;
  EXPECT_EQ(m_panel->State(), EState::Erasing);
  EXPECT_EQ(m_panel->NextDeadline(), erased);
  RunFor(199ms);
  EXPECT_EQ(m_panel->State(), EState::Erasing);
  RunFor(1ms);
  EXPECT_EQ(m_panel->State(), EState::KernelLoad);
  ASSERT_FALSE(m_out.Answers.empty());
  EXPECT_EQ(m_out.Answers.back().Bytes, TBytes{0xAA});
  EXPECT_EQ(m_out.Answers.back().When, erased);

  // A 3-byte kernel: every byte echoed, then 0xAA.
  EXPECT_EQ(Ask({0x00, 0x03, 0x11, 0x22, 0x33}, 19200), (TBytes{0x00, 0x03, 0x11, 0x22, 0x33, 0xAA}));
  EXPECT_EQ(m_panel->Kernel(), (TBytes{0x11, 0x22, 0x33}));
  ASSERT_EQ(m_panel->State(), EState::Kernel);

  // The code region in 448 blocks, each answered by its sum; block 3 by a planned wrong sum.
  m_faults.Add({.Match = {.Kind = EExchange::FlashBlock, .Index = 3}, .Kind = EFault::WrongValue});
  for (unsigned k = 0; k < 448; ++k) {
    TBytes block(128);
    for (unsigned i = 0; i < 128; ++i) block[i] = static_cast<std::uint8_t>(k * 3 + i);
    const std::uint8_t expected = static_cast<std::uint8_t>(Sum(block) + (k == 3 ? 1 : 0));
    ASSERT_EQ(Ask(block, 38400), TBytes{expected}) << "block " << k;
  }
  EXPECT_EQ(m_faults.Applied(), 1u);
  EXPECT_EQ(m_panel->Flash()[3 * 128 + 5], static_cast<std::uint8_t>(9 + 5));

  // PRG removed: silent for the restart time, then the new firmware's version.
  m_panel->SetJumpers(false, true, m_now);
  EXPECT_EQ(m_panel->State(), EState::Restarting);
  RunFor(1499ms);
  EXPECT_EQ(m_panel->State(), EState::Restarting);
  RunFor(1ms);
  EXPECT_EQ(m_panel->State(), EState::Service);
  EXPECT_EQ(m_panel->Identity(), "UZET4   2.13");
}

TEST_F(PanelMachine, FaultsKeyedByExchangeKillOrUnplugThePanel) {
  Start("UZE72   1.02");
  // The end of programming is echoed, then the cable is pulled when the line leaves 9600.
  m_faults.Add({.Match = {.Kind = EExchange::Command, .Code = 60, .Argument = 3},
                .Kind = EFault::PullCableAfterAnswer});
  TBytes command{60, 3, 0, 0, 0};
  command.push_back(Sum(command));
  EXPECT_EQ(Ask(command, 9600), command);
  m_panel->OnLineSpeed(9600, m_now);
  EXPECT_FALSE(m_out.Pulled);
  m_panel->OnLineSpeed(panelsim::IdleBaud, m_now);
  EXPECT_TRUE(m_out.Pulled);
  EXPECT_EQ(m_panel->State(), EState::Unplugged);

  // A restart that never ends: the panel is Dead until powered up again.
  Start("UZER2   2.05");
  m_faults.Clear();
  m_faults.Add({.Match = {.Kind = EExchange::Restart}, .Kind = EFault::NoAnswer});
  m_panel->PowerUp(m_now);
  EXPECT_EQ(m_panel->State(), EState::Dead);
  EXPECT_EQ(m_out.Dropped, 1);
  RunFor(10s);
  EXPECT_TRUE(Ask(Frame(0xF0, 0, 12), 9600).empty());
  m_panel->PowerUp(m_now);
  EXPECT_EQ(m_panel->State(), EState::Restarting);
  RunFor(1500ms);
  EXPECT_EQ(m_panel->State(), EState::Service);
  EXPECT_EQ(Ask(Frame(0xF0, 0, 12), 9600).size(), 19u);
}

// The data bytes of the panel's answer to a read of count bytes at address (empty when it did
// not answer, or answered with a wrong length or sum).
TBytes ReadData(TBytes answer, std::size_t count) {
  if (answer.size() != count + 7) return {};
  const TBytes data(answer.begin() + 6, answer.end() - 1);
  return Sum(data) == answer.back() ? data : TBytes{};
}

TEST_F(PanelMachine, ReadsAnswerWhatWritesStoredExceptTheBytesThatAreRequests) {
  struct TCase {
    const char* Name;
    std::uint16_t Address;
    TBytes Written;
    TBytes ReadBack;
  };
  TBytes block(64);
  std::iota(block.begin(), block.end(), std::uint8_t{0x80});
  const TBytes lastBytes{1, 2, 3, 4};
  const std::vector<TCase> cases = {
      {"a full frame in the EEPROM", 0x6830, block, block},
      {"option bytes", 0x02F1, {0x40, 0x81, 0x00, 0x06}, {0x40, 0x81, 0x00, 0x06}},
      {"programming-mode byte: a RAM cell", 0xF00A, {0x00}, {0x00}},
      {"the last bytes of the memory space", 0xFFFC, lastBytes, lastBytes},
      // Requests: the identity stays, the factory-default request is cleared once acted on.
      {"leave the firmware, in the identity block", 0x0001, {0x69}, {'Z'}},
      {"factory defaults", 0x8000, {0xFF}, {0x00}},
  };
  Start("UZER2   2.05");
  for (const auto& c : cases) {
    const TBytes write = Write(c.Address, c.Written);
    EXPECT_EQ(Ask(write, 9600), TBytes(write.begin(), write.begin() + 6)) << c.Name;
    EXPECT_EQ(ReadData(Ask(Frame(0xF0, c.Address, c.Written.size()), 9600), c.Written.size()), c.ReadBack)
        << c.Name;
    // What arrived is kept as written all the same.
    for (std::size_t i = 0; i < c.Written.size(); ++i)
      EXPECT_EQ(m_panel->Memory()[(c.Address + i) % 0x10000], c.Written[i]) << c.Name;
  }
}

TEST_F(PanelMachine, ACorruptedRegionAcknowledgesWritesButStoresOtherBytes) {
  Start("UZET4   2.06");
  m_faults.AddCorruption({.First = 0x6832, .Last = 0x6833, .Mask = 0x01});
  const TBytes data{0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  const TBytes write = Write(0x6830, data);
  EXPECT_EQ(Ask(write, 9600), TBytes(write.begin(), write.begin() + 6));  // acknowledged as usual
  EXPECT_EQ(ReadData(Ask(Frame(0xF0, 0x6830, 6), 9600), 6), (TBytes{0x10, 0x20, 0x31, 0x41, 0x50, 0x60}));
  EXPECT_EQ(m_panel->Memory()[0x6833], 0x41);

  // Cleared with the faults: the next write stores what it carries.
  m_faults.Clear();
  Ask(write, 9600);
  EXPECT_EQ(ReadData(Ask(Frame(0xF0, 0x6830, 6), 9600), 6), data);
}

TEST_F(PanelMachine, AFlashErasedAndNotRewrittenKeepsThePanelSilentUntilACompleteDownload) {
  const TBytes identityRead = Frame(0xF0, 0, 12);
  const auto runBootLoaderTo = [&](unsigned blocks) {
    ASSERT_EQ(m_panel->State(), EState::BootLoader);
    ASSERT_EQ(Ask({0x00}, 19200), TBytes{0x00});
    Ask({0x55}, 19200);
    RunFor(200ms);
    ASSERT_EQ(m_panel->State(), EState::KernelLoad);
    Ask({0x00, 0x01, 0x11}, 19200);
    ASSERT_EQ(m_panel->State(), EState::Kernel);
    for (unsigned k = 0; k < blocks; ++k) Ask(TBytes(128, static_cast<std::uint8_t>(k)), 38400);
    // PRG removed: the panel restarts.
    m_panel->SetJumpers(false, true, m_now);
    RunFor(1500ms);
  };

  Start("UZER2   2.05", true, true);
  runBootLoaderTo(200);  // cut in the middle of the flash download
  EXPECT_EQ(m_panel->State(), EState::NoFirmware);
  EXPECT_FALSE(m_panel->FirmwareWhole());
  EXPECT_TRUE(Ask(identityRead, 9600).empty());

  // Power cycled without the jumpers: still nothing to start.
  m_panel->FitJumpers(false, false);
  m_panel->PowerUp(m_now);
  RunFor(1500ms);
  EXPECT_EQ(m_panel->State(), EState::NoFirmware);
  EXPECT_TRUE(Ask(identityRead, 9600).empty());

  // The boot loader is still there; a complete download brings the firmware back.
  m_panel->FitJumpers(true, true);
  m_panel->PowerUp(m_now);
  runBootLoaderTo(448);
  EXPECT_EQ(m_panel->State(), EState::Service);
  EXPECT_TRUE(m_panel->FirmwareWhole());
  EXPECT_EQ(ReadData(Ask(identityRead, 9600), 12),
            TBytes({'U', 'Z', 'E', 'R', '2', ' ', ' ', ' ', '2', '.', '1', '1'}));

  // A panel configured as left halfway starts silent, or in its boot loader with the jumpers.
  m_config.FirmwareMissing = true;
  Start("UZET4   2.06");
  EXPECT_EQ(m_panel->State(), EState::NoFirmware);
  EXPECT_TRUE(Ask(identityRead, 9600).empty());
  Start("UZET4   2.06", true, true);
  EXPECT_EQ(m_panel->State(), EState::BootLoader);
  // UZE7 panels have no boot loader of this kind: the setting does not apply.
  Start("UZE72   1.02");
  EXPECT_EQ(m_panel->State(), EState::Service);
}

}  // namespace
