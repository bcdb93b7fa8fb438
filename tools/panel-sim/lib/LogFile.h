#pragma once
// The simulated panel's log as a text file, for a program that runs the panel in another process
// (uze-panel-sim --log FILE) and reads it afterwards. Times are the steady clock's nanoseconds,
// which every process on the machine shares.
//
// One line per entry, fields separated by tabs:
//   time  adapter-tick  baud  direction  exchange  state  bytes (hex, "-" for none)  text
// "adapter-tick" is the first tick of the adapter's latency timer after an answer's time (the
// time itself on a plain line and for other entries). Lines starting with '#' are comments, and
// "#identity<TAB>..." gives the identity block the panel held when the file was written.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PanelTypes.h"

namespace panelsim {

struct TLoggedEntry {
  TLogEntry Entry;
  TClock::time_point AdapterTick;
};

struct TLogFile {
  std::vector<TLoggedEntry> Entries;
  std::string Identity;  // empty when the file does not say
};

// Writes the file; false when it cannot be written.
bool WriteLogFile(const std::filesystem::path& path, const TLogFile& log);
// Reads a file written by WriteLogFile; nullopt (with why) when it cannot be read or a line is bad.
std::optional<TLogFile> ReadLogFile(const std::filesystem::path& path, std::string& why);

}  // namespace panelsim
