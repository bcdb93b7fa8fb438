#pragma once
// The main window's menu, for both toolkits: the options that the window's own layout has no room
// for. The same four entries are the main window's context menu (both views) and, on Windows, the
// lower part of its system menu (Alt+Space), below a separator. Standard library only.

#include <cstddef>
#include <string>
#include <vector>

namespace Forms::MainMenu {

enum class EEntry { VerifyAfterUpgrade, History, OpenRecordsFolder, About };

struct TEntry {
  EEntry Entry;
  const char* Text;  // '&' before the access key, as both toolkits mark it
  bool CheckMark;    // shows a check mark when on
};

// In menu order.
inline constexpr TEntry Entries[] = {
    {EEntry::VerifyAfterUpgrade, "&Verify after upgrade", true},
    {EEntry::History, "&History...", false},
    {EEntry::OpenRecordsFolder, "&Open records folder", false},
    {EEntry::About, "A&bout", false},
};
inline constexpr std::size_t EntryCount = std::size(Entries);

// The entry's access key, lower case ('v'); 0 when it has none.
char AccessKey(const char* text);
// The text as shown, without the access key's mark ("Verify after upgrade").
std::string ShownText(const char* text);
const TEntry& EntryOf(EEntry entry);

// What decides an entry's state.
struct TMenuFacts {
  bool Running = false;           // a run goes on: every entry is off limits
  bool VerifyOn = false;          // read-back verification for the runs to come
  bool VerifyForced = false;      // --verify on the command line: on for this run of the program
  bool HistoryAvailable = false;  // the program has a History window to open
};
struct TEntryState {
  bool Enabled = false;
  bool Checked = false;
  bool operator==(const TEntryState&) const = default;
};
TEntryState EntryState(EEntry entry, const TMenuFacts& facts);

// --- "About": a notice in the message dialog (carriage returns end lines, as in every notice).
inline constexpr char AboutCaption[] = "About";
inline constexpr int AboutHeight = 250;
// The longest line of a path in the notice: a longer path is broken after a folder separator, as
// the dialog wraps only at spaces.
inline constexpr std::size_t PathLineLength = 44;
// version "2.12"; build: which build ("0123abcd45, 2025-01-31"); system: what it runs on ("Linux,
// Qt 6.4.2"); recordsPath: the user's record file ("" when there is none).
std::string AboutText(const std::string& version, const std::string& build, const std::string& system,
                      const std::string& recordsPath);
// path in lines of at most lineLength characters, each broken after a '/' or '\'; a part without
// a separator that is longer still is broken at lineLength.
std::vector<std::string> PathLines(const std::string& path, std::size_t lineLength);

// --- What the technician is told when an entry could not do its work.
inline constexpr char SettingNotSavedCaption[] = "Settings";
inline constexpr int SettingNotSavedHeight = 180;
// why: the store's reason.
std::string SettingNotSavedText(const std::string& why);
inline constexpr char FolderNotOpenedCaption[] = "Records";
inline constexpr int FolderNotOpenedHeight = 180;
std::string FolderNotOpenedText(const std::string& folder, const std::string& why);

}  // namespace Forms::MainMenu
