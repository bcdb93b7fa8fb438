#pragma once
// The file of upgrade records: one JSON record per line, appended whole.

#include <cstdint>
#include <string>

// The folder name under the user's state folder, shared by every program of the tool.
inline constexpr char RecordFolderName[] = "uze-upgrade";
inline constexpr char RecordFileName[] = "upgrades.jsonl";

#ifdef _WIN32
// The byte of the file that every program of the tool locks while it appends (LockFileEx): far
// beyond any real end of the file, so that the lock, mandatory on Windows, keeps no reader out.
inline constexpr uint64_t RecordLockOffset = 0x7FFFFFFFFFFFFFFEULL;
#endif

// $XDG_STATE_HOME/uze-upgrade/upgrades.jsonl, or ~/.local/state/uze-upgrade/upgrades.jsonl when
// XDG_STATE_HOME is unset, empty or not absolute; "" when there is no home either. On Windows
// %LOCALAPPDATA%\uze-upgrade\upgrades.jsonl, "" when LOCALAPPDATA is unset or not absolute.
std::string DefaultRecordPath();
// Where DefaultRecordPath is, in words for --help (each system's).
std::string RecordPlaceText();

// Appends line and a line feed in one write, under an exclusive lock of the file (flock; LockFileEx
// on Windows), creating the file and its folders as needed. A line left without its line feed by an
// earlier crash is ended first, in the same write. A write that fails part-way is cut back off. The lock is
// awaited for at most lockSeconds and held for the write alone: the sync to the storage (fdatasync;
// FlushFileBuffers) comes after it is let go, so that a slow storage makes no other writer wait for
// it. Returns "" on success, else why the line was not written or not synced. written (when given)
// tells whether the line is in the file: a failed sync leaves it there, not known to be stored.
std::string AppendRecordLine(const std::string& path, const std::string& line, double lockSeconds = 1.0,
                             bool* written = nullptr);
