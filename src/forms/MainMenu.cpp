#include "forms/MainMenu.h"

#include <algorithm>
#include <cctype>

namespace Forms::MainMenu {

char AccessKey(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c != '&') continue;
    if (c[1] == '&') {
      ++c;  // "&&" is a plain '&'
      continue;
    }
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c[1])));
  }
  return 0;
}

std::string ShownText(const char* text) {
  std::string shown;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '&' && c[1] != '\0') ++c;
    shown += *c;
  }
  return shown;
}

const TEntry& EntryOf(EEntry entry) {
  return *std::find_if(std::begin(Entries), std::end(Entries),
                       [entry](const TEntry& e) { return e.Entry == entry; });
}

TEntryState EntryState(EEntry entry, const TMenuFacts& facts) {
  switch (entry) {
    case EEntry::VerifyAfterUpgrade:
      // --verify holds for the whole run of the program: shown on, not to be switched off.
      return {!facts.Running && !facts.VerifyForced, facts.VerifyOn || facts.VerifyForced};
    case EEntry::History:
      return {!facts.Running && facts.HistoryAvailable, false};
    case EEntry::OpenRecordsFolder:
    case EEntry::About:
      return {!facts.Running, false};
  }
  return {};
}

std::vector<std::string> PathLines(const std::string& path, std::size_t lineLength) {
  std::vector<std::string> lines;
  if (lineLength == 0) return {path};
  std::string line;
  std::string part;  // since the last separator
  const auto flushPart = [&] {
    if (line.size() + part.size() > lineLength && !line.empty()) {
      lines.push_back(line);
      line.clear();
    }
    while (part.size() > lineLength) {
      lines.push_back(part.substr(0, lineLength));
      part.erase(0, lineLength);
    }
    line += part;
    part.clear();
  };
  for (const char c : path) {
    part += c;
    if (c == '/' || c == '\\') flushPart();
  }
  flushPart();
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

std::string AboutText(const std::string& version, const std::string& build, const std::string& system,
                      const std::string& recordsPath) {
  std::string text = "UZE Unit Firmware Upgrade " + version + "\rBuild " + build + "\r" + system + "\r\r";
  if (recordsPath.empty()) return text + "No record file: the system names no folder for it";
  text += "Records of every attempt:";
  for (const std::string& line : PathLines(recordsPath, PathLineLength)) text += "\r" + line;
  return text;
}

std::string SettingNotSavedText(const std::string& why) {
  return "The setting holds until the program closes; it could not be kept for the next start:\r\r" + why;
}

std::string FolderNotOpenedText(const std::string& folder, const std::string& why) {
  std::string text = "The records folder could not be opened:";
  for (const std::string& line : PathLines(folder, PathLineLength)) text += "\r" + line;
  return text + "\r\r" + why;
}

}  // namespace Forms::MainMenu
