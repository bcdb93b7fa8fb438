/*
 * Gives a test a folder of its own, removed with the object, and reads a file back line by line.
 */
#include "RecordFiles.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

TRecordDir::TRecordDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path = fs::temp_directory_path() /
                          ("uze-records-" + std::to_string(random()) + "-" + std::to_string(random()));
    // Creating the folder is itself the test that the name is free; false means it exists, so
    // another name is drawn.
    if (fs::create_directory(path)) {
      m_path = path;
      return;
    }
  }
  throw std::runtime_error("no temporary folder for records");
}

TRecordDir::~TRecordDir() {
  std::error_code ignored;
  fs::remove_all(m_path, ignored);
}

std::vector<std::string> FileLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
