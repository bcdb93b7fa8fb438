#pragma once
// The far end of a pseudo-terminal, published as COM n for the tool: tests read what the tool
// sent and write what the panel answers, byte for byte.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ScopedEnv.h"

class TPtyLine {
 public:
  // Opens a pty pair, keeps the slave open, links dir/comN to it and points UZE_PORT_DIR at dir.
  explicit TPtyLine(int comNumber = 1);
  ~TPtyLine();
  TPtyLine(const TPtyLine&) = delete;
  TPtyLine& operator=(const TPtyLine&) = delete;

  // Reads up to count bytes, waiting at most timeout seconds in all; returns what came.
  std::vector<uint8_t> Read(std::size_t count, double timeout);
  // Everything that arrives within timeout seconds of silence.
  std::vector<uint8_t> Drain(double quiet = 0.05);
  void Write(const std::vector<uint8_t>& bytes);
  // The line speed the tool's side has set, in bits per second.
  uint32_t Baud() const;

  const std::string& SlavePath() const { return m_slavePath; }
  const std::filesystem::path& Dir() const { return m_dir; }
  int Master() const { return m_master; }

 private:
  int m_master = -1;
  int m_slave = -1;
  std::string m_slavePath;
  std::filesystem::path m_dir;
  std::optional<TScopedEnv> m_portDir;  // UZE_PORT_DIR while the line lives
};
