// The windows' settings on POSIX: where the file is (the XDG rules), what a missing or damaged file
// reads as, how a write keeps the rest of the file and replaces it at once; "Verify after upgrade"
// over it, with the command line's --verify; and the records folder shown through xdg-open,
// started without a shell.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScopedEnv.h"
#include "app/OpenFolder.h"
#include "app/Settings.h"
#include "app/VerifySetting.h"
#include "upgrade/UpgradeSteps.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the settings store, the verify switch over it and the folder opener against real files in a
// fresh folder under /tmp. A fixture test puts a file in place as bytes, lets the store read or
// change it, then compares the whole text and the folder's listing, so lost lines and leftovers
// show up. The read-back switch outlives the TVerifySetting objects that set it, so it is cleared
// in teardown and wherever a block imitates a new start. The folder tests extend the same fixture
// with a shell script named xdg-open that is found through PATH.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole file. A stream makes no folders and a failed open is not reported here, so
// the parent folder must exist before the call.
void WriteAll(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Directory order is unspecified, so the names are sorted to make the list comparable. Comparing
// it with the one expected name shows whether a write left a temporary file behind.
std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Only m_dir exists when a test begins. The uze-upgrade folder in m_path is not made, so a test
// starts with no settings file unless it writes one.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/uze-settings-XXXXXX";
    // mkdtemp writes the chosen name over the X's, which is why pattern is a writable array and
    // not a pointer to a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_path = m_dir / "uze-upgrade" / "settings.conf";
  }
  void TearDown() override {
    SetReadBackVerification(false);
    fs::remove_all(m_dir);
  }

  fs::path m_dir;
  fs::path m_path;
};

// An absolute XDG_CONFIG_HOME wins, even with no home. Null, empty and relative values all fall
// back to .config under the home, so "cfg/relative" with /home/tech gives
// /home/tech/.config/uze-upgrade/settings.conf. With no usable home either, the path is empty.
TEST(SettingsPath, FollowsTheXdgRules) {
  const struct {
    const char* ConfigHome;
    const char* Home;
    std::string Path;
  } rows[] = {
      {"/srv/cfg", "/home/tech", "/srv/cfg/uze-upgrade/settings.conf"},
      {nullptr, "/home/tech", "/home/tech/.config/uze-upgrade/settings.conf"},
      {"", "/home/tech", "/home/tech/.config/uze-upgrade/settings.conf"},
      {"cfg/relative", "/home/tech",
       "/home/tech/.config/uze-upgrade/settings.conf"},  // not absolute: ignored
      {"/srv/cfg", nullptr, "/srv/cfg/uze-upgrade/settings.conf"},
      {nullptr, nullptr, ""},
      {"relative", "", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SettingsFilePath(row.ConfigHome, row.Home), row.Path)
        << (row.ConfigHome ? row.ConfigHome : "(unset)") << ", " << (row.Home ? row.Home : "(unset)");
  }
}

TEST_F(Settings, TheUsersFileIsTheOneXdgConfigHomeNames) {
  const TScopedEnv config("XDG_CONFIG_HOME", m_dir.string());
  auto store = OpenUserSettings();
  EXPECT_EQ(store->Place(), m_path.string());
  // Neither the file nor its folder exists yet, so this write has to make both. A file made this
  // way starts with the heading line.
  EXPECT_EQ(store->WriteFlag(VerifyAfterUpgradeSetting, true), "");
  EXPECT_EQ(ReadAll(m_path),
            "# The UZE Unit Firmware Upgrade windows' settings, kept per user.\n"
            "VerifyAfterUpgrade=true\n");
}

TEST_F(Settings, AMissingOrDamagedFileOrValueReadsAsNeverSet) {
  // Only "true" and "false" count as values, with spaces and a carriage return around them
  // ignored. The last line with the name decides even when it is damaged: "true" followed by "tru"
  // reads as never set and does not fall back to the earlier line. The binary row passes its
  // length, 10, because the text holds a zero byte that would otherwise end it.
  const struct {
    const char* Name;
    std::optional<std::string> Text;  // nullopt: no file
    std::optional<bool> Value;
  } rows[] = {
      {"no file", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"binary",
       std::string("\x7f"
                   "ELF\0\x01\xff\xfe=\n",
                   10),
       std::nullopt},
      {"other value", "VerifyAfterUpgrade=yes\n", std::nullopt},
      {"no equals sign", "VerifyAfterUpgrade\n", std::nullopt},
      {"commented out", "# VerifyAfterUpgrade=true\n", std::nullopt},
      {"another name", "VerifyAfterUpgrades=true\n", std::nullopt},
      {"on", "VerifyAfterUpgrade=true\n", true},
      {"off", "VerifyAfterUpgrade=false", false},
      {"spaces and CRLF", "  VerifyAfterUpgrade = true \r\n", true},
      {"the last of two", "VerifyAfterUpgrade=false\nVerifyAfterUpgrade=true\n", true},
      {"the last of two damaged", "VerifyAfterUpgrade=true\nVerifyAfterUpgrade=tru\n", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // Each row starts without the folder, so no row can read what the row before it wrote.
    fs::remove_all(m_path.parent_path());
    if (row.Text) {
      fs::create_directories(m_path.parent_path());
      WriteAll(m_path, *row.Text);
    }
    const auto store = OpenSettingsFile(m_path.string());
    EXPECT_EQ(store->ReadFlag(VerifyAfterUpgradeSetting), row.Value);
    // What the windows make of it: off unless stored on.
    const TVerifySetting verify(*store, false);
    EXPECT_EQ(verify.On(), row.Value.value_or(false));
    // Constructing the setting applies it in both directions. The "on" row leaves the switch true,
    // and the "off" row after it passes only because its constructor turns the switch off again.
    EXPECT_EQ(ReadBackVerification(), row.Value.value_or(false));
  }
  // A folder where the file should be.
  fs::remove_all(m_path.parent_path());
  fs::create_directories(m_path);
  EXPECT_EQ(OpenSettingsFile(m_path.string())->ReadFlag(VerifyAfterUpgradeSetting), std::nullopt);
  EXPECT_NE(OpenSettingsFile(m_path.string())->WriteFlag(VerifyAfterUpgradeSetting, true), "");
  // No file at all: no home.
  EXPECT_EQ(OpenSettingsFile("")->ReadFlag(VerifyAfterUpgradeSetting), std::nullopt);
  // The empty path is what SettingsFilePath returns without a home. Reading then counts as never
  // set, while writing returns an error text.
  EXPECT_NE(OpenSettingsFile("")->WriteFlag(VerifyAfterUpgradeSetting, true), "");
}

TEST_F(Settings, AWriteSetsItsOwnLineAndKeepsEveryOther) {
  fs::create_directories(m_path.parent_path());
  WriteAll(m_path,
           "# my notes\n"
           "VerifyAfterUpgrade=false\n"
           "WindowPlace=12,40\n"
           "VerifyAfterUpgrade=false\n"
           "last line without its end");
  const auto store = OpenSettingsFile(m_path.string());
  // The first of the two matching lines is changed in place and the second is dropped, so one line
  // with the name remains. The comment, the unknown setting and the unfinished last line stay as
  // they were.
  ASSERT_EQ(store->WriteFlag(VerifyAfterUpgradeSetting, true), "");
  EXPECT_EQ(ReadAll(m_path),
            "# my notes\n"
            "VerifyAfterUpgrade=true\n"
            "WindowPlace=12,40\n"
            "last line without its end");
  // A name not yet in the file goes at the end. The last line must first get its missing newline,
  // or the two would run together as "last line without its endAnother=false".
  ASSERT_EQ(store->WriteFlag("Another", false), "");
  EXPECT_EQ(ReadAll(m_path),
            "# my notes\n"
            "VerifyAfterUpgrade=true\n"
            "WindowPlace=12,40\n"
            "last line without its end\n"
            "Another=false\n");
  EXPECT_EQ(store->ReadFlag(VerifyAfterUpgradeSetting), true);
  EXPECT_EQ(store->ReadFlag("Another"), false);
  EXPECT_EQ(FilesIn(m_path.parent_path()), std::vector<std::string>{"settings.conf"});
}

TEST_F(Settings, AWriteReplacesTheFileAtOnceOrLeavesItAsItWas) {
  fs::create_directories(m_path.parent_path());
  const std::string before = "# kept\nVerifyAfterUpgrade=false\n";
  WriteAll(m_path, before);
  // Mode 0640 is neither the 0600 of a mkstemp file nor the 0644 usual under umask 022, so finding
  // it again after the write shows that the mode was carried over.
  fs::permissions(m_path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  struct stat old {};
  ASSERT_EQ(stat(m_path.c_str(), &old), 0);
  // A reader that has the file open while it is written.
  std::ifstream reader(m_path, std::ios::binary);
  ASSERT_TRUE(reader);

  const auto store = OpenSettingsFile(m_path.string());
  ASSERT_EQ(store->WriteFlag(VerifyAfterUpgradeSetting, true), "");
  // A new file took the old one's name: the reader reads the old file whole, the name the new one.
  std::stringstream seen;
  // Read only after the write, through the descriptor opened before it. Truncating and rewriting
  // the same file would show up here as the new text.
  seen << reader.rdbuf();
  EXPECT_EQ(seen.str(), before);
  EXPECT_EQ(ReadAll(m_path), "# kept\nVerifyAfterUpgrade=true\n");
  struct stat now {};
  ASSERT_EQ(stat(m_path.c_str(), &now), 0);
  // The open reader keeps the old inode in use, so its number cannot have been given to the new
  // file.
  EXPECT_NE(now.st_ino, old.st_ino);
  EXPECT_EQ(now.st_mode & 07777, old.st_mode & 07777) << "the file keeps its permissions";
  EXPECT_EQ(FilesIn(m_path.parent_path()), std::vector<std::string>{"settings.conf"});

  // A write that fails part-way (the file size limit, which holds for root too) leaves the file as
  // it was and no part of the new one beside it.
  const std::string padding(200, 'x');
  // The file is 227 bytes long, well over the 64-byte limit set below, so writing its replacement
  // fails after a part has been written.
  WriteAll(m_path, "# " + padding + "\nVerifyAfterUpgrade=true\n");
  const std::string whole = ReadAll(m_path);
  // By default this signal kills the process when a write passes the limit. Ignored, it lets the
  // write fail with EFBIG, which the store can report.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{}, was{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  limit = was;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be restored without
  // privileges.
  limit.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The limit holds for the whole process, including the test's own output to a file, so the
  // result is kept here and checked once the limit is lifted.
  const std::string failure = store->WriteFlag(VerifyAfterUpgradeSetting, false);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_NE(failure.find("cannot write"), std::string::npos) << failure;
  EXPECT_EQ(ReadAll(m_path), whole);
  EXPECT_EQ(store->ReadFlag(VerifyAfterUpgradeSetting), true);
  EXPECT_EQ(FilesIn(m_path.parent_path()), std::vector<std::string>{"settings.conf"});
}

TEST_F(Settings, ALinkedFileStaysALinkAndItsTargetIsWritten) {
  const fs::path target = m_dir / "dotfiles" / "uze.conf";
  fs::create_directories(target.parent_path());
  fs::create_directories(m_path.parent_path());
  WriteAll(target, "VerifyAfterUpgrade=false\n");
  fs::create_symlink(target, m_path);
  // Renaming a new file onto m_path would replace the link itself, so the store has to write where
  // the link leads.
  ASSERT_EQ(OpenSettingsFile(m_path.string())->WriteFlag(VerifyAfterUpgradeSetting, true), "");
  EXPECT_TRUE(fs::is_symlink(m_path));
  EXPECT_EQ(ReadAll(target), "VerifyAfterUpgrade=true\n");
}

TEST_F(Settings, VerifyAfterUpgradeIsStoredAndAppliedUnlessTheCommandLineHoldsItOn) {
  const auto store = OpenSettingsFile(m_path.string());
  {
    TVerifySetting verify(*store, false);
    EXPECT_FALSE(verify.On());
    EXPECT_FALSE(verify.Forced());
    EXPECT_EQ(verify.Set(true), "");
    EXPECT_TRUE(verify.On());
    EXPECT_TRUE(ReadBackVerification());
  }
  {
    // The next start finds it on.
    SetReadBackVerification(false);
    // The switch was cleared just above, so only the stored value can turn it on here.
    TVerifySetting verify(*store, false);
    EXPECT_TRUE(verify.On());
    EXPECT_TRUE(ReadBackVerification());
    EXPECT_EQ(verify.Set(false), "");
    EXPECT_FALSE(ReadBackVerification());
    EXPECT_EQ(store->ReadFlag(VerifyAfterUpgradeSetting), false);
  }
  {
    // --verify: on for this run of the program, whatever is stored, which stays as it is.
    TVerifySetting verify(*store, true);
    EXPECT_TRUE(verify.On());
    EXPECT_TRUE(verify.Forced());
    EXPECT_TRUE(ReadBackVerification());
    // While forced, turning it off reports no error but changes nothing: the switch stays on, and
    // the store keeps the false from the block before.
    EXPECT_EQ(verify.Set(false), "");
    EXPECT_TRUE(verify.On());
    EXPECT_TRUE(ReadBackVerification());
    EXPECT_EQ(store->ReadFlag(VerifyAfterUpgradeSetting), false);
  }
  {
    // A store that cannot be written: the choice holds for this run all the same, and says why.
    WriteAll(m_dir / "file", "");
    // A plain file stands where the folder should be, so the folder cannot be made, not even by
    // root, whom permission bits would not stop.
    const auto blocked = OpenSettingsFile((m_dir / "file" / "settings.conf").string());
    TVerifySetting verify(*blocked, false);
    const std::string failure = verify.Set(true);
    EXPECT_NE(failure.find("cannot create " + (m_dir / "file").string()), std::string::npos) << failure;
    EXPECT_TRUE(verify.On());
    EXPECT_TRUE(ReadBackVerification());
  }
}

// xdg-open stand-in: writes what it was given, its session and its standard input into a file.
class OpenFolderTest : public Settings {
 protected:
  void SetUp() override {
    Settings::SetUp();
    fs::create_directories(m_dir / "bin");
    m_said = m_dir / "said.txt";
    // The arguments are printed first, because "set --" then replaces them with the fields of
    // /proc/PID/stat. With everything up to ") " cut off, the fourth field is the session id,
    // which equals the script's own process id when it leads a session. The text goes to said.tmp
    // and is then renamed, so said.txt never appears half written.
    WriteAll(m_dir / "bin" / "xdg-open",
             "#!/bin/sh\n"
             "{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done\n"
             "  set -- $(cat /proc/$$/stat | sed 's/^.*) //'); echo \"own session $([ \"$4\" = $$ ] && echo "
             "yes)\"\n"
             "  echo \"input $(readlink /proc/$$/fd/0)\"; } > '" +
                 (m_dir / "said.tmp").string() + "'\nmv '" + (m_dir / "said.tmp").string() + "' '" +
                 m_said.string() + "'\n");
    fs::permissions(m_dir / "bin" / "xdg-open", fs::perms::owner_all);
  }

  // Polls for up to 5 seconds (500 times 10 ms), since the script may still be running when
  // OpenFolder returns. If the file never comes, the result is empty and the comparison fails.
  std::string Said() {
    for (int i = 0; i < 500 && !fs::exists(m_said); ++i) std::this_thread::sleep_for(10ms);
    return ReadAll(m_said);
  }

  fs::path m_said;
};

TEST_F(OpenFolderTest, StartsXdgOpenWithTheFolderAsItsOneArgumentAndNoShell) {
  const TScopedEnv path("PATH", (m_dir / "bin").string() + ":/usr/bin:/bin");
  // A shell would split or expand this name, while a direct start passes it on unchanged as one
  // argument. The slash after $HOME makes it two folders deep, so the parent has to be made too.
  const std::string folder = (m_dir / "records 1; touch $HOME/x `id` 'q' \"z\"").string();
  ASSERT_EQ(OpenFolder(folder), "");
  EXPECT_EQ(Said(), "1\n[" + folder + "]\nown session yes\ninput /dev/null\n");
  EXPECT_TRUE(fs::is_directory(folder)) << "made before it is shown";
}

TEST_F(OpenFolderTest, SaysWhyWhenItCannotBeShown) {
  {
    const TScopedEnv path("PATH", (m_dir / "nothing").string());
    EXPECT_EQ(OpenFolder((m_dir / "records").string()), "cannot start xdg-open: No such file or directory");
  }
  const TScopedEnv path("PATH", (m_dir / "bin").string());
  EXPECT_EQ(OpenFolder("relative/records"), "not an absolute path: relative/records");
  WriteAll(m_dir / "file", "");
  EXPECT_NE(OpenFolder((m_dir / "file" / "records").string()).find("cannot create"), std::string::npos);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(m_said)) << "xdg-open was started";
}

TEST_F(Settings, TheRecordsFolderIsTheRecordFilesFolder) {
  const TScopedEnv state("XDG_STATE_HOME", (m_dir / "state").string());
  EXPECT_EQ(RecordsFolder(), (m_dir / "state" / "uze-upgrade").string());
  const TScopedEnv noState("XDG_STATE_HOME", std::nullopt);
  const TScopedEnv noHome("HOME", std::nullopt);
  EXPECT_EQ(RecordsFolder(), "");
}

}  // namespace
