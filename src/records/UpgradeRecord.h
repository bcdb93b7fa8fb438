#pragma once
// One upgrade attempt as a record: the stages the procedures reported, how they said the run
// ended, the notices the technician was shown and what crossed the line that tells who the panel
// was before and after, with the times of every stage. Written as two JSON lines tied by the attempt's id:
// one when the attempt starts, so that an attempt that never ends (a crash, a kill, a power cut) still leaves
// a trace, and the whole record when it ends (the schema is in docs/record-schema.md).
//
// The record is kept by what listens beside the seams the procedures already call: the observer
// of their stages and ending, reported as typed events (upgrade/UpgradeEvents.h), decorators of the
// UI seam (TRecordingUi) and of the serial platform (TRecordedLinePlatform), and a wrapper of the
// application's notice handler. The procedures themselves know nothing of it.

#include <chrono>
#include <cstdint>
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

// The UI seam, passed on to the front end's own UI and observed.
class TRecordingUi final : public TUpgradeUi {
 public:
  TRecordingUi(TUpgradeUi& inner, TUpgradeRecorder& recorder) : m_inner(inner), m_recorder(recorder) {}

  std::string PortText() override { return m_inner.PortText(); }
  void SetStatusText(const std::string& text) override { m_inner.SetStatusText(text); }
  void SetStatusColor(TStatusColor color) override { m_inner.SetStatusColor(color); }
  void RepaintStatus() override { m_inner.RepaintStatus(); }
  TGauge& Gauge() override { return m_inner.Gauge(); }
  void RepaintMainWindow() override { m_inner.RepaintMainWindow(); }
  void EnableTimer2() override { m_inner.EnableTimer2(); }
  void ShowJumperInstructions() override { m_inner.ShowJumperInstructions(); }
  bool TutorialVisible() override { return m_inner.TutorialVisible(); }
  void ShowTutorial() override { m_inner.ShowTutorial(); }
  void HideTutorial() override { m_inner.HideTutorial(); }
  void RepaintTutorial() override { m_inner.RepaintTutorial(); }
  void PlaceTutorialBesideMain(bool topAligned) override { m_inner.PlaceTutorialBesideMain(topAligned); }
  void TutorialStep1AtStart() override { m_inner.TutorialStep1AtStart(); }
  void TutorialStep3() override { m_inner.TutorialStep3(); }
  void TutorialIntro() override { m_inner.TutorialIntro(); }

 private:
  TUpgradeUi& m_inner;
  TUpgradeRecorder& m_recorder;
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

// Where records go and how a record that cannot be written is reported (once per file and
// program run).
struct TRecordTargets {
  std::vector<std::string> Files;
  std::function<void(const std::string& message)> Warn;
};

// The user's state file, with warnings on standard error.
TRecordTargets StateRecordTargets();

// Appends a line to every target file; never throws. Each file's write waits at most the record
// file's lock bound (AppendRecordLine), so a run is never held longer than that per file.
void WriteRecordLine(const std::string& line, const TRecordTargets& targets);
// Appends the record's closing line to every target file; never throws.
void WriteRecord(const TUpgradeRecord& record, const TRecordTargets& targets);

// Runs one upgrade attempt through the recording decorators and writes its two lines: the started
// line before run begins (the device is the one the port's number names then), the closing line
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

// The windowed program's start handler: the attempt on the port that ui names, recorded in the
// user's state file; an escaping exception is rethrown once recorded.
TUpgradeRecord RunRecordedUpgrade(TUpgradeUi& ui, const std::function<void(TUpgradeUi&)>& run,
                                  const std::optional<TRecoveryRequest>& recovery = std::nullopt);
