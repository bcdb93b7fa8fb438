#pragma once
// The history of upgrade attempts, read back from a record file: the started and closing lines
// paired by attempt id (docs/record-schema.md), one entry per attempt, whether it ended or not.
//
// The reader takes what the file holds as it is: a line that does not parse (the torn last line of
// a crash, a line the writer cut back) or that is no upgrade record is passed over and counted; a
// version 1 line (a closing line with no id and no started line) is an attempt of its own; a later
// version is read by the fields this reader knows, as later versions only add fields.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using THistoryTime = std::chrono::system_clock::time_point;

// One attempt as the record file tells it.
struct TAttempt {
  std::string Attempt;  // the attempt's id; empty for a version 1 line, which has none
  int SchemaVersion = 0;
  bool Started = false;  // its started line was read
  bool Ended = false;    // its closing line was read; otherwise it never ended (or is still running)
  std::string Program;   // "uze-upgrade", "uze-upgrade-cli"
  std::string ToolVersion;
  THistoryTime Start{};
  std::optional<THistoryTime> End;
  std::optional<double> Seconds;  // time taken, for an attempt that ended
  std::optional<int32_t> Pid;     // from the started line
  std::string Host;               // from the started line
  std::optional<int32_t> Com;     // none when the device was given by its path (or not known)
  std::string Device;             // port.device
  std::string RealPath;           // port.real_path
  std::string ById;               // port.by_id (the name under /dev/serial/by-id)
  std::string DeviceIdentity;     // port.identity (what tells the adapter from others)
  std::string Model;              // the identity's first five characters, as the record shows them
  std::string Path;               // "boot-loader-small", ..., "service-mode"
  std::string VersionBefore;
  std::string VersionAfter;      // read from the panel after its restart, when read whole
  std::string VersionAnnounced;  // the version the completion report named
  std::string Outcome;           // "upgraded", "transfer-failed", ...; empty when it never ended
  std::string FailureText;       // the failure as shown, line breaks as the windows' carriage returns
  std::string Note;
  std::string LastStage;            // the name of the last stage recorded; empty when it never ended
  std::string StageOutcome;         // that stage's outcome: "ok", "failed", "interrupted"
  std::vector<std::string> Stages;  // the stages' names, in order, from the closing line
  // The last stage that a progress line (written as the attempt passed it) named: "jumpers" (the
  // panel identified), "link" (from here the flash may be erased), "restart" (the flash image
  // whole, the panel restarting), ...; empty when none was read.
  std::string Reached;
  std::string RecoveryModel;  // a recovery: the model it took the panel for
  bool Verified = false;      // the closing line's `verified` says the read-back matched
  uint64_t VerifiedBytes = 0;
  // Where its first line lies among the lines read: the line (from 1) over every text added, or
  // any key in the same order (THistoryLoader's). Attempts that started at the same time are
  // ordered by it.
  uint64_t Order = 0;
};

struct THistory {
  // In the order they were first read. A deque: a history of a hundred thousand attempts grows
  // without moving those already read (the History window reads it a slice at a time).
  std::deque<TAttempt> Attempts;
  std::vector<std::size_t> UnreadLines;  // lines (from 1) passed over: not JSON, or not a record
  bool FileRead = false;                 // the file was opened (a missing file is an empty history)
};

// Reads the record file's text / the file at path. A file that cannot be opened gives an empty
// history with FileRead false.
THistory ReadHistoryText(const std::string& text);
THistory ReadHistory(const std::string& path);

// Several record files read as one history: each laptop keeps its own file, and a service office
// gathers them, copies and all. The lines of an attempt are paired by its id whichever file holds
// them, so a file read twice, or copied into another, adds no attempt and no line twice; a line
// without an id (version 1) is an attempt of its own, counted once however often the same record
// appears. Of an attempt's progress lines the one with the latest `time` (one without a time being
// older than any with one; of equal times the one later in the files) tells what the attempt
// reached, and each of the panel's fields is the latest one given. What the reader makes of the
// lines does not depend on the order they are added in, but for an attempt's Order, the least of
// its lines' (so that files read backwards give the history that reading them forwards gives).
class THistoryReader {
 public:
  // Adds one file's text; returns the lines of that text (from 1) passed over. Order counts the
  // lines of every text added, in the order they were added.
  std::vector<std::size_t> Add(const std::string& text);

  // What one line did.
  struct TLineRead {
    bool Unread = false;  // not JSON, or not a record: passed over
    // The attempt it is a line of (an index into History().Attempts), when it is one of the kinds
    // this reader knows; a line repeated (a copy) names its attempt too.
    std::optional<std::size_t> Attempt;
    bool NewAttempt = false;  // it made that attempt
  };
  // Adds one line (without its line feed) at order, a key ordered as the lines are in the files.
  TLineRead AddLine(std::string_view line, uint64_t order);

  const THistory& History() const { return m_history; }

 private:
  // A progress line: its time (none: without one) and order.
  struct TReachedBy {
    std::optional<THistoryTime> Time;
    uint64_t Order = 0;
  };
  // The progress lines that set what an attempt reached and each of its panel's fields.
  struct TProgressBy {
    std::optional<TReachedBy> Reached, Model, Path, VersionBefore, RecoveryModel;
  };
  THistory m_history;
  std::map<std::string, std::size_t> m_byId;        // attempt id -> index in m_history.Attempts
  std::map<std::string, std::size_t> m_withoutId;   // the records without an id -> their index
  std::map<std::size_t, TProgressBy> m_progressBy;  // index -> the progress lines it was told by
  uint64_t m_lines = 0;                             // lines read by Add, over every text
};

// One record file as ReadHistoryFiles found it.
struct THistorySource {
  std::string Path;
  bool Found = false;                    // it exists (a missing file holds no attempt)
  bool Read = false;                     // it was opened and read
  std::vector<std::size_t> UnreadLines;  // its lines passed over (not a whole record)
};

struct THistoryFiles {
  THistory History;  // the attempts of every file, merged (THistoryReader)
  std::vector<THistorySource> Sources;
  std::vector<std::string> Problems;  // a folder that could not be listed, a file that could not be read
};

// The record files a path stands for: the path itself, or for a folder every file in it (not in its
// subfolders) whose name ends in .jsonl, in any case, sorted by name. error is set when the folder
// cannot be listed.
std::vector<std::string> RecordFilesAt(const std::string& path, std::string& error);
// Whether a folder's file of this name is read as a record file (it ends in .jsonl, in any case).
bool IsRecordFileName(const std::string& name);

// Reads the files that paths stand for (RecordFilesAt), in their order, into one history.
THistoryFiles ReadHistoryFiles(const std::vector<std::string>& paths);

// The attempts newest first: by start, and among equal starts the later one in the files first.
std::vector<TAttempt> NewestFirst(const THistory& history);

// Where an attempt ran: a COM number, or a device by its path. A path matches an attempt whose
// device, real path or /dev/serial/by-id name is that path.
struct TAttemptPlace {
  std::optional<int32_t> Com{};
  std::string Device{};
  // With a COM number, the device it names now, when known (RecoverableAttempt compares them).
  std::string RealPath{};
  std::string ById{};
  std::string Identity{};  // the adapter's identity (TDeviceInfo::Identity), when known
  std::string Host{};      // this computer's name (HostName), for RecoverableAttempt
};
bool RanAt(const TAttempt& attempt, const TAttemptPlace& place);

// The attempt on place that left its panel unfinished, for a recovery: of the attempts there,
// newest first, those that did not identify the panel (no model: the port did not open, the panel
// did not answer, as a panel whose flash was left halfway does not; or it never ended before its
// first progress line) are passed over; the first of the others is returned when it did not end
// "upgraded" (an attempt that never ended counts, with what its progress lines tell), none when
// it did, or when there is none.
std::optional<TAttempt> LastUnfinishedAttempt(const THistory& history, const TAttemptPlace& place);

// Whether attempt may have left its panel with an incomplete flash: a boot-loader attempt that
// passed the flash erase (or stopped while it was ordered) and did not reach the end of the flash
// download: ended at the erase, the kernel or the flash image, or never ended after its progress
// line for the link.
bool FlashMayBeIncomplete(const TAttempt& attempt);

// What the records vouch for when a recovery is asked for at place: the last unfinished attempt
// there (LastUnfinishedAttempt), when it was made on this computer (place.Host), through the same
// adapter (its identity when both are known, else its /dev/serial/by-id name, else its real path)
// and its flash may be incomplete (FlashMayBeIncomplete). Otherwise no attempt, and why not in a
// sentence that names the attempt when there is one. Both front ends decide by this alone.
struct TRecoveryVouch {
  std::optional<TAttempt> Attempt;
  std::string Refusal;
};
TRecoveryVouch VouchForRecovery(const THistory& history, const TAttemptPlace& place);
// The attempt that VouchForRecovery vouches for, if any.
std::optional<TAttempt> RecoverableAttempt(const THistory& history, const TAttemptPlace& place);
// Where an attempt that may have left its flash incomplete stopped, in the technician's words
// ("stopped during the flash download", ...).
std::string WhereItStopped(const TAttempt& attempt);

// The attempts as one JSON array, in their order, for scripts (docs/user/history.md): each with its
// id, program, tool version, start, end and seconds, whether it ended (and whether its started line
// was read), host and pid, port, model, path, versions, outcome, failure text, note, last stage and
// verification; absent values are null.
std::string HistoryJson(const std::vector<TAttempt>& attempts);
// The same attempts as JSON Lines: one object per line, each with the fields of HistoryJson's.
std::string HistoryJsonLines(const std::vector<TAttempt>& attempts);

// "2026-12-15T11:51:37.766Z" as a time point; none when the text is not such a time.
std::optional<THistoryTime> ParseHistoryTime(const std::string& text);
// A time point as such a text (UTC, milliseconds).
std::string HistoryTimeText(THistoryTime time);
// A time point as a technician reads it, to the minute: "2026-12-15 11:51", in local time or UTC.
std::string MinuteText(THistoryTime time, bool utc = false);
