// The panel itself, without a line (see PanelMachine.h).

#include "PanelMachine.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace panelsim {

namespace {

constexpr std::uint8_t WriteFrameCode = 0x0F;
constexpr std::uint8_t ReadFrameCode = 0xF0;
constexpr std::size_t HeaderSize = 6;
constexpr std::size_t MaxFrameData = 64;
constexpr std::uint8_t CommandCode = 0x3C;
constexpr std::uint8_t EndProgrammingArgument = 0x03;
constexpr std::uint8_t NudgeArgument = 0xC4;

constexpr std::uint16_t ProgrammingModeAddress = 0xF00A;
// A request register: 0xFF written there restores the factory defaults. The firmware clears the
// request once it has acted on it, so a read always finds 0x00 there, whatever was written.
constexpr std::uint16_t FactoryDefaultAddress = 0x8000;
constexpr std::size_t IdentitySize = 12;

constexpr std::uint8_t ProbeByte = 0x00;
constexpr std::uint8_t EraseByte = 0x55;
constexpr std::uint8_t DoneByte = 0xAA;
constexpr std::uint32_t MaxKernelLength = 4096;

constexpr std::size_t LoaderFrameSize = 2000;
constexpr std::size_t LoaderSize = 1326;
constexpr std::size_t LoaderFlashFrameSize = 130;
constexpr std::uint8_t EndFrameAnswer = 0x01;

// The boot-loader path fills the flash code region 0x0000-0xDFFF; only then does the panel come up
// with the new firmware.
constexpr std::size_t CodeRegionBlocks = 0xE000 / FlashBlockSize;

std::uint8_t Sum(const std::uint8_t* bytes, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<std::uint8_t>(sum);
}

std::string Hex(std::uint32_t value, int digits = 4) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

}  // namespace

TPanelMachine::TPanelMachine(const TConfig& config, TPanelLog& log, TFaultPlan& faults, IOutput& output)
    : m_config(config),
      m_log(log),
      m_faults(faults),
      m_output(output),
      m_memory(MemorySize, 0),
      m_written(MemorySize, false),
      m_flash(MemorySize, 0),
      m_flashBlocks(FlashBlocks, false) {
  if (m_config.Identity.size() > IdentitySize)
    throw std::invalid_argument("panel identity longer than 12 characters");
  std::string identity = m_config.Identity;
  identity.resize(IdentitySize, ' ');
  std::copy(identity.begin(), identity.end(), m_identity.begin());
  std::copy(m_identity.begin(), m_identity.end(), m_memory.begin());
  m_prg = m_config.PrgJumper;
  m_serv = m_config.ServJumper;
  m_firmwareWhole = IsUze7() || !m_config.FirmwareMissing;
  m_state = (m_prg && m_serv && !IsUze7()) ? EState::BootLoader
            : m_firmwareWhole              ? EState::Service
                                           : EState::NoFirmware;
  m_log.SetState(m_state);
}

TClock::time_point TPanelMachine::NextDeadline() const {
  auto next = TClock::time_point::max();
  if (!m_incoming.empty()) next = std::min(next, m_incoming.front().Arrival);
  if (m_eraseDone) next = std::min(next, *m_eraseDone);
  if (m_restartDone) next = std::min(next, *m_restartDone);
  return next;
}

void TPanelMachine::OnLineSpeed(int baud, TClock::time_point now) {
  if (m_pullWhenLeaving && *m_pullWhenLeaving != baud) PullCable(now);
}

void TPanelMachine::PullCable(TClock::time_point now) {
  m_output.PullCable();
  m_incoming.clear();
  m_pullWhenLeaving.reset();
  SetState(EState::Unplugged, now, "cable pulled");
}

void TPanelMachine::SetJumpers(bool prg, bool serv, TClock::time_point now) {
  const bool prgRemoved = m_prg && !prg;
  m_prg = prg;
  m_serv = serv;
  m_log.Note(now, std::string("jumpers: PRG ") + (prg ? "on" : "off") + ", SERV " + (serv ? "on" : "off"));
  if (prgRemoved && m_state == EState::Kernel) BeginRestart(now, "PRG removed");
}

void TPanelMachine::FitJumpers(bool prg, bool serv) {
  m_prg = prg;
  m_serv = serv;
}

std::vector<TRange> TPanelMachine::WrittenRanges() const {
  std::vector<TRange> ranges;
  for (std::uint32_t a = 0; a < MemorySize; ++a) {
    if (!m_written[a]) continue;
    if (!ranges.empty() && ranges.back().Last + 1 == a)
      ranges.back().Last = a;
    else
      ranges.push_back({a, a});
  }
  return ranges;
}

void TPanelMachine::ClearWritten() {
  std::fill(m_written.begin(), m_written.end(), false);
}

void TPanelMachine::Advance(TClock::time_point now) {
  for (;;) {
    enum { Nothing, Byte, Erase, Restart } what = Nothing;
    auto when = now;
    if (!m_incoming.empty() && m_incoming.front().Arrival <= when) {
      what = Byte;
      when = m_incoming.front().Arrival;
    }
    if (m_eraseDone && *m_eraseDone <= when) {
      what = Erase;
      when = *m_eraseDone;
    }
    if (m_restartDone && *m_restartDone <= when) {
      what = Restart;
      when = *m_restartDone;
    }
    switch (what) {
      case Nothing:
        return;
      case Byte: {
        const auto in = m_incoming.front();
        m_incoming.pop_front();
        ProcessByte(in);
        break;
      }
      case Erase:
        FinishErase(when);
        break;
      case Restart:
        FinishRestart(when);
        break;
    }
  }
}

void TPanelMachine::ProcessByte(const TIncoming& in) {
  if (m_state == EState::Unplugged) return;
  // A pause longer than the inter-byte time-out ends whatever frame was being taken.
  if (m_lastArrival && in.Arrival - *m_lastArrival > Seconds(m_config.InterByteTimeoutSeconds)) {
    if (!m_frame.empty())
      m_log.Note(in.Arrival, "incomplete frame of " + std::to_string(m_frame.size()) + " bytes dropped");
    m_frame.clear();
    m_discardUntilGap = false;
  }
  m_lastArrival = in.Arrival;
  if (in.Baud != m_frameBaud) {
    m_frame.clear();
    m_discardUntilGap = false;
    m_frameBaud = in.Baud;
  }
  switch (m_state) {
    case EState::Service:
      if (in.Baud == ServiceBaud) return ServiceByte(in);
      break;
    case EState::ProgrammingMode:
      if (in.Baud == ServiceBaud) return ServiceByte(in);
      if (in.Baud == FastBaud) return LoaderFrameByte(in);
      break;
    case EState::BootLoader:
      if (in.Baud == LinkBaud) return BootLoaderByte(in);
      break;
    case EState::KernelLoad:
      if (in.Baud == LinkBaud) return KernelLoadByte(in);
      break;
    case EState::Kernel:
      if (in.Baud == FastBaud) return KernelBlockByte(in);
      break;
    case EState::Loader:
      if (in.Baud == FastBaud) return LoaderRunningByte(in);
      break;
    case EState::Restarting:
    case EState::Erasing:
    case EState::NoFirmware:
    case EState::Dead:
    case EState::Unplugged:
      return m_log.Ignore(in, StateName(m_state));
  }
  m_log.Ignore(in, "wrong line speed");
}

void TPanelMachine::ServiceByte(const TIncoming& in) {
  if (m_discardUntilGap) return m_log.Ignore(in, "after a bad frame");
  m_frame.push_back(in.Byte);
  ServiceFrame(in);
}

void TPanelMachine::ServiceFrame(const TIncoming& in) {
  auto& f = m_frame;
  if (f.size() < HeaderSize) return;
  const std::uint8_t code = f[0];
  const bool headerSumOk = Sum(f.data(), HeaderSize - 1) == f[HeaderSize - 1];
  const auto badFrame = [&](const char* why) {
    m_log.Add({in.Arrival, in.Baud, EDirection::ToPanel, EExchange::None, m_state, f,
               std::string(why) + ": no answer"});
    f.clear();
    m_discardUntilGap = true;
  };

  if (code != WriteFrameCode && code != ReadFrameCode) {
    // A command: its echo is the answer.
    if (!headerSumOk) return badFrame("command with a bad sum");
    const std::uint8_t argument = f[1];
    std::string text = "command " + std::to_string(code) + "/" + std::to_string(argument);
    if (code == CommandCode && argument == EndProgrammingArgument) {
      text += " (end of programming)";
    } else if (code == CommandCode && argument == NudgeArgument) {
      text += " (nudge)";
    }
    const TBytes request = f;
    f.clear();
    Take(in, EExchange::Command, request, text);
    auto plan =
        m_faults.Plan({.Kind = EExchange::Command, .Code = code, .Argument = argument}, request, in.Arrival);
    if (code == CommandCode && argument == EndProgrammingArgument && m_state == EState::ProgrammingMode)
      SetState(EState::Service, in.Arrival, "programming mode ended");
    return Emit(std::move(plan), in, EExchange::Command, "echo");
  }

  const std::uint16_t address = static_cast<std::uint16_t>(f[1] | (f[2] << 8));
  const std::size_t count = static_cast<std::size_t>(f[3]) + 1;
  if (f.size() == HeaderSize && (!headerSumOk || f[4] != 0 || count > MaxFrameData))
    return badFrame("frame with a bad header");

  if (code == ReadFrameCode) {
    TBytes answer(f.begin(), f.end());
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t a = (address + i) % MemorySize;
      // The identity block is read-only: whatever is written there, it reads the identity.
      answer.push_back(a < IdentitySize             ? m_identity[a]
                       : a == FactoryDefaultAddress ? std::uint8_t{0x00}
                                                    : m_memory[a]);
    }
    answer.push_back(Sum(answer.data() + HeaderSize, count));
    const TBytes request = f;
    f.clear();
    Take(in, EExchange::ServiceRead, request, "read " + std::to_string(count) + " bytes at " + Hex(address));
    auto plan =
        m_faults.Plan({.Kind = EExchange::ServiceRead, .Address = address}, std::move(answer), in.Arrival);
    return Emit(std::move(plan), in, EExchange::ServiceRead, "read answer");
  }

  // Memory write: header, data, data sum.
  if (f.size() < HeaderSize + count + 1) return;
  const TBytes request = f;
  f.clear();
  if (Sum(request.data() + HeaderSize, count) != request[HeaderSize + count]) {
    m_log.Add({in.Arrival, in.Baud, EDirection::ToPanel, EExchange::None, m_state, request,
               "write with a bad data sum: no answer"});
    return;
  }
  const TBytes data(request.begin() + HeaderSize, request.begin() + HeaderSize + count);
  Take(in, EExchange::ServiceWrite, request, "write " + std::to_string(count) + " bytes at " + Hex(address));
  ApplyWrite(address, data, in.Arrival);
  if (IsUze7() && m_state == EState::Service) {
    for (std::size_t i = 0; i < count; ++i) {
      if ((address + i) % MemorySize != ProgrammingModeAddress || data[i] != 0x00) continue;
      if (m_serv)
        SetState(EState::ProgrammingMode, in.Arrival, "0x00 written at 0xF00A");
      else
        m_log.Note(in.Arrival,
                   "0x00 written at 0xF00A without the SERV jumper: programming mode not entered");
    }
  }
  TBytes answer(request.begin(), request.begin() + HeaderSize);
  auto plan =
      m_faults.Plan({.Kind = EExchange::ServiceWrite, .Address = address}, std::move(answer), in.Arrival);
  Emit(std::move(plan), in, EExchange::ServiceWrite, "write answer");
}

void TPanelMachine::ApplyWrite(std::uint16_t address, const TBytes& data, TClock::time_point now) {
  std::size_t changed = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto a = static_cast<std::uint16_t>((address + i) % MemorySize);
    m_memory[a] = m_faults.Stored(a, data[i]);
    changed += m_memory[a] != data[i] ? 1 : 0;
    m_written[a] = true;
  }
  if (changed != 0)
    m_log.Note(now, "fault: corrupted region stored " + std::to_string(changed) +
                        " wrong bytes of the write at " + Hex(address));
}

void TPanelMachine::BootLoaderByte(const TIncoming& in) {
  if (in.Byte == ProbeByte) {
    const std::uint32_t index = m_probeIndex++;
    Take(in, EExchange::LinkProbe, {in.Byte}, "link probe " + std::to_string(index));
    auto plan = m_faults.Plan({.Kind = EExchange::LinkProbe, .Index = index}, {ProbeByte}, in.Arrival);
    return Emit(std::move(plan), in, EExchange::LinkProbe, "link answer");
  }
  if (in.Byte == EraseByte) {
    Take(in, EExchange::Erase, {in.Byte}, "erase command");
    m_erasePlan = m_faults.Plan({.Kind = EExchange::Erase}, {DoneByte}, in.Arrival);
    if (m_erasePlan.PullNow) return PullCable(in.Arrival);
    SetState(EState::Erasing, in.Arrival, "erase command");
    m_eraseDone = in.Arrival + Seconds(m_config.EraseSeconds + m_erasePlan.ExtraSeconds);
    return;
  }
  m_log.Ignore(in, "not a boot-loader command");
}

void TPanelMachine::FinishErase(TClock::time_point when) {
  m_eraseDone.reset();
  std::fill(m_flash.begin(), m_flash.end(), 0xFF);
  std::fill(m_flashBlocks.begin(), m_flashBlocks.end(), false);
  m_firmwareWhole = false;
  m_kernelIndex = 0;
  m_kernelLength = 0;
  m_kernel.clear();
  SetState(EState::KernelLoad, when, "flash erased");
  m_erasePlan.ExtraSeconds = 0.0;  // already spent erasing
  Emit(std::move(m_erasePlan), when + Seconds(m_config.ReplyDelaySeconds), LinkBaud, EExchange::Erase,
       "erase done");
  m_erasePlan = {};
}

void TPanelMachine::KernelLoadByte(const TIncoming& in) {
  const std::uint32_t index = m_kernelIndex++;
  if (index == 0) {
    m_kernelLength = static_cast<std::uint32_t>(in.Byte) << 8;
  } else if (index == 1) {
    m_kernelLength |= in.Byte;
  } else {
    m_kernel.push_back(in.Byte);
  }
  Take(in, EExchange::KernelByte, {in.Byte}, "kernel byte " + std::to_string(index));
  auto plan = m_faults.Plan({.Kind = EExchange::KernelByte, .Index = index}, {in.Byte}, in.Arrival);
  const bool badLength = index == 1 && (m_kernelLength == 0 || m_kernelLength > MaxKernelLength);
  const bool last = index >= 2 && index == m_kernelLength + 1;
  if (badLength) SetState(EState::BootLoader, in.Arrival, "kernel length refused");
  if (last) {
    m_blockIndex = 0;
    SetState(EState::Kernel, in.Arrival, "kernel of " + std::to_string(m_kernel.size()) + " bytes loaded");
  }
  Emit(std::move(plan), in, EExchange::KernelByte, "kernel echo");
  if (!last || m_state != EState::Kernel) return;
  ++m_counts[static_cast<std::size_t>(EExchange::KernelAccept)];
  auto accept = m_faults.Plan({.Kind = EExchange::KernelAccept}, {DoneByte}, in.Arrival);
  Emit(std::move(accept), in, EExchange::KernelAccept, "kernel accepted");
}

void TPanelMachine::KernelBlockByte(const TIncoming& in) {
  m_frame.push_back(in.Byte);
  if (m_frame.size() < FlashBlockSize) return;
  const TBytes block = std::move(m_frame);
  m_frame.clear();
  const std::uint32_t index = m_blockIndex++;
  if (index >= FlashBlocks) {
    m_log.Add({in.Arrival, in.Baud, EDirection::ToPanel, EExchange::None, m_state, block,
               "block beyond the end of the flash: no answer"});
    return;
  }
  std::copy(block.begin(), block.end(), m_flash.begin() + index * FlashBlockSize);
  m_flashBlocks[index] = true;
  Take(in, EExchange::FlashBlock, block,
       "flash block " + std::to_string(index) + " at " + Hex(index * FlashBlockSize));
  auto plan = m_faults.Plan({.Kind = EExchange::FlashBlock, .Index = index},
                            {Sum(block.data(), block.size())}, in.Arrival);
  Emit(std::move(plan), in, EExchange::FlashBlock, "block sum");
}

void TPanelMachine::LoaderFrameByte(const TIncoming& in) {
  m_frame.push_back(in.Byte);
  if (m_frame.size() < LoaderFrameSize) return;
  m_loader = std::move(m_frame);
  m_frame.clear();
  Take(in, EExchange::LoaderFrame, m_loader, "loader frame");
  auto plan = m_faults.Plan({.Kind = EExchange::LoaderFrame}, {Sum(m_loader.data(), LoaderSize)}, in.Arrival);
  // The loader erases the flash before it takes the image.
  std::fill(m_flash.begin(), m_flash.end(), 0xFF);
  std::fill(m_flashBlocks.begin(), m_flashBlocks.end(), false);
  m_frameIndex = 0;
  SetState(EState::Loader, in.Arrival, "loader frame accepted");
  Emit(std::move(plan), in, EExchange::LoaderFrame, "loader sum");
}

void TPanelMachine::LoaderRunningByte(const TIncoming& in) {
  m_frame.push_back(in.Byte);
  if (m_frame.size() < LoaderFlashFrameSize) return;
  const TBytes frame = std::move(m_frame);
  m_frame.clear();
  // The end frame is known by its whole content; a flash frame always ends in 0x00.
  const bool endFrame = std::all_of(frame.begin(), frame.end() - 1, [](std::uint8_t b) { return b == 0; }) &&
                        frame.back() == EndFrameAnswer;
  if (endFrame) {
    Take(in, EExchange::EndFrame, frame, "end frame");
    auto plan = m_faults.Plan({.Kind = EExchange::EndFrame}, {EndFrameAnswer}, in.Arrival);
    m_upgradePending = true;
    BeginRestart(in.Arrival, "end frame");
    return Emit(std::move(plan), in, EExchange::EndFrame, "end frame answer");
  }
  const std::uint32_t index = m_frameIndex++;
  if (index < FlashBlocks) {
    std::copy(frame.begin(), frame.begin() + FlashBlockSize, m_flash.begin() + index * FlashBlockSize);
    m_flashBlocks[index] = true;
  }
  Take(in, EExchange::FlashFrame, frame,
       "flash frame " + std::to_string(index) + " at " + Hex(index * FlashBlockSize));
  auto plan = m_faults.Plan({.Kind = EExchange::FlashFrame, .Index = index},
                            {Sum(frame.data(), frame.size())}, in.Arrival);
  Emit(std::move(plan), in, EExchange::FlashFrame, "frame sum");
}

void TPanelMachine::PowerUp(TClock::time_point now) {
  if (m_state == EState::Unplugged) return;
  m_frame.clear();
  m_output.DropPending();
  m_eraseDone.reset();
  m_restartDone.reset();
  if (m_prg && m_serv && !IsUze7()) {
    m_probeIndex = 0;
    SetState(EState::BootLoader, now, "powered up with PRG and SERV");
    return;
  }
  BeginRestart(now, "power-up");
}

void TPanelMachine::BeginRestart(TClock::time_point now, const std::string& why) {
  m_frame.clear();
  m_eraseDone.reset();
  if (m_state == EState::Kernel &&
      std::all_of(m_flashBlocks.begin(), m_flashBlocks.begin() + CodeRegionBlocks,
                  [](bool b) { return b; })) {
    m_upgradePending = true;
    m_firmwareWhole = true;
  }
  ++m_counts[static_cast<std::size_t>(EExchange::Restart)];
  auto plan = m_faults.Plan({.Kind = EExchange::Restart}, {}, now);
  if (plan.PullNow) return PullCable(now);
  if (plan.Die) {
    SetState(EState::Dead, now, why + ", never comes back");
    return;
  }
  m_restartDone = now + Seconds(m_config.RestartSeconds + plan.ExtraSeconds);
  SetState(EState::Restarting, now, why);
}

void TPanelMachine::FinishRestart(TClock::time_point when) {
  m_restartDone.reset();
  if (!m_firmwareWhole) {
    m_upgradePending = false;
    SetState(EState::NoFirmware, when, "flash erased and not completely rewritten: no firmware starts");
    return;
  }
  if (m_upgradePending) UpdateVersionAfterUpgrade(when);
  m_upgradePending = false;
  SetState(EState::Service, when, "firmware started");
}

void TPanelMachine::UpdateVersionAfterUpgrade(TClock::time_point when) {
  std::string version;
  if (m_config.VersionAfterUpgrade) {
    version = *m_config.VersionAfterUpgrade;
  } else {
    const std::string identity(m_identity.begin(), m_identity.end());
    version = identity.starts_with("UZE7") ? "1.10" : identity.starts_with("UZET4") ? "2.13" : "2.11";
  }
  if (version.empty()) return;
  version.resize(4, ' ');
  std::copy(version.begin(), version.end(), m_identity.begin() + 8);
  m_log.Note(when, "new firmware reports version " + version);
}

void TPanelMachine::Emit(TAnswerPlan plan, const TIncoming& in, EExchange kind, std::string text) {
  Emit(std::move(plan), in.Arrival + Seconds(m_config.ReplyDelaySeconds), in.Baud, kind, std::move(text));
}

void TPanelMachine::Emit(TAnswerPlan plan, TClock::time_point when, int baud, EExchange kind,
                         std::string text) {
  if (plan.PullNow) return PullCable(when);
  if (!plan.Bytes.empty())
    m_output.Send(std::move(plan.Bytes), when + Seconds(plan.ExtraSeconds), baud, kind, std::move(text));
  if (plan.PullAfter) m_pullWhenLeaving = baud;
  if (plan.Die) SetState(EState::Dead, when, "stopped answering");
}

void TPanelMachine::Take(const TIncoming& in, EExchange kind, TBytes bytes, std::string text) {
  ++m_counts[static_cast<std::size_t>(kind)];
  m_log.Add({in.Arrival, in.Baud, EDirection::ToPanel, kind, m_state, std::move(bytes), std::move(text)});
}

void TPanelMachine::SetState(EState state, TClock::time_point now, const std::string& why) {
  m_state = state;
  m_log.SetState(state);
  if (state == EState::Dead || state == EState::Unplugged) {
    m_restartDone.reset();
    m_eraseDone.reset();
  }
  m_log.Note(now, std::string(StateName(state)) + " (" + why + ")");
}

void TPanelMachine::SwapModel(const std::string& model) {
  if (model.size() > 5) throw std::invalid_argument("a model has at most 5 characters: " + model);
  std::fill(m_identity.begin(), m_identity.begin() + 5, ' ');
  std::copy(model.begin(), model.end(), m_identity.begin());
  std::copy(m_identity.begin(), m_identity.begin() + 5, m_memory.begin());
}

bool TPanelMachine::IsUze7() const {
  return m_identity[0] == 'U' && m_identity[1] == 'Z' && m_identity[2] == 'E' && m_identity[3] == '7';
}

}  // namespace panelsim
