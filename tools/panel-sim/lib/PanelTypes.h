#pragma once
// The simulated panel's vocabulary: states, exchanges, faults, configuration and log entries,
// shared by its pieces (PanelMachine, FaultPlan, PanelLog, SimLine, Technician) and by its users
// through PanelSim.h.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  NoFirmware,       // boot-loader model whose flash was erased and not completely rewritten: after a
                    // restart there is no firmware to answer in service mode; silent until a power-up
                    // with PRG and SERV (boot loader) and a complete flash download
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

// A region of memory that stores the wrong bytes: every service write to it is acknowledged as
// usual, but each byte that lands in First..Last is stored XOR Mask (a worn or faulty EEPROM).
struct TCorruption {
  std::uint16_t First = 0;
  std::uint16_t Last = 0;  // inclusive
  std::uint8_t Mask = 0xFF;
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
  // The flash was erased and not completely rewritten before this power-up (a boot-loader model
  // whose upgrade stopped during the flash download): the panel starts in NoFirmware, or in the
  // boot loader when PRG and SERV are fitted. Ignored for UZE7 panels.
  bool FirmwareMissing = false;
  bool PrgJumper = false;  // jumpers at start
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

// One byte that reached the panel: when its last bit arrived and at which line speed.
struct TIncoming {
  std::uint8_t Byte = 0;
  TClock::time_point Arrival;
  int Baud = 0;
};

// Line speeds of the tool's presets.
inline constexpr int ServiceBaud = 9600;
inline constexpr int LinkBaud = 19200;
inline constexpr int FastBaud = 38400;

TClock::duration Seconds(double seconds);

}  // namespace panelsim
