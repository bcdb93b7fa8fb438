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
//   block at 0. The identity block is read-only over the line: a write there (0x69 at 0x0001) is
//   kept in Memory() and WrittenMask(), but reads of 0x0000-0x000B keep returning the identity.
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

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace panelsim {

using TBytes = std::vector<std::uint8_t>;
using TClock = std::chrono::steady_clock;

// Line speed of the slave while nobody has the port open; none of the tool's presets uses it.
inline constexpr int IdleBaud = 1200;
// Size of the panel's memory space and of its flash, and the flash block size of the kernel.
inline constexpr std::size_t MemorySize = 0x10000;
inline constexpr std::size_t FlashBlockSize = 128;
inline constexpr std::size_t FlashBlocks = MemorySize / FlashBlockSize;
// The data bytes of one USB packet of the adapter model (64 bytes less two status bytes).
inline constexpr std::size_t AdapterPacketBytes = 62;

enum class EState {
  Service,          // firmware running: service frames at 9600
  ProgrammingMode,  // UZE7 firmware in programming mode: service frames at 9600, loader frame at 38400
  Restarting,       // silent after a reset until the restart time has passed, then Service
  BootLoader,       // boot loader: link probes and the erase command at 19200
  Erasing,          // boot loader erasing the flash; 0xAA follows
  KernelLoad,       // boot loader taking the kernel frame at 19200, echoing each byte
  Kernel,           // kernel running: 128-byte flash blocks at 38400
  Loader,           // UZE7 loader running: 130-byte flash frames and the end frame at 38400
  Dead,             // never came back after a reset (a fault); only PowerCycle() revives it
  Unplugged,        // the cable is pulled: the pty is closed for good
};

enum class EExchange {
  None,          // log entries that belong to no exchange (events, ignored input, noise)
  ServiceRead,   // memory read frame 0xF0
  ServiceWrite,  // memory write frame 0x0F
  Command,       // 6-byte command, answered by its echo
  LinkProbe,     // boot loader: 0x00 -> 0x00
  Erase,         // boot loader: 0x55 -> (erase) 0xAA
  KernelByte,    // one byte of the kernel frame (the two length bytes included) -> its echo
  KernelAccept,  // the 0xAA after the echo of the kernel's last byte
  FlashBlock,    // kernel: 128-byte block -> its sum
  LoaderFrame,   // UZE7: 2000-byte loader frame -> sum of the loader's 1326 bytes
  FlashFrame,    // UZE7 loader: 130-byte flash frame -> sum of its 130 bytes
  EndFrame,      // UZE7 loader: 129 zero bytes and 0x01 -> 0x01, then a restart
  Restart,       // the panel starts its firmware after a reset (no bytes; faults can delay or stop it)
};

// What goes wrong when a fault matches an exchange. Only the panel's side changes: the request is
// still taken and acted on (memory written, block stored, ...) unless the fault kills the panel.
enum class EFault {
  NoAnswer,              // nothing is sent back (Restart: the panel never comes back, as NeverComeBack)
  WrongValue,            // the answer's last byte is changed: to Value when given, else to itself + 1
                         // (a read's data sum, an echo's last byte, a block sum, 0xAA -> 0xAB, 0x00 -> 0x01)
  Truncated,             // the answer's last byte is left off
  Late,                  // the answer leaves Seconds later (Erase and Restart: they take Seconds longer)
  ExtraByte,             // one more byte (Value, else the last byte inverted) follows the answer
  GarbageBefore,         // one byte (Value, else the first byte inverted) goes out before the answer
  NeverComeBack,         // the panel stops answering anything (state Dead) until PowerCycle()
  PullCable,             // instead of answering, the cable is pulled: the pty is closed
  PullCableAfterAnswer,  // the answer is sent; the cable is pulled once the line leaves the speed
                         // of this exchange (the tool closed or reopened its port)
};

// Which exchanges a fault applies to. Unset fields match anything.
struct TMatch {
  EExchange Kind = EExchange::None;
  std::optional<std::uint16_t> Address{};  // ServiceRead, ServiceWrite: the frame's start address
  std::optional<std::uint8_t> Code{};      // Command: first byte
  std::optional<std::uint8_t> Argument{};  // Command: second byte
  std::optional<std::uint32_t> Index{};    // 0-based, counted from the start of the state that takes
                                           // it: LinkProbe (probe number), KernelByte (frame offset,
                                           // 0 and 1 being the length), FlashBlock, FlashFrame
  std::uint32_t Skip = 0;                  // let this many matching exchanges pass untouched first
  std::uint32_t Count = 1;                 // then apply to this many; 0 means to every one after
};

struct TFault {
  TMatch Match;
  EFault Kind = EFault::NoAnswer;
  double Seconds = 0.0;                 // Late
  std::optional<std::uint8_t> Value{};  // WrongValue, ExtraByte, GarbageBefore
};

// Random line noise: every byte in the given direction is corrupted with the given probability.
struct TNoise {
  double ToPanelErrorRate = 0.0;
  double FromPanelErrorRate = 0.0;
  std::uint32_t Seed = 1;
};

struct TConfig {
  // The 12-byte identity block at address 0: model in characters 1-5, version in 9-12.
  std::string Identity = "UZER2   2.05";
  // The version the identity shows after a completed flash download and restart; unset: the one
  // the tool announces for the family (UZET4 2.13, UZE7 1.10, others 2.11).
  std::optional<std::string> VersionAfterUpgrade;
  // A technician follows the tool's dialogs (see TPanelSim::SetAuto).
  bool Auto = false;
  // Every byte takes its time on the wire at the line speed (start bit, 8 data bits, the parity
  // bit at 9600 and 38400, stop bit), in both directions.
  bool WireTime = false;
  // A USB serial adapter between the line and the tool: the panel's bytes are held in the
  // adapter and reach the tool at its latency timer's ticks, or at once when a USB packet's worth
  // (AdapterPacketBytes) has gathered, as an FTDI chip delivers them. 0: a plain line.
  double AdapterLatencySeconds = 0.0;
  double ReplyDelaySeconds = 0.0;         // the panel's processing time before each answer
  double EraseSeconds = 0.2;              // flash erase in the boot loader (the tool waits 1 s)
  double RestartSeconds = 1.5;            // silence after a reset (the tool polls for about 33 s)
  double InterByteTimeoutSeconds = 0.05;  // silence after which an incomplete frame is dropped
  bool PrgJumper = false;                 // jumpers at start
  bool ServJumper = false;
  std::size_t LogLimit = 200000;  // oldest log entries are dropped beyond this
};

// "UZER2", "2.05" -> "UZER2   2.05": model padded to 8 characters, then the 4-character version.
std::string MakeIdentity(std::string_view model, std::string_view version);

// The first `shown` bytes in hex, separated by spaces ("55 AA 00"), then " ..." when there are more.
std::string HexBytes(const std::vector<std::uint8_t>& bytes, std::size_t shown);

enum class EDirection {
  ToPanel,    // bytes the tool sent (a whole frame, one kernel byte, or ignored input)
  FromPanel,  // bytes the panel sent
  Event,      // something that happened to the panel: state change, line speed, jumpers, fault
};

struct TLogEntry {
  TClock::time_point Time;  // arrival of the last byte, sending of the last byte, or the event
  int Baud = 0;             // line speed at that time (0 once unplugged)
  EDirection Direction = EDirection::Event;
  EExchange Kind = EExchange::None;
  EState State = EState::Service;  // the panel's state after this entry
  TBytes Bytes;
  std::string Text;  // what it was: "read 12 bytes at 0x0000", "ignored at 19200 baud", ...
};

struct TRange {
  std::uint32_t First = 0;
  std::uint32_t Last = 0;  // inclusive
  bool operator==(const TRange&) const = default;
};

const char* StateName(EState state);
const char* ExchangeName(EExchange kind);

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

  // --- Faults and noise ---
  // Faults are tried in the order added; every one that matches an exchange applies to it.
  void AddFault(const TFault& fault);
  void ClearFaults();
  // How many times faults have been applied so far.
  std::uint64_t FaultsApplied() const;
  void SetNoise(const TNoise& noise);
  // The panel sends these bytes now, unasked (noise on the line).
  void SendNoise(const TBytes& bytes);

  // --- Inspection ---
  EState State() const;
  int LineBaud() const;  // as last seen on the line
  bool PrgJumper() const;
  bool ServJumper() const;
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

 private:
  struct TFaultSlot {
    TFault Fault;
    std::uint32_t Seen = 0;
    std::uint32_t Applied = 0;
  };
  // One answer on its way out. Byte k leaves at Start + (k + 1) * CharTime.
  struct TOutgoing {
    TBytes Bytes;
    TClock::time_point Start;
    TClock::duration CharTime{};
    int Baud = 0;
    EExchange Kind = EExchange::None;
    std::string Text;
    std::size_t Sent = 0;
  };
  struct TIncoming {
    std::uint8_t Byte = 0;
    TClock::time_point Arrival;
    int Baud = 0;
  };
  // What the faults make of one answer.
  struct TPlan {
    TBytes Bytes;
    double ExtraSeconds = 0.0;
    bool Die = false;
    bool PullNow = false;
    bool PullAfter = false;
  };

  void Run();
  void WakeThread();
  // All of the following run with m_mutex held.
  void ReadMaster(TClock::time_point now);
  void RefreshBaud(TClock::time_point now);
  void OnBaudChange(int oldBaud, int newBaud, TClock::time_point now);
  void ProcessDue(TClock::time_point now);
  void ProcessByte(const TIncoming& in);
  void ServiceByte(const TIncoming& in);
  void ServiceFrame(const TIncoming& in);
  void BootLoaderByte(const TIncoming& in);
  void KernelLoadByte(const TIncoming& in);
  void KernelBlockByte(const TIncoming& in);
  void LoaderFrameByte(const TIncoming& in);
  void LoaderRunningByte(const TIncoming& in);
  void FinishErase(TClock::time_point now);
  void FinishRestart(TClock::time_point now);
  void BeginRestart(TClock::time_point now, const std::string& why);
  void PowerUp(TClock::time_point now);
  void DoPullCable(TClock::time_point now);
  void ApplyWrite(std::uint16_t address, const TBytes& data);
  // Sends an answer as the faults planned it: after the request's last byte (plus the reply
  // delay), or at a given time.
  void Emit(TPlan plan, const TIncoming& in, EExchange kind, std::string text);
  void Emit(TPlan plan, TClock::time_point when, int baud, EExchange kind, std::string text);
  TPlan Plan(EExchange kind, TBytes answer, std::optional<std::uint16_t> address,
             std::optional<std::uint8_t> code, std::optional<std::uint8_t> argument,
             std::optional<std::uint32_t> index, TClock::time_point now);
  void Enqueue(TBytes bytes, TClock::time_point when, int baud, EExchange kind, std::string text);
  void FlushOutgoing(TClock::time_point now);
  // Hands bytes that have left the panel to the tool: straight into the pty on a plain line, into
  // the adapter's buffer otherwise. Returns how many were taken.
  std::size_t Deliver(const std::uint8_t* bytes, std::size_t count, TClock::time_point now);
  void ReleaseAdapter(TClock::time_point now);
  TClock::time_point TickAfter(TClock::time_point time) const;
  void Take(const TIncoming& in, EExchange kind, TBytes bytes, std::string text);
  void Ignore(const TIncoming& in, const char* why);
  void SetState(EState state, TClock::time_point now, const std::string& why);
  void Note(TClock::time_point now, std::string text);
  void AddLog(TLogEntry entry);
  TClock::time_point NextDeadline(TClock::time_point now) const;
  TClock::duration CharTime(int baud) const;
  std::uint8_t Corrupt(std::uint8_t byte, double rate);
  bool IsUze7() const;
  void UpdateVersionAfterUpgrade(TClock::time_point when);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;

  TConfig m_config;
  int m_master = -1;
  int m_slave = -1;
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
  std::string m_slavePath;
  std::vector<std::filesystem::path> m_links;
  std::thread m_thread;
  bool m_stopping = false;
  bool m_stopped = false;
  bool m_pullRequested = false;

  EState m_state = EState::Service;
  bool m_prg = false;
  bool m_serv = false;
  int m_baud = IdleBaud;
  std::array<std::uint8_t, 12> m_identity{};
  std::vector<std::uint8_t> m_memory;
  std::vector<bool> m_written;
  std::vector<std::uint8_t> m_flash;
  std::vector<bool> m_flashBlocks;
  TBytes m_kernel;
  TBytes m_loader;

  // Input being assembled into a frame, at one speed.
  TBytes m_frame;
  int m_frameBaud = 0;
  bool m_discardUntilGap = false;
  std::optional<TClock::time_point> m_lastArrival;
  std::deque<TIncoming> m_incoming;
  TClock::time_point m_rxFree{};
  std::deque<TOutgoing> m_outgoing;
  TClock::time_point m_txFree{};
  TBytes m_adapterHeld;
  TClock::time_point m_adapterEpoch;
  TClock::time_point m_adapterRelease{};

  std::uint32_t m_probeIndex = 0;
  std::uint32_t m_kernelIndex = 0;
  std::uint32_t m_kernelLength = 0;
  std::uint32_t m_blockIndex = 0;
  std::uint32_t m_frameIndex = 0;
  bool m_upgradePending = false;
  std::optional<TClock::time_point> m_eraseDone;
  TPlan m_erasePlan;
  std::optional<TClock::time_point> m_restartDone;
  std::optional<int> m_pullWhenLeaving;

  std::vector<TFaultSlot> m_faults;
  std::uint64_t m_faultsApplied = 0;
  TNoise m_noise;
  std::mt19937 m_random{1};
  std::array<std::uint64_t, 13> m_counts{};

  std::deque<TLogEntry> m_log;
  bool m_lastLogIgnored = false;
  std::function<void(const TLogEntry&)> m_observer;
  std::vector<TLogEntry> m_toObserve;
};

}  // namespace panelsim
