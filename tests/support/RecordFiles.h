#pragma once
// Record files for tests: a temporary folder of the test's own that goes with everything in it,
// the record file's usual name in it, and the lines a file holds.

#include <filesystem>
#include <string>
#include <vector>

class TRecordDir {
 public:
  TRecordDir();  // a new empty folder under the system's temporary folder
  ~TRecordDir();
  TRecordDir(const TRecordDir&) = delete;
  TRecordDir& operator=(const TRecordDir&) = delete;

  const std::filesystem::path& Path() const { return m_path; }
  // "upgrades.jsonl" in the folder (not created).
  std::filesystem::path RecordFile() const { return m_path / "upgrades.jsonl"; }

 private:
  std::filesystem::path m_path;
};

// The lines of file, without their line feeds; none when it cannot be read.
std::vector<std::string> FileLines(const std::filesystem::path& file);
