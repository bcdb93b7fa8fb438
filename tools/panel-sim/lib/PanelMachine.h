#pragma once
// The panel itself, without a line: its states (service mode, UZE7 programming mode and loader,
// boot loader, kernel, restarts), its memory and flash, the frames it takes byte by byte and the
// answers it gives, with the planned faults applied. It has no file descriptors and no thread:
// bytes are given to it with their arrival times, Advance() runs it up to a time, and its answers
// go to an output (the line, or a test). Not thread safe: TPanelSim guards it with its lock.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "FaultPlan.h"
#include "PanelLog.h"
#include "PanelTypes.h"

namespace panelsim {

class TPanelMachine {
 public:
  // Where the panel's answers go.
  class IOutput {
   public:
    virtual ~IOutput() = default;
    // An answer that starts to leave the panel at `when`, at line speed `baud`.
    virtual void Send(TBytes bytes, TClock::time_point when, int baud, EExchange kind, std::string text) = 0;
    // Answers not yet sent are lost: the panel was powered off.
    virtual void DropPending() = 0;
    // The cable is pulled (a fault): the line closes for good.
    virtual void PullCable() = 0;
  };

  // Powered and in service mode, or in the boot loader when PRG and SERV are fitted at start.
  // Throws std::invalid_argument for an identity longer than 12 characters.
  TPanelMachine(const TConfig& config, TPanelLog& log, TFaultPlan& faults, IOutput& output);

  // --- The line ---
  // A byte that reaches the panel at in.Arrival (taken when Advance reaches that time).
  void Receive(const TIncoming& in) { m_incoming.push_back(in); }
  // Takes the bytes, finishes the erase and restarts that are due by `now`, in time order.
  void Advance(TClock::time_point now);
  // When Advance has something to do next (TClock::time_point::max() when nothing).
  TClock::time_point NextDeadline() const;
  // The tool's port changed speed (IdleBaud: closed); a fault may pull the cable now.
  void OnLineSpeed(int baud, TClock::time_point now);
  // The cable is pulled: the line closes and the panel is Unplugged for good.
  void PullCable(TClock::time_point now);

  // --- The technician's hands ---
  // Jumpers, logged; removing PRG while the kernel runs restarts the panel into its firmware.
  void SetJumpers(bool prg, bool serv, TClock::time_point now);
  // Jumpers moved without a word: the panel reads them at power-up.
  void FitJumpers(bool prg, bool serv);
  // Power on: boot loader when PRG and SERV are fitted (not on UZE7), else the firmware restarts.
  void PowerUp(TClock::time_point now);
  void BeginRestart(TClock::time_point now, const std::string& why);
  // Another panel, of model (up to 5 characters), now stands in this one's state on the line: the
  // cable moved to it. Its identity names model; everything else is as it was.
  void SwapModel(const std::string& model);

  // --- Inspection ---
  EState State() const { return m_state; }
  bool Prg() const { return m_prg; }
  bool Serv() const { return m_serv; }
  bool IsUze7() const;
  bool FirmwareWhole() const { return m_firmwareWhole; }
  std::string Identity() const { return {m_identity.begin(), m_identity.end()}; }
  const TBytes& Memory() const { return m_memory; }
  const std::vector<bool>& WrittenMask() const { return m_written; }
  std::vector<TRange> WrittenRanges() const;
  void ClearWritten();
  const TBytes& Flash() const { return m_flash; }
  const std::vector<bool>& FlashBlocksWritten() const { return m_flashBlocks; }
  const TBytes& Kernel() const { return m_kernel; }
  const TBytes& LoaderFrame() const { return m_loader; }
  std::uint64_t ExchangeCount(EExchange kind) const { return m_counts[static_cast<std::size_t>(kind)]; }

 private:
  void ProcessByte(const TIncoming& in);
  void ServiceByte(const TIncoming& in);
  void ServiceFrame(const TIncoming& in);
  void BootLoaderByte(const TIncoming& in);
  void KernelLoadByte(const TIncoming& in);
  void KernelBlockByte(const TIncoming& in);
  void LoaderFrameByte(const TIncoming& in);
  void LoaderRunningByte(const TIncoming& in);
  void FinishErase(TClock::time_point when);
  void FinishRestart(TClock::time_point when);
  void UpdateVersionAfterUpgrade(TClock::time_point when);
  void ApplyWrite(std::uint16_t address, const TBytes& data, TClock::time_point now);
  // Sends an answer as the faults planned it: after the request's last byte (plus the reply
  // delay), or at a given time.
  void Emit(TAnswerPlan plan, const TIncoming& in, EExchange kind, std::string text);
  void Emit(TAnswerPlan plan, TClock::time_point when, int baud, EExchange kind, std::string text);
  void Take(const TIncoming& in, EExchange kind, TBytes bytes, std::string text);
  void SetState(EState state, TClock::time_point now, const std::string& why);

  const TConfig& m_config;
  TPanelLog& m_log;
  TFaultPlan& m_faults;
  IOutput& m_output;

  EState m_state = EState::Service;
  bool m_prg = false;
  bool m_serv = false;
  std::array<std::uint8_t, 12> m_identity{};
  TBytes m_memory;
  std::vector<bool> m_written;
  TBytes m_flash;
  std::vector<bool> m_flashBlocks;
  TBytes m_kernel;
  TBytes m_loader;

  // Input being assembled into a frame, at one speed.
  std::deque<TIncoming> m_incoming;
  TBytes m_frame;
  int m_frameBaud = 0;
  bool m_discardUntilGap = false;
  std::optional<TClock::time_point> m_lastArrival;

  std::uint32_t m_probeIndex = 0;
  std::uint32_t m_kernelIndex = 0;
  std::uint32_t m_kernelLength = 0;
  std::uint32_t m_blockIndex = 0;
  std::uint32_t m_frameIndex = 0;
  bool m_upgradePending = false;
  // The flash holds a whole firmware: false from a boot-loader erase until a download that filled
  // the code region has ended with a restart.
  bool m_firmwareWhole = true;
  std::optional<TClock::time_point> m_eraseDone;
  TAnswerPlan m_erasePlan;
  std::optional<TClock::time_point> m_restartDone;
  std::optional<int> m_pullWhenLeaving;
  std::array<std::uint64_t, 13> m_counts{};
};

}  // namespace panelsim
