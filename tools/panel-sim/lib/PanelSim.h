#pragma once
// A simulated UZE Unit panel on a pseudo-terminal.
//
// TPanelSim opens a pty pair, keeps the slave side open and plays the panel on the master side:
// the tool opens the slave by its path (or through a published dir/comN link) like any serial
// port. What the panel does depends on the line speed the tool has set on its side, which a Linux
// pty shows on the master:
//
//   service mode            9600   memory write 0x0F, memory read 0xF0, 6-byte commands (echoed)
//   boot loader             19200  probe 0x00 -> 0x00, erase 0x55 -> 0xAA, kernel frame echoed
//   kernel                  38400  128-byte flash blocks, each answered by its 8-bit sum
//   UZE7 programming mode   38400  2000-byte loader frame, 130-byte flash frames, end frame
//
// Bytes at any other speed, or in a state that does not expect them, are ignored, as a real panel
// sees only garbage then. A pty keeps no parity (the kernel drops PARENB), so only the speed is
// observed. While the tool's port is closed the slave is left in the settings the simulator gave
// it (raw, IdleBaud); the tool restores those when it closes, so IdleBaud on the line means
// "port closed".
//
// One background thread owns the master side and runs the panel. Every public call is thread
// safe. Times are steady-clock times.
//
// The panel's insides:
// - Memory: 64 KiB written by service write frames, zero at start except the 12-byte identity
//   block at 0. A memory read answers what the writes stored at every address, with two
//   exceptions, the bytes that are requests to the panel rather than memory: the identity block is
//   read-only (a write there, 0x69 at 0x0001 "leave the firmware", is kept in Memory() and
//   WrittenMask(), but reads of 0x0000-0x000B keep returning the identity), and the factory-default
//   byte at 0x8000 always reads 0x00 (the firmware clears the request once it has acted on it;
//   Memory() keeps the 0xFF written). The programming-mode bytes at 0xF00A and 0xF00B are plain
//   RAM cells the firmware looks at and read back as written. A corrupted region (CorruptRegion)
//   acknowledges writes and stores other bytes.
// - Firmware: the boot loader's erase leaves the panel without firmware until a download that
//   filled 0x0000-0xDFFF has ended with a restart; restarted without it (PRG removed early, power
//   cycled), the panel stays silent in NoFirmware. It still enters its boot loader at a power-up
//   with PRG and SERV fitted. TConfig::FirmwareMissing starts a panel in that condition.
// - Flash: 64 KiB, apart from the memory space, filled by the kernel's blocks or the UZE7 loader's
//   frames from address 0 on. The erase (boot loader) or the loader's start (UZE7) sets it to 0xFF.
// - A frame with a bad header or command sum gets no answer, and everything after it is dropped
//   until the line has been silent for the inter-byte time-out; a write with a bad data sum gets
//   no answer. An incomplete frame is dropped after that silence too.
// - After a flash download that filled 0x0000-0xDFFF (boot loader, then PRG removed) or after the
//   UZE7 end frame, the restarted panel reports VersionAfterUpgrade in its identity.
// - When the tool closes its port (the line goes back to IdleBaud), bytes it left unread are
//   discarded, and an answer still on its way when the line changes speed is lost, as on a real
//   line.
//
// Faults that make the tool fail with its messages, for example (EExchange and EFault names):
//   "Reading Error":                  {.Match = {.Kind = ServiceRead, .Address = 0}, .Kind = NoAnswer}
//   "Error closing program session":  {.Match = {.Kind = Command, .Code = 60, .Argument = 3},
//                                      .Kind = WrongValue}
//   "Cannot open serial port" at 19200, after the identification:
//                                     {.Match = {.Kind = Command, .Code = 60, .Argument = 3},
//                                      .Kind = PullCableAfterAnswer}
//   "Link error":                     {.Match = {.Kind = LinkProbe, .Count = 0}, .Kind = NoAnswer}
//   "Error deleting flash":           {.Match = {.Kind = Erase}, .Kind = Late, .Seconds = 1.0}
//   "Error downloading Kernel!":      {.Match = {.Kind = KernelByte, .Index = 100},
//                                      .Kind = GarbageBefore}
//   "Writing error":                  {.Match = {.Kind = FlashBlock, .Index = 447}, .Kind = NoAnswer}
//   "Cannot communicate with panel!": {.Match = {.Kind = Restart}, .Kind = NeverComeBack}
//   "Cannot write EEPROM options":    {.Match = {.Kind = ServiceWrite, .Address = 0x02F1},
//                                      .Kind = NoAnswer}
//   the second (60, 3) of a run:      {.Match = {.Kind = Command, .Code = 60, .Argument = 3,
//                                                .Skip = 1}, ...}
//   "Error writing core file!":       {.Match = {.Kind = LoaderFrame}, .Kind = WrongValue}
//   "Error resetting panel!":         {.Match = {.Kind = EndFrame}, .Kind = NoAnswer}
//
// Typical use in a test:
//
//   panelsim::TConfig config;
//   config.Identity = panelsim::MakeIdentity("UZER2", "2.05");
//   config.Auto = true;                       // the technician follows the tool's dialogs
//   panelsim::TPanelSim panel(config);
//   panel.Publish(dir, 3);                    // dir/com3 -> the pty slave
//   panel.AddFault({.Match = {.Kind = panelsim::EExchange::FlashBlock, .Index = 17},
//                   .Kind = panelsim::EFault::WrongValue});
//   ... run the tool on COM3 ...
//   EXPECT_EQ(panel.State(), panelsim::EState::Service);
//   EXPECT_EQ(panel.ReadMemory(0x6140, 4), expected);
//
// The pieces, each in its own file: PanelTypes (the vocabulary above), PanelMachine (the panel's
// states and memory, no file descriptors), FaultPlan (faults and what they make of an answer),
// PanelLog, SimLine (pty, wire time, noise, USB adapter) and Technician (auto mode). This class
// holds them under one lock and runs them on its thread.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FaultPlan.h"
#include "PanelLog.h"
#include "PanelMachine.h"
#include "PanelTypes.h"
#include "SimLine.h"
#include "Technician.h"

namespace panelsim {

class TPanelSim {
 public:
  // The name of the panel's thread.
  static constexpr char ThreadName[] = "panel-sim";

  // Opens the pty pair, sets the slave raw at IdleBaud and starts the panel's thread. The panel is
  // powered and in service mode (or in the boot loader when both jumpers are fitted at start).
  // Throws std::system_error when the pty cannot be set up.
  explicit TPanelSim(TConfig config = {});
  ~TPanelSim();
  TPanelSim(const TPanelSim&) = delete;
  TPanelSim& operator=(const TPanelSim&) = delete;

  // Stops the thread, closes the pty and removes the published links. Idempotent.
  void Stop();

  // The slave's path, e.g. /dev/pts/3.
  std::string SlavePath() const;
  // Makes dir/comN a symlink to the slave (replacing a stale link there); removed by Stop().
  std::filesystem::path Publish(const std::filesystem::path& dir, int comNumber);

  // --- The technician's hands ---
  // Jumpers as the technician sets them. They are read at power-up; removing PRG while the kernel
  // runs also restarts the panel into its firmware. UZE7 panels enter programming mode only with
  // SERV fitted.
  void SetJumpers(bool prg, bool serv);
  // Power off and on: boot loader when PRG and SERV are fitted (not on UZE7), else the firmware
  // starts and answers after the restart time. Revives a Dead panel; nothing helps an unplugged one.
  void PowerCycle();
  // Auto mode: the hands follow what the tool does on the line, as a technician following its
  // dialogs would. Service mode and the line going to 19200: PRG and SERV fitted, powered up (boot
  // loader). Boot loader or kernel and the line going to 9600: PRG removed, the panel restarts.
  // UZE7 loader and the line going to 9600: powered off and on. UZE7 panels get SERV at start.
  void SetAuto(bool on);
  // Closes the pty at once, as if the cable were pulled: the tool's port hangs up and the slave
  // path disappears (the published link dangles).
  void PullCable();
  // The cable moved to another panel of model in the same state (see TPanelMachine::SwapModel);
  // may be called from the observer.
  void SwapModel(const std::string& model);

  // --- Faults and noise ---
  // Faults are tried in the order added; every one that matches an exchange applies to it.
  void AddFault(const TFault& fault);
  // From now on, writes to the region are acknowledged but store other bytes (TCorruption).
  void CorruptRegion(const TCorruption& corruption);
  // Removes the faults and the corrupted regions.
  void ClearFaults();
  // How many times faults have been applied so far.
  std::uint64_t FaultsApplied() const;
  // Whether the panel is behind with work that is due (see TSimLine::Behind): what a test clock
  // looks at so that a stall of the panel's thread on a busy machine is not taken for silence.
  bool Behind() const;
  void SetNoise(const TNoise& noise);
  // The panel sends these bytes now, unasked (noise on the line).
  void SendNoise(const TBytes& bytes);

  // --- Inspection ---
  EState State() const;
  int LineBaud() const;  // as last seen on the line
  bool PrgJumper() const;
  bool ServJumper() const;
  // False from a boot-loader erase until a complete flash download has ended with a restart.
  bool FirmwareWhole() const;
  std::string Identity() const;                                       // 12 characters
  std::string Version() const;                                        // characters 9 to 12
  TBytes Memory() const;                                              // the whole 64 KiB
  TBytes ReadMemory(std::uint16_t address, std::size_t count) const;  // wraps at 0xFFFF
  std::vector<bool> WrittenMask() const;      // per address: written by a service write frame
  std::vector<TRange> WrittenRanges() const;  // the same, merged into runs
  void ClearWritten();
  TBytes Flash() const;                          // the whole 64 KiB
  std::vector<bool> FlashBlocksWritten() const;  // per 128-byte block since the last erase
  TBytes Kernel() const;       // the kernel's bytes as received (without the two length bytes)
  TBytes LoaderFrame() const;  // the 2000 bytes of the last loader frame
  std::uint64_t ExchangeCount(EExchange kind) const;  // requests taken, faulted ones included
  // The first tick of the adapter's latency timer after `time` (AdapterLatencySeconds set); on a
  // plain line, `time` itself.
  TClock::time_point AdapterTickAfter(TClock::time_point time) const;
  std::vector<TLogEntry> Log() const;
  void ClearLog();

  bool WaitForState(EState state, std::chrono::milliseconds timeout) const;
  bool WaitForExchange(EExchange kind, std::uint64_t count, std::chrono::milliseconds timeout) const;

  // Called on the panel's thread for every log entry, in order, outside the panel's lock (it may
  // call the accessors above, but not Stop()).
  void SetObserver(std::function<void(const TLogEntry&)> observer);

  // The times the panel's thread woke later than it meant to (by StallThreshold or more): a sign
  // that the machine left it unscheduled. The newest MaxStalls are kept.
  struct TStall {
    TClock::time_point Time;  // when it woke
    TClock::duration Late{};  // how long after its deadline
  };
  static constexpr TClock::duration StallThreshold = std::chrono::milliseconds(5);
  static constexpr std::size_t MaxStalls = 10000;
  std::vector<TStall> Stalls() const;
  // The links Publish made (removed again by Stop, but still named here).
  std::vector<std::filesystem::path> Published() const;
  // What the panel's thread got when it asked to run ahead of other work (a real panel answers
  // whatever the PC is doing): "real-time (SCHED_FIFO 1)", "nice -10 (was 0)", or why it kept its
  // priority. Empty until the thread has asked.
  std::string ThreadPriority() const;

  // Told of every panel of the process once its thread runs and once it has stopped, on the thread
  // that started or stopped it: how test support keeps the logs of the panels a test ran.
  class IWatcher {
   public:
    virtual ~IWatcher() = default;
    virtual void Started(TPanelSim& panel) = 0;
    virtual void Stopped(TPanelSim& panel) = 0;
  };
  // nullptr: none. The watcher must outlive the panels it is told of.
  static void SetWatcher(IWatcher* watcher);

 private:
  void Run();
  void WakeThread();
  // The tool's port changed speed (on the panel's thread, lock held).
  void OnLineSpeed(int baud, TClock::time_point now);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;

  TConfig m_config;
  TPanelLog m_log;
  TFaultPlan m_faults;
  std::unique_ptr<TSimLine> m_line;
  std::unique_ptr<TPanelMachine> m_panel;
  std::unique_ptr<TTechnician> m_technician;
  std::thread m_thread;
  bool m_stopping = false;
  bool m_stopped = false;
  bool m_pullRequested = false;
  std::deque<TStall> m_stalls;
  std::string m_threadPriority;
  std::vector<std::filesystem::path> m_published;
};

}  // namespace panelsim
