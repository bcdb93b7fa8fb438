// Every way a boot-loader upgrade can fail, one row each, made to happen by the simulated panel's
// fault script or, where only the PC side can fail (a port that cannot be opened), by taking the
// published port away at the moment the tool is about to open it. Each row checks the report,
// the warning that comes before it, the port, Timer2, the status line and gauge as the failure
// leaves them, and that nothing went to the panel after the failing exchange.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "BootLoaderExpect.h"
#include "UpgradeRig.h"
#include "serial/Ports.h"
#include "upgrade/Upgrade.h"

namespace {

using namespace bootloadertest;
using namespace std::chrono_literals;
using panelsim::EExchange;
using panelsim::EFault;
using panelsim::TFault;
using panelsim::TMatch;

// Where the test takes the port away, so that the next open of it fails.
enum class ENoPort {
  // The default, so a row that leaves NoPort out fails only through its Faults.
  Never,
  AtStart,         // before the identification opens the service port
  AtJumperStep,    // while the jumper instructions are up: the link port
  AtRemovePrgNote  // while "Remove program jumper (PRG)..." is up: the service port again
};

// A gauge reading compared as a whole. Max comes first, so TGaugeState{712, 300} means 300 reached
// out of 712, the reverse of the order in which PrintTo writes it.
struct TGaugeState {
  int Max = 0;
  int Progress = 0;
  bool operator==(const TGaugeState&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TGaugeState. Without it a failed comparison would show raw bytes instead of "300 of 712".
[[maybe_unused]] void PrintTo(const TGaugeState& gauge, std::ostream* out) {
  *out << gauge.Progress << " of " << gauge.Max;
}

// One failure and all that is expected of it. The rows use designated initializers, which must
// follow the order of declaration here, so moving a field means reordering the rows. A row needs
// either a StatusReport or at least one entry in Notices, because without a StatusReport the test
// takes Notices.back() as the report. The optional fields and an empty ProgressTail switch their
// checks off; an empty LastSent does not, it demands that nothing was sent.
struct TFailureRow {
  const char* Name = "";
  EUpgradeOutcome Outcome = EUpgradeOutcome::TransferFailed;  // as the procedures report it
  std::string Identity{};
  std::vector<TFault> Faults{};
  ENoPort NoPort = ENoPort::Never;
  // Every dialog of the run, in order; for a dialog report the report is the last one.
  std::vector<TNotice> Notices{};
  // Identification failures report on the status line instead of a dialog.
  std::optional<std::string> StatusReport{};
  // Where the dialog is the report: whether the port is still open while it is up (it is closed
  // after it) or was not open at all.
  bool OpenAtReport = true;
  bool JumperStep = true;  // the jumper instructions were shown before the failure
  std::string FinalStatus{};
  TStatusColor FinalColor = TStatusColor::Navy;
  std::optional<TGaugeState> Gauge{};  // as the failure leaves it, where the row says
  // Compared with the end of the gauge's history, since the final reading alone cannot show how
  // far the gauge got before it was set back to 0.
  std::vector<int> ProgressTail{};     // the last progress values set, where the row says
  // The failing request as the panel last received it; nothing at all when it gives no bytes.
  std::function<TBytes()> LastSent{};
  // Catches repeats that LastSent cannot see: a request sent twice ends with the same bytes but
  // raises the count.
  std::optional<std::pair<EExchange, uint64_t>> Taken{};  // requests of a kind the panel took
};

// Makes GoogleTest describe a row by its name where it prints the test parameter.
[[maybe_unused]] void PrintTo(const TFailureRow& row, std::ostream* out) {
  *out << row.Name;
}

// The status text expected where a run fails with a dialog before a later stage has put its own
// text there.
const std::string IdlePrompt = "Click on the arrow to start...";
const TNotice CannotOpenPort{"Error!", "Cannot open serial port", ErrorHeight};

// For dialogs with the caption "Error!". Captions are compared too, so the reports captioned
// "Error" without the exclamation mark are written out in FailureRows instead.
TNotice Error(const std::string& text) {
  return {"Error!", text, ErrorHeight};
}

// The parameters are not in the order of the fields: seconds comes before value in TFault but last
// here, because only the Late faults give it. Those rows pass std::nullopt for the value to reach
// it.
TFault Fault(TMatch match, EFault kind, std::optional<uint8_t> value = std::nullopt, double seconds = 0) {
  return {match, kind, seconds, value};
}

// The base of the other matchers. It sets the kind alone, and each of them then narrows or widens
// the match.
TMatch Exchange(EExchange kind) {
  TMatch match;
  match.Kind = kind;
  return match;
}
// Skip lets that many matching writes through before the fault strikes. With skip 1 the first
// write to the address is answered and the second fails, which is needed where two stages write to
// the same address.
TMatch WriteAt(uint16_t address, uint32_t skip = 0) {
  TMatch match = Exchange(EExchange::ServiceWrite);
  match.Address = address;
  match.Skip = skip;
  return match;
}
TMatch ReadAt(uint16_t address) {
  TMatch match = Exchange(EExchange::ServiceRead);
  match.Address = address;
  return match;
}
// Picks one exchange of its kind by position, counted from 0: index 17 of FlashBlock is the 18th
// block, so such a row expects 18 blocks taken.
TMatch Indexed(EExchange kind, uint32_t index) {
  TMatch match = Exchange(kind);
  match.Index = index;
  return match;
}
// A Count of 0 lifts the limit on how often the fault applies. The link rows depend on it, as one
// probe answered properly among the 31 would let the upgrade go on.
TMatch EveryOne(EExchange kind) {
  TMatch match = Exchange(kind);
  match.Count = 0;
  return match;
}
// Matches the same two bytes that the rows expect from CommandRequest(0x3C, 0x03). The command is
// sent once in the identification and again after the factory defaults, so skip 0 fails the first
// and skip 1 the second.
TMatch CloseCommand(uint32_t skip) {
  TMatch match = Exchange(EExchange::Command);
  match.Code = 0x3C;
  match.Argument = 0x03;
  match.Skip = skip;
  return match;
}

// Wraps fixed bytes to fit LastSent. The lambda holds its own copy, so it stays valid after the
// table has been built.
std::function<TBytes()> Sent(TBytes bytes) {
  return [bytes] { return bytes; };
}
// Reads the frame only when the test calls it, not while the table is built. An index past the end
// throws from at() rather than giving a wrong byte to compare.
std::function<TBytes()> KernelFrameByte(std::size_t index) {
  return [index] { return TBytes{KernelFrame().at(index)}; };
}
// Cuts block number index out of the image expected for the model: index 17 starts at 17 *
// BlockSize. The arguments are captured by value because the call comes long after this function
// has returned.
std::function<TBytes()> FlashBlock(bool smallModel, std::size_t index) {
  return [=] { return Slice(ExpectedFlash(smallModel), index * BlockSize, BlockSize); };
}
// The offset counts within the payload, not from the address, so a row has to move both together:
// the fourth overlay frame is at OverlayEepromBase + 3 * 64 and takes its bytes from offset 3 *
// 64. The payload is a callable so that it too is built only at the comparison.
std::function<TBytes()> WriteFrame(uint16_t address, std::function<TBytes()> payload, std::size_t offset,
                                   std::size_t count) {
  return [=] { return WriteRequest(address, Slice(payload(), offset, count)); };
}

// The identity the simulated panel gives decides which path the tool takes. Rows with Large or
// LargeT4 expect the large flash image and the EEPROM overlay, vector and option writes; rows with
// Small expect the small image and the constants.
const std::string Large = panelsim::MakeIdentity("UZER2", "2.05");
const std::string LargeT4 = panelsim::MakeIdentity("UZET4", "2.06");
const std::string Small = panelsim::MakeIdentity("UZE32", "1.90");

// Two more than the gauge's maximum of 712 in the kernel rows. The last byte therefore has index
// 713, while the gauge ends at 712.
constexpr std::size_t KernelFrameSize = 714;

// Builds the table in the order of the upgrade's stages. A row that names no Outcome expects
// TransferFailed, which covers the link, erase, kernel and flash stages; the stages before and
// after them name theirs. Expected requests are stored as callables and worked out only when a
// test needs them.
std::vector<TFailureRow> FailureRows() {
  // The argument true selects the small model. The gauge's maximum is a count of bytes, one more
  // than the last code address.
  const int smallFlashMax = CodeEndOf(true) + 1;
  const int largeFlashMax = CodeEndOf(false) + 1;
  // This and the next notice have the caption "Error", not "Error!", so Error() cannot make them.
  // The kernel text is the same as for a wrong echo; only the caption tells the two failures
  // apart.
  const TNotice kernelNotAccepted{"Error", "Error downloading Kernel!", ErrorHeight};
  const TNotice options01FC{"Error", "Cannot write EEPROM options", ErrorHeight};
  const auto constantsSmall = [] { return BytesOf(ConstantsSmall().Bytes()); };
  const auto overlay = [] { return BytesOf(FlashImageLargeOverlay().Used()); };
  std::vector<TFailureRow> rows;

  // --- Identification: reported on the status line, before the jumper step.
  rows.push_back({.Name = "IdentityReadUnanswered",
                  .Outcome = EUpgradeOutcome::PanelNotIdentified,
                  .Identity = Large,
                  .Faults = {Fault(ReadAt(0x0000), EFault::NoAnswer)},
                  .StatusReport = "Reading Error",
                  .JumperStep = false,
                  .FinalStatus = "Reading Error",
                  .LastSent = Sent(ReadRequest(0x0000, 12)),
                  .Taken = {{EExchange::ServiceRead, 1}}});
  // The answer arrives but is spoilt, and the outcome must be the same as for silence. A count of
  // 1 shows that the read is not tried again.
  rows.push_back({.Name = "IdentityReadBadSum",
                  .Outcome = EUpgradeOutcome::PanelNotIdentified,
                  .Identity = Large,
                  .Faults = {Fault(ReadAt(0x0000), EFault::WrongValue)},
                  .StatusReport = "Reading Error",
                  .JumperStep = false,
                  .FinalStatus = "Reading Error",
                  .LastSent = Sent(ReadRequest(0x0000, 12)),
                  .Taken = {{EExchange::ServiceRead, 1}}});
  // The one row with both a dialog and a status report: the warning is shown, but the report is
  // the status text. With LastSent null, the test requires that no request at all reached the
  // panel.
  rows.push_back({.Name = "ServicePortCannotBeOpenedForIdentification",
                  .Outcome = EUpgradeOutcome::PortNotOpened,
                  .Identity = Large,
                  .NoPort = ENoPort::AtStart,
                  .Notices = {ServicePortWarning},
                  .StatusReport = "Reading Error",
                  .JumperStep = false,
                  .FinalStatus = "Reading Error",
                  .LastSent = nullptr,
                  .Taken = {{EExchange::ServiceRead, 0}}});
  // The 12-byte identity read at 0x0000 is answered first, so the failing read is the second. The
  // text differs from that of the first read in its small e and exclamation mark, which shows
  // which of the two failed.
  rows.push_back({.Name = "ReadOfAddress1Unanswered",
                  .Outcome = EUpgradeOutcome::PanelNotIdentified,
                  .Identity = Large,
                  .Faults = {Fault(ReadAt(0x0001), EFault::NoAnswer)},
                  .StatusReport = "Reading error!",
                  .JumperStep = false,
                  .FinalStatus = "Reading error!",
                  .LastSent = Sent(ReadRequest(0x0001, 1)),
                  .Taken = {{EExchange::ServiceRead, 2}}});
  // Uses Small because the path of that panel writes this byte. A count of 1 means that the
  // unanswered write is not repeated.
  rows.push_back({.Name = "WriteOfLeaveFirmwareByteUnanswered",
                  .Outcome = EUpgradeOutcome::PanelNotIdentified,
                  .Identity = Small,
                  .Faults = {Fault(WriteAt(0x0001), EFault::NoAnswer)},
                  .StatusReport = "Writing error!",
                  .JumperStep = false,
                  .FinalStatus = "Writing error!",
                  .LastSent = Sent(WriteRequest(0x0001, {0x69})),
                  .Taken = {{EExchange::ServiceWrite, 1}}});
  // Still part of the identification, but reported by a dialog, so the status line keeps the idle
  // prompt and StatusReport stays unset.
  rows.push_back({.Name = "CloseCommandNotEchoed",
                  .Outcome = EUpgradeOutcome::PanelNotIdentified,
                  .Identity = Large,
                  .Faults = {Fault(CloseCommand(0), EFault::NoAnswer)},
                  .Notices = {Error("Error closing program session")},
                  .JumperStep = false,
                  .FinalStatus = IdlePrompt,
                  .LastSent = Sent(CommandRequest(0x3C, 0x03)),
                  .Taken = {{EExchange::Command, 1}}});
  // A wrong echo has to count as no echo. The other panel identity is used here, so both paths are
  // seen to end in this same command.
  rows.push_back({.Name = "CloseCommandEchoedWrong",
                  .Outcome = EUpgradeOutcome::PanelNotIdentified,
                  .Identity = Small,
                  .Faults = {Fault(CloseCommand(0), EFault::WrongValue)},
                  .Notices = {Error("Error closing program session")},
                  .JumperStep = false,
                  .FinalStatus = IdlePrompt,
                  .LastSent = Sent(CommandRequest(0x3C, 0x03)),
                  .Taken = {{EExchange::Command, 1}}});

  // --- Boot-loader link and erase.
  rows.push_back({.Name = "LinkPortCannotBeOpened",
                  .Outcome = EUpgradeOutcome::PortNotOpened,
                  .Identity = Large,
                  .NoPort = ENoPort::AtJumperStep,
                  .Notices = {LinkPortWarning, CannotOpenPort},
                  .OpenAtReport = false,
                  .FinalStatus = IdlePrompt,
                  .LastSent = Sent(CommandRequest(0x3C, 0x03)),
                  .Taken = {{EExchange::LinkProbe, 0}}});
  // Silence is the one case where the tool keeps trying: it sends 31 probes before it reports. The
  // count pins that limit, so changing the number of tries means changing this row and the next.
  rows.push_back({.Name = "LinkProbesUnanswered",
                  .Identity = Large,
                  .Faults = {Fault(EveryOne(EExchange::LinkProbe), EFault::NoAnswer)},
                  .Notices = {Error("Link error")},
                  .FinalStatus = IdlePrompt,
                  .LastSent = Sent({0x00}),
                  .Taken = {{EExchange::LinkProbe, 31}}});
  // Here each probe does get an answer, 0x55, yet it must not pass for a link. The tool uses up
  // the same 31 probes as with silence.
  rows.push_back({.Name = "LinkProbesAnsweredNonZero",
                  .Identity = Small,
                  .Faults = {Fault(EveryOne(EExchange::LinkProbe), EFault::WrongValue, 0x55)},
                  .Notices = {Error("Link error")},
                  .FinalStatus = IdlePrompt,
                  .LastSent = Sent({0x00}),
                  .Taken = {{EExchange::LinkProbe, 31}}});
  // Unlike the probe, the erase request is sent once only and its failure ends the run.
  rows.push_back({.Name = "EraseUnanswered",
                  .Identity = Large,
                  .Faults = {Fault(Exchange(EExchange::Erase), EFault::NoAnswer)},
                  .Notices = {Error("Error deleting flash")},
                  .FinalStatus = IdlePrompt,
                  .LastSent = Sent({0x55}),
                  .Taken = {{EExchange::Erase, 1}}});
  // An answer in time is not enough; its value must be right as well. 0xAB stands in for the
  // answer here and must be refused.
  rows.push_back({.Name = "EraseAnsweredWrong",
                  .Identity = Small,
                  .Faults = {Fault(Exchange(EExchange::Erase), EFault::WrongValue, 0xAB)},
                  .Notices = {Error("Error deleting flash")},
                  .FinalStatus = IdlePrompt,
                  .LastSent = Sent({0x55}),
                  .Taken = {{EExchange::Erase, 1}}});
  // The answer comes, but a second late, after the tool has given up. Lengthening the tool's wait
  // for the erase to a second or more would make this row fail.
  rows.push_back({.Name = "EraseAnsweredAfterOneSecond",
                  .Identity = Large,
                  .Faults = {Fault(Exchange(EExchange::Erase), EFault::Late, std::nullopt, 1.0)},
                  .Notices = {Error("Error deleting flash")},
                  .FinalStatus = IdlePrompt,
                  .LastSent = Sent({0x55}),
                  .Taken = {{EExchange::Erase, 1}}});

  // --- Kernel.
  rows.push_back({.Name = "KernelEchoWrong",
                  .Identity = Large,
                  .Faults = {Fault(Indexed(EExchange::KernelByte, 300), EFault::WrongValue)},
                  .Notices = {Error("Error downloading Kernel!")},
                  .FinalStatus = "Downloading Kernel...",
                  .Gauge = TGaugeState{712, 300},
                  .LastSent = KernelFrameByte(300),
                  .Taken = {{EExchange::KernelByte, 301}}});
  // The very first byte goes without an echo. The gauge moves only for echoed bytes, so it stays
  // at 0 although one byte was taken, just as the row before it has 301 taken and 300 shown.
  rows.push_back({.Name = "KernelLengthEchoMissing",
                  .Identity = Small,
                  .Faults = {Fault(Indexed(EExchange::KernelByte, 0), EFault::NoAnswer)},
                  .Notices = {Error("Error downloading Kernel!")},
                  .FinalStatus = "Downloading Kernel...",
                  .Gauge = TGaugeState{712, 0},
                  .LastSent = KernelFrameByte(0),
                  .Taken = {{EExchange::KernelByte, 1}}});
  // All 714 bytes are echoed and the gauge is full, but the acceptance that follows is missing.
  // The tool sends nothing for it, so the last request is still the final kernel byte.
  rows.push_back({.Name = "KernelNotAccepted",
                  .Identity = Large,
                  .Faults = {Fault(Exchange(EExchange::KernelAccept), EFault::NoAnswer)},
                  .Notices = {kernelNotAccepted},
                  .FinalStatus = "Downloading Kernel...",
                  .Gauge = TGaugeState{712, 712},
                  .LastSent = KernelFrameByte(KernelFrameSize - 1),
                  .Taken = {{EExchange::KernelByte, KernelFrameSize}}});
  // An acceptance with the wrong value must give the same report and leave the same gauge as a
  // missing one.
  rows.push_back({.Name = "KernelAcceptedWithWrongByte",
                  .Identity = Small,
                  .Faults = {Fault(Exchange(EExchange::KernelAccept), EFault::WrongValue)},
                  .Notices = {kernelNotAccepted},
                  .FinalStatus = "Downloading Kernel...",
                  .Gauge = TGaugeState{712, 712},
                  .LastSent = KernelFrameByte(KernelFrameSize - 1),
                  .Taken = {{EExchange::KernelByte, KernelFrameSize}}});

  // --- Flash image: the gauge goes back to 0.
  rows.push_back({.Name = "FlashBlockUnanswered",
                  .Identity = Large,
                  .Faults = {Fault(Indexed(EExchange::FlashBlock, 17), EFault::NoAnswer)},
                  .Notices = {Error("Writing error")},
                  .FinalStatus = "Downloading file...",
                  .Gauge = TGaugeState{largeFlashMax, 0},
                  .ProgressTail = {18 * static_cast<int>(BlockSize), 0},
                  .LastSent = FlashBlock(false, 17),
                  .Taken = {{EExchange::FlashBlock, 18}}});
  // A late answer fails its block; it is not taken as the answer of the next one.
  rows.push_back({.Name = "FlashBlockAnsweredLate",
                  .Identity = Small,
                  .Faults = {Fault(Indexed(EExchange::FlashBlock, 200), EFault::Late, std::nullopt, 0.6)},
                  .Notices = {Error("Writing error")},
                  .FinalStatus = "Downloading file...",
                  .Gauge = TGaugeState{smallFlashMax, 0},
                  .ProgressTail = {201 * static_cast<int>(BlockSize), 0},
                  .LastSent = FlashBlock(true, 200),
                  .Taken = {{EExchange::FlashBlock, 201}}});
  // Index 447 is the last of the 448 blocks of the small image. The gauge has reached its maximum
  // before the answer is judged, so a full gauge alone does not mean success; it must still drop
  // back to 0.
  rows.push_back({.Name = "LastFlashBlockWrongSum",
                  .Identity = Small,
                  .Faults = {Fault(Indexed(EExchange::FlashBlock, 447), EFault::WrongValue)},
                  .Notices = {Error("Writing error")},
                  .FinalStatus = "Downloading file...",
                  .Gauge = TGaugeState{smallFlashMax, 0},
                  .ProgressTail = {smallFlashMax, 0},
                  .LastSent = FlashBlock(true, 447),
                  .Taken = {{EExchange::FlashBlock, 448}}});

  // --- Configuration: every report follows the notice to remove PRG.
  rows.push_back({.Name = "ServicePortCannotBeOpenedAfterFlash",
                  .Outcome = EUpgradeOutcome::PortNotOpened,
                  .Identity = Small,
                  .NoPort = ENoPort::AtRemovePrgNote,
                  .Notices = {RemovePrgNotice, ServicePortWarning, CannotOpenPort},
                  .OpenAtReport = false,
                  .FinalStatus = "",
                  .LastSent = FlashBlock(true, 447),
                  .Taken = {{EExchange::FlashBlock, 448}}});
  // The flash succeeds, then the panel stays silent after its restart. The tool polls with the
  // 12-byte identity read, so that is the last request; the row gives no count, so the number of
  // polls is left open.
  rows.push_back({.Name = "PanelNeverComesBack",
                  .Outcome = EUpgradeOutcome::PanelDidNotComeBack,
                  .Identity = Small,
                  .Faults = {Fault(Exchange(EExchange::Restart), EFault::NoAnswer)},
                  .Notices = {RemovePrgNotice, Error("Cannot communicate with panel!")},
                  .FinalStatus = "Waiting for panel's reset...",
                  .LastSent = Sent(ReadRequest(0x0000, 12))});
  // The constants take 539 bytes: eight frames of 64 make 512, and 27 bytes are left for the
  // ninth, at 0x0E96 + 512 = 0x1096. The gauge counts the eight full frames, so it already reads 8
  // of 8 when the last one fails.
  rows.push_back({.Name = "ConstantsWriteFails",
                  .Outcome = EUpgradeOutcome::ConfigurationFailed,
                  .Identity = Small,
                  // The last, shorter frame: it does not move the gauge.
                  .Faults = {Fault(WriteAt(0x0E96 + 512), EFault::NoAnswer)},
                  .Notices = {RemovePrgNotice, Error("Cannot write EEPROM consts")},
                  .FinalStatus = "Donwloading constants...",
                  .Gauge = TGaugeState{8, 8},
                  .LastSent = WriteFrame(0x0E96 + 512, constantsSmall, 512, 539 - 512)});
  // Frames 0 to 2 are answered and frame 3 fails. The gauge counts answered frames, so it stays at
  // 3 of 92, unlike the flash gauge, which counts a block before its answer.
  rows.push_back({.Name = "OverlayCodeWriteFails",
                  .Outcome = EUpgradeOutcome::ConfigurationFailed,
                  .Identity = Large,
                  .Faults = {Fault(WriteAt(OverlayEepromBase + 3 * 64), EFault::NoAnswer)},
                  .Notices = {RemovePrgNotice, Error("Cannot write EEPROM")},
                  .FinalStatus = "Downloading EEprom code...",
                  .Gauge = TGaugeState{92, 3},
                  .LastSent = WriteFrame(OverlayEepromBase + 3 * 64, overlay, 3 * 64, 64)});
  // Skip 1 lets the overlay's frame at this address through, so the fault meets the second frame
  // of the vector table. One frame was answered before it, hence 1 of 6. With skip 0 the run would
  // end in the overlay stage with another status text.
  rows.push_back({.Name = "VectorTableWriteFails",
                  .Outcome = EUpgradeOutcome::ConfigurationFailed,
                  .Identity = Large,
                  // The overlay code has a frame at the same address before it.
                  .Faults = {Fault(WriteAt(VectorTableAddress + 64, 1), EFault::NoAnswer)},
                  .Notices = {RemovePrgNotice, Error("Cannot write EEPROM")},
                  .FinalStatus = "Downloading vector...",
                  .Gauge = TGaugeState{6, 1},
                  .LastSent = WriteFrame(VectorTableAddress + 64, VectorTableOfLargeMap, 64, 64)});
  // The option writes use no gauge: it is expected at 0 of 0 in all four option rows, so the
  // values of the stage before must have been cleared.
  rows.push_back({.Name = "OptionByte7FFFWriteFails",
                  .Outcome = EUpgradeOutcome::ConfigurationFailed,
                  .Identity = Large,
                  .Faults = {Fault(WriteAt(0x7FFF), EFault::NoAnswer)},
                  .Notices = {RemovePrgNotice, Error("Cannot write EEPROM options")},
                  .FinalStatus = "Downloading options...",
                  .Gauge = TGaugeState{0, 0},
                  .LastSent = Sent(WriteRequest(0x7FFF, {0x00}))});
  // Needs LargeT4, whose options include this four-byte write at 0x02F1. The bytes are compared
  // too, so the row also pins the option values sent.
  rows.push_back({.Name = "Options02F1WriteFails",
                  .Outcome = EUpgradeOutcome::ConfigurationFailed,
                  .Identity = LargeT4,
                  .Faults = {Fault(WriteAt(0x02F1), EFault::NoAnswer)},
                  .Notices = {RemovePrgNotice, Error("Cannot write EEPROM options")},
                  .FinalStatus = "Downloading options...",
                  .Gauge = TGaugeState{0, 0},
                  .LastSent = Sent(WriteRequest(0x02F1, {0x40, 0x81, 0x00, 0x06}))});
  // The same text as the other option failures but with the caption "Error", which is why it uses
  // its own notice.
  rows.push_back({.Name = "Options01FCWriteFails",
                  .Outcome = EUpgradeOutcome::ConfigurationFailed,
                  .Identity = Large,
                  .Faults = {Fault(WriteAt(0x01FC), EFault::NoAnswer)},
                  .Notices = {RemovePrgNotice, options01FC},
                  .FinalStatus = "Downloading options...",
                  .Gauge = TGaugeState{0, 0},
                  .LastSent = Sent(WriteRequest(0x01FC, {0x00, 0x25, 0xFF}))});
  // Fails during the options as well, but the text is "Cannot write EEPROM", the one the overlay
  // and vector stages use. Only the status line shows which stage it was.
  rows.push_back({.Name = "OptionByte7FFBWriteFails",
                  .Outcome = EUpgradeOutcome::ConfigurationFailed,
                  .Identity = LargeT4,
                  .Faults = {Fault(WriteAt(0x7FFB), EFault::NoAnswer)},
                  .Notices = {RemovePrgNotice, Error("Cannot write EEPROM")},
                  .FinalStatus = "Downloading options...",
                  .Gauge = TGaugeState{0, 0},
                  .LastSent = Sent(WriteRequest(0x7FFB, {0xF0}))});
  // The close command of the identification must pass, so one match is skipped and the second
  // command fails, giving a count of 2. This is the one row that ends with a red status line.
  rows.push_back({.Name = "CloseCommandAfterFactoryDefaultsNotEchoed",
                  .Outcome = EUpgradeOutcome::ConfigurationFailed,
                  .Identity = Small,
                  .Faults = {Fault(CloseCommand(1), EFault::NoAnswer)},
                  .Notices = {RemovePrgNotice, Error("Error closing program session")},
                  .FinalStatus = "Factory defaults...",
                  .FinalColor = TStatusColor::Red,
                  .LastSent = Sent(CommandRequest(0x3C, 0x03)),
                  .Taken = {{EExchange::Command, 2}}});
  return rows;
}

// Holds no state of its own. Each row gets a fresh rig in the test body, so no row depends on
// another.
class BootLoaderFailure : public ::testing::TestWithParam<TFailureRow> {};

// Runs one whole upgrade against the simulated panel with the row's fault in place, then compares
// what the rig recorded. Hooks note the port handle and the time while the run is going on,
// because afterwards the port is closed and neither could be found out.
TEST_P(BootLoaderFailure, EndsTheRunAsTheTableSays) {
  const TFailureRow& row = GetParam();
  panelsim::TConfig config;
  config.Identity = row.Identity;
  config.Auto = true;
  TUpgradeRig rig(config);
  // The faults have to be in place before rig.Run(), since the first exchange may be the one that
  // fails.
  for (const TFault& fault : row.Faults) rig.Panel.AddFault(fault);
  TFastSleeps fastSleeps;  // the thread sleeps between stages are not under test here

  const auto port = rig.PortDir() / "com1";
  // Removing the published entry makes the next open fail. The moment matters: too early, and an
  // earlier stage would fail instead of the one the row names.
  const auto takePortAway = [&] { std::filesystem::remove(port); };
  if (row.NoPort == ENoPort::AtStart) takePortAway();
  // Runs after the identification has finished with the service port, so only the opening of the
  // link port is hit.
  rig.Ui.OnJumperInstructions = [&] {
    if (row.NoPort == ENoPort::AtJumperStep) takePortAway();
  };
  // Empty for a status-line report, which turns off the handle and time checks below. Otherwise it
  // is the last notice, as the ones before it are warnings or instructions.
  const std::optional<TNotice> dialogReport =
      row.StatusReport ? std::nullopt : std::optional<TNotice>(row.Notices.back());
  // Optional, so that a report that never appeared is told apart from one shown with the port
  // closed.
  std::optional<int32_t> handleAtReport;
  std::optional<panelsim::TClock::time_point> reportTime;
  // Called while the dialog is up, before the tool goes on. That lets the port vanish just before
  // it is opened again, and lets the handle be read as it was at the moment of the report.
  rig.Ui.OnNotice = [&](const TNotice& notice) {
    if (row.NoPort == ENoPort::AtRemovePrgNote && notice == RemovePrgNotice) takePortAway();
    if (dialogReport && notice == *dialogReport) {
      handleAtReport = PanelComm.Handle;
      reportTime = panelsim::TClock::now();
    }
  };

  // One entry for each time Timer2 is switched on, so the list shows both how often it happened
  // and whether the port was closed by then.
  std::vector<int32_t> handleAtTimer2;
  rig.Ui.OnTimer2 = [&] { handleAtTimer2.push_back(PanelComm.Handle); };

  rig.Run();
  // Without this wait a stray request could arrive after the checks and go unnoticed.
  std::this_thread::sleep_for(150ms);  // anything still on its way reaches the panel

  // The report, with every dialog before it, and the ending the procedures reported with it.
  EXPECT_EQ(rig.Ui.Notices, row.Notices);
  // An assertion that stops the test, since the next line reads the first ending.
  ASSERT_EQ(rig.Ui.Endings.size(), 1u);
  const TUpgradeEnding& ending = rig.Ui.Endings[0];
  EXPECT_STREQ(OutcomeName(ending.Outcome), OutcomeName(row.Outcome));
  EXPECT_EQ(ending.OnStatusLine, row.StatusReport.has_value());
  EXPECT_EQ(ending.Text, row.StatusReport ? *row.StatusReport : row.Notices.back().Text);
  EXPECT_EQ(ending.Caption, row.StatusReport ? "" : row.Notices.back().Caption);
  // The name of the report in the rig's event log, where dialogs, status texts and Timer2 share
  // one order and so can be compared by position.
  std::string reportEvent;
  if (row.StatusReport) {
    ASSERT_FALSE(rig.Ui.StatusTexts.empty());
    EXPECT_EQ(rig.Ui.StatusTexts.back(), *row.StatusReport);
    reportEvent = "status " + *row.StatusReport;
  } else {
    reportEvent = NoticeEvent(*dialogReport);
    ASSERT_TRUE(handleAtReport.has_value());
    if (row.OpenAtReport) {
      EXPECT_GE(*handleAtReport, 0) << "the report comes before the port is closed";
    } else {
      EXPECT_LT(*handleAtReport, 0) << "the port was not open";
    }
  }
  // The text left at the end, which for a dialog report is that of the stage that failed and not
  // the report itself.
  EXPECT_EQ(rig.Ui.StatusText, row.FinalStatus);
  EXPECT_EQ(rig.Ui.StatusColor, row.FinalColor);
  EXPECT_EQ(rig.Ui.JumperInstructionsShown, row.JumperStep ? 1 : 0);

  // The port closed, then Timer2 on, once, after the report.
  EXPECT_LT(PanelComm.Handle, 0);
  EXPECT_EQ(rig.Ui.Timer2Enables, 1);
  // Takes the last occurrence, so that Timer2 is compared with the final showing of the report
  // even if the same event was logged earlier.
  const int report = LastIndexOf(rig.Ui, reportEvent);
  ASSERT_GE(report, 0) << reportEvent;
  for (const TNotice& notice : row.Notices) {
    EXPECT_LE(rig.Ui.IndexOf(NoticeEvent(notice)), report) << "shown before the report: " << notice.Text;
  }
  EXPECT_GT(rig.Ui.IndexOf("timer2"), report);
  // Compares the whole list, so a second Timer2 event fails it as well as an open port. A closed
  // port has the handle -1.
  EXPECT_EQ(handleAtTimer2, std::vector<int32_t>{-1}) << "Timer2 comes after the port is closed";

  if (row.Gauge) {
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((TGaugeState{rig.Ui.GaugeValue.Max(), rig.Ui.GaugeValue.Progress()}), *row.Gauge);
  }
  if (!row.ProgressTail.empty()) {
    const auto& history = rig.Ui.GaugeValue.ProgressHistory;
    // Must stop the test when the history is too short, or the subtraction below would step in
    // front of its beginning.
    ASSERT_GE(history.size(), row.ProgressTail.size());
    EXPECT_EQ(
        std::vector<int>(history.end() - static_cast<std::ptrdiff_t>(row.ProgressTail.size()), history.end()),
        row.ProgressTail);
  }

  // Nothing went to the panel after the failing exchange.
  const auto sent = SentToPanel(rig.Panel);
  // A null LastSent means that the port never opened, so even one request is a failure.
  if (!row.LastSent) {
    EXPECT_TRUE(sent.empty()) << sent.size() << " requests reached the panel";
  } else {
    ASSERT_FALSE(sent.empty());
    // Compares only the end of the last entry, so bytes recorded ahead of the request in the same
    // entry do not matter.
    EXPECT_TRUE(EndsWith(sent.back().Bytes, row.LastSent()))
        << "the last request the panel took was: " << sent.back().Text;
    // Set only for dialog reports. It finds requests sent while the dialog was up or after it,
    // even where their bytes equal the expected last request. Rows reported on the status line
    // rely on LastSent and Taken.
    if (reportTime) {
      for (const auto& entry : sent) {
        EXPECT_LE(entry.Time, *reportTime) << "sent after the report: " << entry.Text;
      }
    }
  }
  if (row.Taken) {
    EXPECT_EQ(rig.Panel.ExchangeCount(row.Taken->first), row.Taken->second);
  }
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores only; GoogleTest refuses others when it registers the tests.
INSTANTIATE_TEST_SUITE_P(BootLoader, BootLoaderFailure, ::testing::ValuesIn(FailureRows()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
