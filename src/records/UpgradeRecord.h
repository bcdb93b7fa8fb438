#pragma once
// One upgrade attempt as a record: the stages the procedures reported, how they said the run
// ended, the notices the technician was shown and what crossed the line that tells who the panel
// was before and after, with the times of every stage. Written as two JSON lines tied by the attempt's id:
// one when the attempt starts, so that an attempt that never ends (a crash, a kill, a power cut) still leaves
// a trace, and the whole record when it ends (the schema is in docs/record-schema.md).
//
// The record is kept by what listens beside the seams the procedures already call: the observer
// of their stages and ending, reported as typed events (upgrade/UpgradeEvents.h), a decorator of
// the serial platform (TRecordedLinePlatform), and a wrapper of the application's notice handler. The
// procedures themselves know nothing of it.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/DeviceInfo.h"
#include "serial/Platform.h"
#include "upgrade/ToolVersion.h"
#include "upgrade/UpgradeEvents.h"
#include "upgrade/UpgradeUi.h"

inline constexpr int RecordSchemaVersion = 3;

// Thrown by a front end from one of its hooks (a prompt, the event pump, the sleep hook, the
// serial platform) to abandon the run in progress; RunRecordedUpgrade catches it. Note says why,
// for the record ("interrupted by SIGINT"); empty when the front end does not say.
struct TRunAbandoned {
  std::string Note;
};

using TWallTime = std::chrono::system_clock::time_point;

// An attempt that is a recovery (upgrade/Recovery.h): the model it takes the panel for, and the
// id of the unfinished attempt that model came from (empty when the technician gave it).
struct TRecoveryRequest {
  std::string Model;
  std::string FromAttempt;
};

struct TStageRecord {
  std::string Name;
  TWallTime Start;
  double Seconds = 0;
  std::string Outcome;  // "ok", "failed", "interrupted"
};

struct TNoticeRecord {
  TWallTime Time;
  std::string Caption;
  std::string Text;
  int32_t Height = 0;
};

// Bytes of the identity block as read from the panel, from address First on.
struct TIdentityRecord {
  int First = 0;
  std::vector<uint8_t> Bytes;
};

struct TFailureRecord {
  bool OnStatusLine = false;  // else in a dialog
  std::string Caption;
  std::string Text;
};

struct TPayloadDigest {
  std::string Name;  // the payload's file name in firmware/data
  std::size_t Bytes = 0;
  std::string Sha256;
};

struct TUpgradeRecord {
  std::string Attempt;  // the attempt's id, on both of its lines: 32 hex digits
  std::string Program;
  std::string ToolVersion;
  TWallTime Start;
  TWallTime End;
  std::optional<int32_t> PortNumber;  // none when the device was given by its path
  TDeviceInfo Device;
  std::optional<TIdentityRecord> IdentityBefore;
  std::optional<TIdentityRecord> IdentityAfter;
  std::string Model;  // characters 1 to 5 of the identity before
  std::string Path;  // "boot-loader-small", "boot-loader-large", "boot-loader-t4", "service-mode"; "" unknown
  std::string VersionBefore;
  std::string VersionAfter;                  // from the identity read after the restart, when read whole
  std::string VersionAnnounced;              // from the completion report
  std::optional<std::size_t> VerifiedBytes;  // the bytes the read-back compared, when it ran and matched
  std::vector<TPayloadDigest> Payloads;
  std::string PayloadSetSha256;
  std::vector<TStageRecord> Stages;
  std::vector<TNoticeRecord> Notices;
  EUpgradeOutcome Outcome = EUpgradeOutcome::NoReport;
  std::optional<TFailureRecord> Failure;
  std::string Note;  // Interrupted: why; Error: the exception's text; PortNotOpened: why, when known
  std::optional<TRecoveryRequest> Recovery;  // a recovery: its model and where that came from
};

// This computer's name, as the started line's "host" holds it ("" when unknown).
std::string HostName();

// A new attempt id: 128 random bits as 32 lower-case hex digits, mixed with the time and the
// process id, so that ids never repeat across processes and machines.
std::string NewAttemptId();

// The line written when the attempt starts: the attempt's id, the program, the tool's version,
// the start, this process and host, and the port as far as it is known then (no line feed).
std::string StartedJsonLine(const TUpgradeRecord& record);
// The closing line: the whole record (no line feed).
std::string RecordJsonLine(const TUpgradeRecord& record);
// A progress line, written as the attempt passes a stage after which the panel is left otherwise
// than it was, so that an attempt that never ends still tells what it reached: the stage's name,
// when, and the model, path and version before as far as known (no line feed).
std::string ProgressJsonLine(const TUpgradeRecord& record, EUpgradeStage stage);
// The stages that a progress line marks: the panel identified (the jumper step or the SERV
// prompt), the flash erase ahead (link), the flash frames begun (UZE7), the new flash whole (restart).
bool MarksProgress(EUpgradeStage stage);

// Keeps the record of one attempt from the observations of the decorators.
class TUpgradeRecorder {
 public:
  // A recovery's record begins at the jumper step, with the model it was given.
  TUpgradeRecorder(std::string program, std::optional<int32_t> portNumber,
                   const std::optional<TRecoveryRequest>& recovery = std::nullopt);

  // What the procedures report. False when stage is the one in progress already (a stage may be
  // reported again), which begins nothing.
  bool StageBegins(EUpgradeStage stage);
  void RunEnds(const TUpgradeEnding& ending);
  // A notice as it is shown.
  void NoticeShown(const std::string& caption, const std::string& text, int32_t height);
  void PortOpening(const std::string& devicePath);
  // An open of the port was refused for this reason ("COM1 now names another device ...").
  void PortRefused(const std::string& reason);
  void LineSpeed(uint32_t baud);
  // A service memory read answered whole and with the right sum.
  void ServiceRead(uint16_t address, std::span<const uint8_t> data);
  // The run was abandoned (TRunAbandoned) for the reason note.
  void Abandoned(const std::string& note);
  // An exception escaped the run; what is its text.
  void Failed(const std::string& what);

  // The record as it stands: what the started line is made of (model, path and version before as
  // far as the identity read so far tells them).
  TUpgradeRecord SoFar() const;
  // Ends the record: outcome, failure, stage outcomes, payloads.
  TUpgradeRecord Finish();

 private:
  // Model, path and version before, from the identity read or the recovery's model.
  void Identify(TUpgradeRecord& record) const;

  TUpgradeRecord m_record;
  std::chrono::steady_clock::time_point m_stageStart;
  EUpgradeStage m_stage = EUpgradeStage::Identification;
  std::optional<TUpgradeEnding> m_ending;
  bool m_leftServiceSpeed = false;
  bool m_abandoned = false;
  bool m_failed = false;
  bool m_deviceKnown = false;
  std::vector<std::optional<uint8_t>> m_after = std::vector<std::optional<uint8_t>>(12);
};

// The serial platform, passed on to the one below and observed: which device the port name
// names, the line speeds set, and the answers of service memory reads.
class TRecordedLinePlatform final : public TPlatformDecorator {
 public:
  TRecordedLinePlatform(TSerialPlatform& inner, TUpgradeRecorder& recorder)
      : TPlatformDecorator(inner), m_recorder(recorder) {}

  int32_t Open(const std::string& portName) override;
  bool SetState(int32_t handle, const TDcb& dcb) override;
  bool Read(int32_t handle, uint8_t* buffer, std::size_t count) override;
  bool Write(int32_t handle, const uint8_t* bytes, std::size_t count) override;

 private:
  TUpgradeRecorder& m_recorder;
  uint32_t m_baud = 0;
  std::optional<std::pair<uint16_t, uint16_t>> m_pendingRead;  // address, count
};

// Where records go and how a record that cannot be written is reported (once per file and attempt).
struct TRecordTargets {
  std::vector<std::string> Files;
  std::function<void(const std::string& message)> Warn;
};

// How long a line of an attempt waits for a record file's lock. The lock is held for a write alone
// (AppendRecordLine), so however many panels run at once each wait is short; a longer one means a
// writer stuck inside the lock (a stopped process, a hung network share), and no run may hang on it.
// Before the run nothing waits on the started line, and after it nothing waits on the closing line:
// they may wait long. A progress line comes between two requests to a panel that waits for the next
// one: it waits briefly, and when that is not enough it is held and written ahead of the next line.
inline constexpr double StartedLineLockSeconds = 10.0;
inline constexpr double ProgressLineLockSeconds = 1.0;
inline constexpr double ClosingLineLockSeconds = 10.0;

// The lines of one attempt on their way to the target files; never throws. A line that a file does
// not take (its lock not had in time, the file not writable for now) is held there, in order, and
// written ahead of the attempt's next line, so that a busy lock delays a started or progress line
// instead of losing it. Once the closing line is written (Close), whatever a file still has not
// taken, or a line it took but could not sync, is said once for that file through targets.Warn.
class TAttemptLines {
 public:
  explicit TAttemptLines(const TRecordTargets& targets);

  // Appends line to every file, after the lines held for it; each file's lock is awaited at most
  // lockSeconds. An empty line: only the lines held.
  void Write(const std::string& line, double lockSeconds);
  // The closing line (empty when it could not be made): written as Write does, then what was not
  // stored is said.
  void Close(const std::string& line);
  // The record's line could not be made (its text was no JSON): said at once.
  void NotMade(const std::exception& error) const;

 private:
  struct TFileLines {
    std::string Path;
    std::string Held;         // lines not taken yet, each ended by a line feed
    std::string Problem;      // why the last try did not write them
    std::string SyncProblem;  // why a line taken was not synced, the first time
  };

  const TRecordTargets& m_targets;
  std::vector<TFileLines> m_files;
};

// Runs one upgrade attempt through the recording decorators and writes its lines (TAttemptLines):
// the started line before run begins (the device is the one the port's number names then), the closing line
// when it has ended, however it ended. ui is the front end's UI, run what a start request runs.
// The decorators sit in place only while run runs. A TRunAbandoned thrown inside run ends the
// attempt: the port is closed and the record says "interrupted", with the exception's note. Any
// other exception also closes the port and is recorded as "error" with its text, then rethrown.
// A recovery (run being RunRecovery or its traced form) passes its request: the record then says so
// and takes its model from it.
TUpgradeRecord RunRecordedUpgrade(TUpgradeUi& ui, const std::string& program,
                                  std::optional<int32_t> portNumber,
                                  const std::function<void(TUpgradeUi&)>& run, const TRecordTargets& targets,
                                  const std::optional<TRecoveryRequest>& recovery = std::nullopt);
