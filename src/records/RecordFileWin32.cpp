// The file of upgrade records on Windows: the same lines as on POSIX, in %LOCALAPPDATA%, appended
// through a handle opened for appending only, under an exclusive LockFileEx lock.
//
// The lock covers one byte far beyond any real end of the file (RecordLockOffset): Windows locks
// are mandatory for the range they cover, so a lock on the records themselves would stop anyone
// reading the file (a technician's editor, a copy) while a line is written. Every program of the
// tool takes the same byte, so two of them never append at once.

#include "records/RecordFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <windows.h>

#include "serial/Win32Text.h"

namespace fs = std::filesystem;

namespace {

std::string SystemText(const char* what, DWORD error) {
  return std::string(what) + ": " + WindowsErrorText(error);
}

// Closes a handle when it goes out of scope.
class THandle {
 public:
  explicit THandle(HANDLE handle) : m_handle(handle) {}
  ~THandle() {
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

OVERLAPPED LockByte() {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(RecordLockOffset & 0xFFFFFFFFU);
  at.OffsetHigh = static_cast<DWORD>(RecordLockOffset >> 32);
  return at;
}

// Tries the lock every 10 ms (sleeping in between) until seconds have passed on the steady clock:
// Sleep(10) lasts a whole timer tick (often 15.6 ms), so counting tries would overrun the bound.
bool LockWithin(HANDLE file, double seconds, DWORD& error) {
  using TSteady = std::chrono::steady_clock;
  const auto deadline = TSteady::now() + std::chrono::duration<double>(std::max(0.0, seconds));
  for (;;) {
    OVERLAPPED at = LockByte();
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
    error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return false;
    const double left = std::chrono::duration<double>(deadline - TSteady::now()).count();
    if (left <= 0) break;
    Sleep(static_cast<DWORD>(std::ceil(std::min(left, 0.01) * 1000.0)));
  }
  error = ERROR_LOCK_VIOLATION;
  return false;
}

}  // namespace

std::string RecordPlaceText() {
  return "Every attempt appends a JSON line to %LOCALAPPDATA%\\uze-upgrade\\upgrades.jsonl when it\n"
         "starts, and its record when it ends.\n";
}

std::string DefaultRecordPath() {
  const char* local = std::getenv("LOCALAPPDATA");
  if (local == nullptr || local[0] == '\0' || !fs::path(local).is_absolute()) return {};
  return (fs::path(local) / RecordFolderName / RecordFileName).string();
}

std::string AppendRecordLine(const std::string& path, const std::string& line, double lockSeconds,
                             bool* written) {
  if (written != nullptr) *written = false;
  if (path.empty()) return "no record file (LOCALAPPDATA is not set)";
  std::error_code error;
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, error);
  if (error) return "cannot create " + parent.string() + ": " + error.message();

  // Appending only (no FILE_WRITE_DATA): every write goes to the end of the file, whoever else
  // appends. Read as well: the last byte tells whether an earlier line was left unfinished.
  THandle file(CreateFileA(path.c_str(), FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) return SystemText("cannot open", GetLastError());
  DWORD lockError = 0;
  if (!LockWithin(file.Get(), lockSeconds, lockError)) return SystemText("cannot lock", lockError);

  std::string result;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size)) {
    result = SystemText("cannot stat", GetLastError());
  } else {
    std::string text;
    text.reserve(line.size() + 2);
    if (size.QuadPart > 0) {
      char last = '\n';
      DWORD got = 0;
      OVERLAPPED at{};
      const auto lastAt = static_cast<uint64_t>(size.QuadPart - 1);
      at.Offset = static_cast<DWORD>(lastAt & 0xFFFFFFFFU);
      at.OffsetHigh = static_cast<DWORD>(lastAt >> 32);
      if (ReadFile(file.Get(), &last, 1, &got, &at) && got == 1 && last != '\n') text.push_back('\n');
    }
    text += line;
    text.push_back('\n');

    DWORD count = 0;
    const bool wrote =
        WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &count, nullptr) != 0;
    if (!wrote || count != text.size()) {
      const DWORD cause = wrote ? ERROR_DISK_FULL : GetLastError();
      result = SystemText("cannot write", cause);
      if (count > 0) {
        // The handle may only append: the part written is cut back through one that may write.
        THandle cut(CreateFileA(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (cut.Get() == INVALID_HANDLE_VALUE || !SetFilePointerEx(cut.Get(), size, nullptr, FILE_BEGIN) ||
            !SetEndOfFile(cut.Get())) {
          result = SystemText("written in part and not cut back", cause);
        }
      }
    } else if (written != nullptr) {
      *written = true;
    }
  }
  // The lock keeps lines whole and the end-of-line check true; the flush needs no one kept out. Let
  // go first, so that the writers of many panels wait for each other's writes only, never for a
  // slow storage's flushes.
  OVERLAPPED at = LockByte();
  UnlockFileEx(file.Get(), 0, 1, 0, &at);
  if (result.empty() && !FlushFileBuffers(file.Get())) result = SystemText("cannot sync", GetLastError());
  return result;
}
