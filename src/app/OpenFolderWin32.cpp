// Showing a folder on Windows: the shell's "open" of the folder (Explorer).

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <filesystem>

#include "app/OpenFolder.h"
#include "records/RecordFile.h"

namespace fs = std::filesystem;

std::string OpenFolder(const std::string& folder) {
  // An absolute path here needs both drive and root: "C:\Records" passes, "\Records" and
  // "C:Records" do not.
  if (folder.empty() || !fs::path(folder).is_absolute()) return "not an absolute path: " + folder;
  std::error_code error;
  // A folder that already exists is no error, so this needs no check beforehand.
  fs::create_directories(folder, error);
  if (error) return "cannot create " + folder + ": " + error.message();
  const auto result = reinterpret_cast<intptr_t>(
      ShellExecuteA(nullptr, "open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute returns a number dressed as a handle: above 32 means success, and lower values
  // are the error codes told apart below.
  if (result > 32) return {};
  switch (result) {
    case SE_ERR_FNF:
    case SE_ERR_PNF:
      return "the folder was not found";
    case SE_ERR_ACCESSDENIED:
      return "access denied";
    case SE_ERR_NOASSOC:
      return "no program opens folders";
    case SE_ERR_OOM:
    case 0:
      return "out of memory";
    default:
      return "the shell refused it (" + std::to_string(result) + ")";
  }
}

std::string RecordsFolder() {
  const std::string path = DefaultRecordPath();
  // An empty record path is passed on as "", which OpenFolder then refuses as not absolute.
  return path.empty() ? std::string() : fs::path(path).parent_path().string();
}
