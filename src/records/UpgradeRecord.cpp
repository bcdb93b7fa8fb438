#include "records/UpgradeRecord.h"

#include <time.h>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <random>
#include <utility>

#include "firmware/Payloads.h"
#include "hooks/AppHooks.h"
#include "records/RecordFile.h"
#include "records/Sha256.h"
#include "serial/PortNames.h"
#include "serial/Ports.h"
#include "serial/RunDevices.h"
#include "upgrade/Upgrade.h"

namespace {

using TSteady = std::chrono::steady_clock;

std::string IsoTime(TWallTime time) {
  const auto sinceEpoch = time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
  const time_t whole = static_cast<time_t>(seconds.count());
  tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &whole);
#else
  gmtime_r(&whole, &parts);
#endif
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(millis));
  return text;
}

double SecondsBetween(TWallTime from, TWallTime to) {
  return std::chrono::duration<double>(to - from).count();
}

// Printable ASCII as it is, anything else as '.'.
std::string Printable(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t byte : bytes) text.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.');
  return text;
}

nlohmann::ordered_json OrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

nlohmann::ordered_json RecoveryJson(const std::optional<TRecoveryRequest>& recovery) {
  if (!recovery) return nullptr;
  return {{"model", recovery->Model}, {"from_attempt", OrNull(recovery->FromAttempt)}};
}

nlohmann::ordered_json IdentityJson(const std::optional<TIdentityRecord>& identity) {
  if (!identity) return nullptr;
  return {
      {"address", identity->First}, {"hex", HexText(identity->Bytes)}, {"text", Printable(identity->Bytes)}};
}

std::string PathOfModel(const std::string& identity) {
  if (identity.rfind("UZE7", 0) == 0) return "service-mode";
  if (identity.rfind("UZET4", 0) == 0) return "boot-loader-t4";
  if (identity.rfind("UZER2", 0) == 0) return "boot-loader-large";
  return "boot-loader-small";
}

// The payloads that a path carries into the panel, by their file names.
std::vector<std::pair<std::string, const TPayload*>> PayloadsOfPath(const std::string& path) {
  if (path == "service-mode") {
    return {{"ServiceConstants.bin", &ServiceConstants()},
            {"ServiceCoreBlock.bin", &ServiceCoreBlock()},
            {"ServiceFlashImage.bin", &ServiceFlashImage()},
            {"ServiceLoader.bin", &ServiceLoader()}};
  }
  if (path == "boot-loader-small") {
    return {{"ConstantsSmall.bin", &ConstantsSmall()},
            {"FlashImageSmall.bin", &FlashImageSmall()},
            {"KernelCode.bin", &KernelCode()}};
  }
  if (path.empty()) return {};
  return {{"ConstantsLarge.bin", &ConstantsLarge()},
          {"FlashImageLarge.bin", &FlashImageLarge()},
          {"KernelCode.bin", &KernelCode()}};
}

}  // namespace

namespace {

nlohmann::ordered_json PortJson(const TUpgradeRecord& record) {
  nlohmann::ordered_json port = {{"com", record.PortNumber ? nlohmann::ordered_json(*record.PortNumber)
                                                           : nlohmann::ordered_json(nullptr)},
                                 {"device", OrNull(record.Device.Path)},
                                 {"real_path", OrNull(record.Device.RealPath)},
                                 {"by_id", OrNull(record.Device.ById)},
                                 {"identity", OrNull(record.Device.Identity)},
                                 {"driver", OrNull(record.Device.Driver)},
                                 {"usb", nullptr}};
  if (record.Device.Usb) {
    const TUsbAdapter& usb = *record.Device.Usb;
    port["usb"] = {{"vendor_id", usb.VendorId},
                   {"product_id", usb.ProductId},
                   {"serial", OrNull(usb.Serial)},
                   {"manufacturer", OrNull(usb.Manufacturer)},
                   {"product", OrNull(usb.Product)}};
  }
  return port;
}

// Identity bytes and texts that quote them may be any bytes: never let them make the line fail.
std::string Dump(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

uint64_t ProcessId() {
#ifdef _WIN32
  return static_cast<uint64_t>(_getpid());
#else
  return static_cast<uint64_t>(getpid());
#endif
}

}  // namespace

std::string HostName() {
#ifdef _WIN32
  // The system's name for this computer, not the environment's: the records vouch for a recovery
  // on the computer that made them.
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return {};
  return std::string(name, size);
#else
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
#endif
}

std::string NewAttemptId() {
  // The random device's bits, each word also mixed with the wall time and the process id: two
  // attempts that drew the same bits (a weak random device) still differ by when and where.
  std::random_device random;
  const auto now = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  const uint64_t mix[4] = {now, now >> 32, ProcessId(), 0};
  std::string id;
  char word[9];
  for (int i = 0; i < 4; ++i) {
    const uint32_t bits = static_cast<uint32_t>(random()) ^ static_cast<uint32_t>(mix[i]);
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(bits));
    id += word;
  }
  return id;
}

std::string StartedJsonLine(const TUpgradeRecord& record) {
  const nlohmann::ordered_json json = {
      {"schema", "uze-upgrade-record"},
      {"schema_version", RecordSchemaVersion},
      {"kind", "started"},
      {"attempt", record.Attempt},
      {"program", record.Program},
      {"tool_version", record.ToolVersion},
      {"start", IsoTime(record.Start)},
      {"pid", ProcessId()},
      {"host", OrNull(HostName())},
      {"port", PortJson(record)},
      {"recovery", RecoveryJson(record.Recovery)},
  };
  return Dump(json);
}

std::string RecordJsonLine(const TUpgradeRecord& record) {
  nlohmann::ordered_json failure = nullptr;
  if (record.Failure) {
    failure = {{"shown_on", record.Failure->OnStatusLine ? "status-line" : "dialog"},
               {"caption", record.Failure->OnStatusLine ? nlohmann::ordered_json(nullptr)
                                                        : nlohmann::ordered_json(record.Failure->Caption)},
               {"text", record.Failure->Text}};
  }
  nlohmann::ordered_json payloads = nlohmann::ordered_json::array();
  for (const auto& payload : record.Payloads) {
    payloads.push_back({{"name", payload.Name}, {"bytes", payload.Bytes}, {"sha256", payload.Sha256}});
  }
  nlohmann::ordered_json stages = nlohmann::ordered_json::array();
  for (const auto& stage : record.Stages) {
    stages.push_back({{"name", stage.Name},
                      {"start", IsoTime(stage.Start)},
                      {"seconds", std::round(stage.Seconds * 1000) / 1000},
                      {"outcome", stage.Outcome}});
  }
  nlohmann::ordered_json notices = nlohmann::ordered_json::array();
  for (const auto& notice : record.Notices) {
    notices.push_back({{"time", IsoTime(notice.Time)},
                       {"caption", notice.Caption},
                       {"text", notice.Text},
                       {"height", notice.Height}});
  }
  const nlohmann::ordered_json json = {
      {"schema", "uze-upgrade-record"},
      {"schema_version", RecordSchemaVersion},
      {"kind", "ended"},
      {"attempt", record.Attempt},
      {"program", record.Program},
      {"tool_version", record.ToolVersion},
      {"start", IsoTime(record.Start)},
      {"end", IsoTime(record.End)},
      {"seconds", std::round(SecondsBetween(record.Start, record.End) * 1000) / 1000},
      {"port", PortJson(record)},
      {"outcome", OutcomeName(record.Outcome)},
      {"failure", failure},
      {"note", OrNull(record.Note)},
      {"identity_before", IdentityJson(record.IdentityBefore)},
      {"identity_after", IdentityJson(record.IdentityAfter)},
      {"model", OrNull(record.Model)},
      {"path", OrNull(record.Path)},
      {"versions",
       {{"before", OrNull(record.VersionBefore)},
        {"after", OrNull(record.VersionAfter)},
        {"announced", OrNull(record.VersionAnnounced)}}},
      {"payloads", payloads},
      {"payload_set_sha256", OrNull(record.PayloadSetSha256)},
      {"stages", stages},
      {"notices", notices},
      {"verified", record.VerifiedBytes ? nlohmann::ordered_json{{"bytes", *record.VerifiedBytes}}
                                        : nlohmann::ordered_json(nullptr)},
      {"recovery", RecoveryJson(record.Recovery)},
  };
  return Dump(json);
}

bool MarksProgress(EUpgradeStage stage) {
  switch (stage) {
    case EUpgradeStage::Jumpers:
    case EUpgradeStage::ServJumper:
    case EUpgradeStage::Link:
    case EUpgradeStage::Firmware:
    case EUpgradeStage::Restart:
      return true;
    default:
      return false;
  }
}

std::string ProgressJsonLine(const TUpgradeRecord& record, EUpgradeStage stage) {
  const nlohmann::ordered_json json = {
      {"schema", "uze-upgrade-record"},
      {"schema_version", RecordSchemaVersion},
      {"kind", "progress"},
      {"attempt", record.Attempt},
      {"start", IsoTime(record.Start)},
      {"time", IsoTime(std::chrono::system_clock::now())},
      {"port", PortJson(record)},
      {"stage", StageName(stage)},
      {"model", OrNull(record.Model)},
      {"path", OrNull(record.Path)},
      {"versions", {{"before", OrNull(record.VersionBefore)}}},
      {"recovery", RecoveryJson(record.Recovery)},
  };
  return Dump(json);
}

// --- TUpgradeRecorder ---

TUpgradeRecorder::TUpgradeRecorder(std::string program, std::optional<int32_t> portNumber,
                                   const std::optional<TRecoveryRequest>& recovery) {
  m_record.Attempt = NewAttemptId();
  m_record.Program = std::move(program);
  m_record.ToolVersion = ToolVersion();
  m_record.PortNumber = portNumber;
  m_record.Start = std::chrono::system_clock::now();
  m_record.Recovery = recovery;
  if (recovery) m_stage = EUpgradeStage::Jumpers;
  m_stageStart = TSteady::now();
  m_record.Stages.push_back({StageName(m_stage), m_record.Start, 0, "ok"});
}

TUpgradeRecord TUpgradeRecorder::SoFar() const {
  TUpgradeRecord record = m_record;
  Identify(record);
  return record;
}

void TUpgradeRecorder::Identify(TUpgradeRecord& record) const {
  if (record.IdentityBefore) {
    const std::string identity(record.IdentityBefore->Bytes.begin(), record.IdentityBefore->Bytes.end());
    record.Model =
        Printable({record.IdentityBefore->Bytes.begin(), record.IdentityBefore->Bytes.begin() + 5});
    record.VersionBefore =
        Printable({record.IdentityBefore->Bytes.begin() + 8, record.IdentityBefore->Bytes.end()});
    record.Path = PathOfModel(identity);
  } else if (record.Recovery) {
    // A recovery reads no identity: the model is the one it was given, the version before unknown.
    record.Model = record.Recovery->Model;
    record.Path = PathOfModel(record.Recovery->Model);
  }
}

bool TUpgradeRecorder::StageBegins(EUpgradeStage stage) {
  if (stage == m_stage) return false;
  const auto now = TSteady::now();
  m_record.Stages.back().Seconds = std::chrono::duration<double>(now - m_stageStart).count();
  m_stageStart = now;
  m_stage = stage;
  m_record.Stages.push_back({StageName(stage), std::chrono::system_clock::now(), 0, "ok"});
  return true;
}

void TUpgradeRecorder::RunEnds(const TUpgradeEnding& ending) {
  m_ending = ending;
  if (ending.Outcome == EUpgradeOutcome::Upgraded) {
    m_record.VersionAnnounced = ending.AnnouncedVersion;
    m_record.VerifiedBytes = ending.VerifiedBytes;
  }
}

void TUpgradeRecorder::NoticeShown(const std::string& caption, const std::string& text, int32_t height) {
  m_record.Notices.push_back({std::chrono::system_clock::now(), caption, text, height});
}

void TUpgradeRecorder::PortOpening(const std::string& devicePath) {
  // A number that names nothing yet is looked at again at the next open.
  if (m_deviceKnown || devicePath.empty()) return;
  m_deviceKnown = true;
  m_record.Device = DescribeDevice(devicePath);
}

void TUpgradeRecorder::PortRefused(const std::string& reason) {
  if (m_record.Note.empty()) m_record.Note = reason;
}

void TUpgradeRecorder::LineSpeed(uint32_t baud) {
  if (baud != 9600) m_leftServiceSpeed = true;
}

void TUpgradeRecorder::ServiceRead(uint16_t address, std::span<const uint8_t> data) {
  if (!m_leftServiceSpeed) {
    if (!m_record.IdentityBefore && address == 0 && data.size() >= 12) {
      m_record.IdentityBefore = TIdentityRecord{0, {data.begin(), data.begin() + 12}};
    }
    return;
  }
  // After the panel has left its firmware, reads that cover the identity block show it anew.
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::size_t at = address + i;
    if (at < m_after.size()) m_after[at] = data[i];
  }
}

void TUpgradeRecorder::Abandoned(const std::string& note) {
  m_abandoned = true;
  m_record.Note = note;
}

void TUpgradeRecorder::Failed(const std::string& what) {
  m_failed = true;
  m_record.Note = what;
}

TUpgradeRecord TUpgradeRecorder::Finish() {
  TUpgradeRecord& record = m_record;
  record.End = std::chrono::system_clock::now();
  record.Stages.back().Seconds = std::chrono::duration<double>(TSteady::now() - m_stageStart).count();

  // An exception, or the front end's abandoning the run, ends it whatever was reported before.
  if (m_failed) {
    record.Outcome = EUpgradeOutcome::Error;
  } else if (m_abandoned) {
    record.Outcome = EUpgradeOutcome::Interrupted;
  } else if (m_ending) {
    record.Outcome = m_ending->Outcome;
  }
  if (m_ending && record.Outcome != EUpgradeOutcome::Upgraded &&
      record.Outcome != EUpgradeOutcome::Interrupted && record.Outcome != EUpgradeOutcome::Error) {
    record.Failure = TFailureRecord{m_ending->OnStatusLine, m_ending->Caption, m_ending->Text};
  }
  if (record.Outcome != EUpgradeOutcome::Upgraded) {
    record.Stages.back().Outcome = record.Outcome == EUpgradeOutcome::Interrupted ? "interrupted" : "failed";
  }

  Identify(record);
  const auto firstKnown =
      std::find_if(m_after.begin(), m_after.end(), [](const auto& byte) { return byte.has_value(); });
  if (firstKnown != m_after.end()) {
    TIdentityRecord after{static_cast<int>(firstKnown - m_after.begin()), {}};
    for (auto at = firstKnown; at != m_after.end() && at->has_value(); ++at) after.Bytes.push_back(**at);
    record.IdentityAfter = after;
    if (after.First == 0 && after.Bytes.size() == 12) {
      record.VersionAfter = Printable({after.Bytes.begin() + 8, after.Bytes.end()});
    }
  }

  std::string manifest;
  for (const auto& [name, payload] : PayloadsOfPath(record.Path)) {
    const std::string digest = Sha256Hex(payload->Bytes());
    record.Payloads.push_back({name, payload->Length, digest});
    manifest += digest + "  " + name + "\n";
  }
  if (!manifest.empty()) record.PayloadSetSha256 = Sha256Hex(manifest);
  return record;
}

// --- Decorators ---

int32_t TRecordedLinePlatform::Open(const std::string& portName) {
  m_recorder.PortOpening(ComDevicePath(ParseComName(portName)));
  m_pendingRead.reset();
  m_baud = 0;
  const int32_t handle = Inner().Open(portName);
  if (handle < 0) {
    if (const TComDevice device = LastComDevice(ParseComName(portName)); !device.Refusal.empty()) {
      m_recorder.PortRefused(device.Refusal);
    }
  }
  return handle;
}

bool TRecordedLinePlatform::SetState(int32_t handle, const TDcb& dcb) {
  const bool applied = Inner().SetState(handle, dcb);
  if (applied) {
    m_baud = dcb.BaudRate;
    m_recorder.LineSpeed(dcb.BaudRate);
  }
  return applied;
}

bool TRecordedLinePlatform::Write(int32_t handle, const uint8_t* bytes, std::size_t count) {
  m_pendingRead.reset();
  // A memory read frame: 0xF0, address low and high, count - 1 low and high, the sum of the five.
  if (m_baud == 9600 && count == 6 && bytes[0] == 0xF0) {
    const uint8_t sum = static_cast<uint8_t>(bytes[0] + bytes[1] + bytes[2] + bytes[3] + bytes[4]);
    if (sum == bytes[5]) {
      m_pendingRead = std::make_pair(static_cast<uint16_t>(bytes[1] | (bytes[2] << 8)),
                                     static_cast<uint16_t>((bytes[3] | (bytes[4] << 8)) + 1));
    }
  }
  return Inner().Write(handle, bytes, count);
}

bool TRecordedLinePlatform::Read(int32_t handle, uint8_t* buffer, std::size_t count) {
  const bool read = Inner().Read(handle, buffer, count);
  if (read && m_pendingRead && count == 7u + m_pendingRead->second) {
    // The answer: the 6 header bytes, the data, their sum.
    const std::span<const uint8_t> data(buffer + 6, m_pendingRead->second);
    uint8_t sum = 0;
    for (uint8_t byte : data) sum = static_cast<uint8_t>(sum + byte);
    if (sum == buffer[count - 1]) m_recorder.ServiceRead(m_pendingRead->first, data);
  }
  m_pendingRead.reset();
  return read;
}

// --- Writing and running ---

TAttemptLines::TAttemptLines(const TRecordTargets& targets) : m_targets(targets) {
  for (const std::string& file : targets.Files) m_files.push_back({file, {}, {}, {}});
}

void TAttemptLines::Write(const std::string& line, double lockSeconds) {
  for (TFileLines& file : m_files) {
    if (!line.empty()) {
      file.Held += line;
      file.Held.push_back('\n');
    }
    if (file.Held.empty()) continue;
    // The held lines and this one in one append: AppendRecordLine ends the last of them.
    bool written = false;
    const std::string problem =
        AppendRecordLine(file.Path, file.Held.substr(0, file.Held.size() - 1), lockSeconds, &written);
    if (!written) {
      file.Problem = problem;
      continue;
    }
    file.Held.clear();
    // Taken but perhaps not stored: written again it would be there twice.
    if (!problem.empty() && file.SyncProblem.empty()) file.SyncProblem = problem;
  }
}

void TAttemptLines::Close(const std::string& line) {
  Write(line, ClosingLineLockSeconds);
  if (!m_targets.Warn) return;
  for (const TFileLines& file : m_files) {
    const std::string& problem = file.Held.empty() ? file.SyncProblem : file.Problem;
    if (problem.empty()) continue;
    m_targets.Warn("The upgrade record could not be written to " +
                   (file.Path.empty() ? std::string("the state folder") : file.Path) + " (" + problem + ").");
  }
}

void TAttemptLines::NotMade(const std::exception& error) const {
  if (m_targets.Warn) m_targets.Warn(std::string("The upgrade record could not be made: ") + error.what());
}

namespace {

// The recording observer and decorators in place for as long as it lives, however the run ends;
// the events go on to the observer that was in place before.
class TRecordingInPlace final : private TUpgradeObserver {
 public:
  TRecordingInPlace(TRecordedLinePlatform& platform, TUpgradeRecorder& recorder, TAttemptLines& lines)
      : m_recorder(recorder),
        m_lines(lines),
        m_oldPlatform(PanelComm.Platform),
        m_oldNotices(CurrentNoticeHandler()),
        m_oldObserver(SetUpgradeObserver(this)) {
    PanelComm.Platform = &platform;
    SetNoticeHandler([&recorder, this](const std::string& caption, const std::string& text, int32_t height) {
      recorder.NoticeShown(caption, text, height);
      if (m_oldNotices) m_oldNotices(caption, text, height);
    });
  }
  ~TRecordingInPlace() override {
    PanelComm.Platform = m_oldPlatform;
    SetNoticeHandler(m_oldNotices);
    SetUpgradeObserver(m_oldObserver);
  }
  TRecordingInPlace(const TRecordingInPlace&) = delete;
  TRecordingInPlace& operator=(const TRecordingInPlace&) = delete;

 private:
  void StageBegins(EUpgradeStage stage) override {
    // One progress line per stage passed, however often the stage is reported.
    if (m_recorder.StageBegins(stage) && MarksProgress(stage)) WriteProgress(stage);
    if (m_oldObserver != nullptr) m_oldObserver->StageBegins(stage);
  }
  void WriteProgress(EUpgradeStage stage) {
    try {
      m_lines.Write(ProgressJsonLine(m_recorder.SoFar(), stage), ProgressLineLockSeconds);
    } catch (const std::exception& error) {
      m_lines.NotMade(error);
    }
  }
  void RunEnds(const TUpgradeEnding& ending) override {
    m_recorder.RunEnds(ending);
    if (m_oldObserver != nullptr) m_oldObserver->RunEnds(ending);
  }

  TUpgradeRecorder& m_recorder;
  TAttemptLines& m_lines;
  TSerialPlatform* const m_oldPlatform;
  const TNoticeHandler m_oldNotices;
  TUpgradeObserver* const m_oldObserver;
};

}  // namespace

TUpgradeRecord RunRecordedUpgrade(TUpgradeUi& ui, const std::string& program,
                                  std::optional<int32_t> portNumber,
                                  const std::function<void(TUpgradeUi&)>& run, const TRecordTargets& targets,
                                  const std::optional<TRecoveryRequest>& recovery) {
  // One device for the whole attempt, whatever kind of run it is.
  const TRunDevices runDevices;
  TUpgradeRecorder recorder(program, portNumber, recovery);
  // The device that the port's number names now, which the run's first open will name.
  recorder.PortOpening(ComDevicePath(ReadPortNumber(ui.PortText())));
  TAttemptLines lines(targets);
  try {
    lines.Write(StartedJsonLine(recorder.SoFar()), StartedLineLockSeconds);
  } catch (const std::exception& error) {
    lines.NotMade(error);
  }

  TRecordedLinePlatform recordingPlatform(CommPlatform(PanelComm), recorder);
  std::exception_ptr escaped;
  {
    TRecordingInPlace inPlace(recordingPlatform, recorder, lines);
    bool ended = false;
    try {
      run(ui);
      ended = true;
    } catch (const TRunAbandoned& abandoned) {
      recorder.Abandoned(abandoned.Note);
    } catch (const std::exception& error) {
      recorder.Failed(error.what());
      escaped = std::current_exception();
    } catch (...) {
      recorder.Failed("an exception that is not a std::exception");
      escaped = std::current_exception();
    }
    if (!ended) {
      // As a pulled cable leaves it: the port closed, whatever was handed to it gone out whole.
      ClosePort();
      CommClose(PanelComm);
    }
  }
  TUpgradeRecord record = recorder.Finish();
  std::string closing;
  try {
    closing = RecordJsonLine(record);
  } catch (const std::exception& error) {
    lines.NotMade(error);
  }
  // Without a closing line of its own, the lines held still get their last chance.
  lines.Close(closing);
  if (escaped) std::rethrow_exception(escaped);
  return record;
}
