// The main window's menu as both toolkits show it: its entries and access keys, the state of each
// entry, and the "About" notice with the records' path in lines the message dialog can show.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "forms/MainMenu.h"

using namespace Forms::MainMenu;

// Collects the shown texts in table order and the access keys in a set, so one pass over Entries
// checks both.
TEST(MainMenu, EntriesInOrderEachWithAnAccessKeyOfItsOwn) {
  std::vector<std::string> shown;
  std::set<char> keys;
  for (const TEntry& entry : Entries) {
    shown.push_back(ShownText(entry.Text));
    const char key = AccessKey(entry.Text);
    // A zero means the text has no key. The uniqueness check below can't catch that by itself,
    // because the first zero would go into the set like any other key.
    EXPECT_NE(key, 0) << entry.Text;
    EXPECT_TRUE(keys.insert(key).second) << entry.Text << " takes a key another entry has";
  }
  // Comparing the whole vector makes a missing, added or moved entry fail, not just a changed
  // text.
  EXPECT_EQ(shown,
            (std::vector<std::string>{"Verify after upgrade", "History...", "Open records folder", "About"}));
  EXPECT_TRUE(EntryOf(EEntry::VerifyAfterUpgrade).CheckMark);
  for (EEntry other : {EEntry::History, EEntry::OpenRecordsFolder, EEntry::About})
    EXPECT_FALSE(EntryOf(other).CheckMark);
}

TEST(MainMenu, AccessKeyIsTheLetterAfterTheMarkAndAPairOfMarksIsAnAmpersand) {
  // Keys come back in lower case whatever the text uses. In "Save && &Quit" the pair shows as one
  // ampersand and is passed over as a mark, so the key is q. A mark with nothing after it gives no
  // key and stays in the shown text.
  const struct {
    const char* Text;
    char Key;
    const char* Shown;
  } rows[] = {
      {"&Verify", 'v', "Verify"},
      {"Open &Records", 'r', "Open Records"},
      {"Save && &Quit", 'q', "Save & Quit"},
      {"No key", 0, "No key"},
      {"A && B", 0, "A & B"},
      {"Trailing &", 0, "Trailing &"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(AccessKey(row.Text), row.Key) << row.Text;
    EXPECT_EQ(ShownText(row.Text), row.Shown) << row.Text;
  }
}

TEST(MainMenu, EntriesAreOffLimitsDuringARunAndVerifyFollowsTheSettingOrTheCommandLine) {
  // The first flag of a state says whether the entry can be chosen, the second whether it is
  // checked.
  const TEntryState off{false, false}, on{true, false};
  // The four facts are, in order: a run goes on, the saved setting, --verify was given, a History
  // window exists. Either the setting or --verify checks the Verify entry, but --verify also
  // disables it. A run disables all four entries and leaves the check mark as it was.
  const struct {
    const char* Name;
    TMenuFacts Facts;
    TEntryState Verify, History, Folder, About;
  } rows[] = {
      {"idle, verification off", {false, false, false, true}, {true, false}, on, on, on},
      {"idle, verification on", {false, true, false, true}, {true, true}, on, on, on},
      {"--verify: on, not to be switched off", {false, false, true, true}, {false, true}, on, on, on},
      {"no History window", {false, false, false, false}, {true, false}, off, on, on},
      {"a run goes on", {true, true, false, true}, {false, true}, off, off, off},
      {"a run with --verify", {true, false, true, true}, {false, true}, off, off, off},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(EntryState(EEntry::VerifyAfterUpgrade, row.Facts), row.Verify);
    EXPECT_EQ(EntryState(EEntry::History, row.Facts), row.History);
    EXPECT_EQ(EntryState(EEntry::OpenRecordsFolder, row.Facts), row.Folder);
    EXPECT_EQ(EntryState(EEntry::About, row.Facts), row.About);
  }
}

TEST(MainMenu, PathsAreBrokenAfterASeparatorIntoLinesTheDialogShows) {
  // Each line ends after the last separator that fits, or is cut at the limit if none does. With
  // limit 6, "/a/bbb" breaks after "/a/", the twelve b's are cut into two sixes, and "/c" is left.
  // In the Windows path the folder "uze-upgrade\" would end at character 46, over 44, so the break
  // comes before it.
  const struct {
    const char* Path;
    std::size_t Length;
    std::vector<std::string> Lines;
  } rows[] = {
      {"/home/tech/upgrades.jsonl", 44, {"/home/tech/upgrades.jsonl"}},
      {"/home/technician/.local/state/uze-upgrade/upgrades.jsonl",
       44,
       {"/home/technician/.local/state/uze-upgrade/", "upgrades.jsonl"}},
      {"C:\\users\\technician\\AppData\\Local\\uze-upgrade\\upgrades.jsonl",
       44,
       {"C:\\users\\technician\\AppData\\Local\\", "uze-upgrade\\upgrades.jsonl"}},
      {"/a/bbbbbbbbbbbb/c", 6, {"/a/", "bbbbbb", "bbbbbb", "/c"}},
      {"/aa/bb/cc/dd", 6, {"/aa/", "bb/cc/", "dd"}},
      {"", 44, {""}},
  };
  for (const auto& row : rows) {
    const auto lines = PathLines(row.Path, row.Length);
    EXPECT_EQ(lines, row.Lines) << row.Path;
    std::string joined;
    for (const auto& line : lines) {
      EXPECT_LE(line.size(), row.Length) << row.Path;
      joined += line;
    }
    // Joined lines must give the path back exactly: a break adds no character and drops none. An
    // empty path still yields one empty line.
    EXPECT_EQ(joined, row.Path);
  }
}

TEST(MainMenu, AboutNamesTheVersionTheBuildTheSystemAndTheRecords) {
  // Lines are separated by \r. The path has 56 characters, so it is split after its folder, 42
  // characters long.
  EXPECT_EQ(
      AboutText("2.12", "0123456789 of 2025-01-31", "Debian GNU/Linux 12, Qt 6.4.2",
                "/home/technician/.local/state/uze-upgrade/upgrades.jsonl"),
      "UZE Unit Firmware Upgrade 2.12\rBuild 0123456789 of 2025-01-31\rDebian GNU/Linux 12, Qt 6.4.2\r\r"
      "Records of every attempt:\r/home/technician/.local/state/uze-upgrade/\rupgrades.jsonl");
  // With an empty path, one sentence replaces both the heading and the path lines.
  EXPECT_EQ(
      AboutText("2.12", "b", "s", ""),
      "UZE Unit Firmware Upgrade 2.12\rBuild b\rs\r\rNo record file: the system names no folder for it");
}

TEST(MainMenu, WhatCouldNotBeDoneIsToldWithItsReason) {
  EXPECT_EQ(SettingNotSavedText("cannot replace /x: Permission denied"),
            "The setting holds until the program closes; it could not be kept for the next start:\r\r"
            "cannot replace /x: Permission denied");
  // The double \r leaves a blank line between what failed and the reason.
  EXPECT_EQ(
      FolderNotOpenedText("/home/technician/.local/state/uze-upgrade", "cannot start xdg-open: No such file"),
      "The records folder could not be opened:\r/home/technician/.local/state/uze-upgrade\r\r"
      "cannot start xdg-open: No such file");
}
