#pragma once
// The user's settings of the windowed program, kept from one start to the next: named on/off
// values. On Linux a small file in the user's configuration folder (SettingsPosix.cpp), on
// Windows the registry under HKEY_CURRENT_USER (SettingsWin32.cpp). What is missing or cannot be
// read counts as never set: the caller's default applies, and the program starts all the same.

#include <memory>
#include <optional>
#include <string>

// "Verify after upgrade" in the windows' menu.
inline constexpr char VerifyAfterUpgradeSetting[] = "VerifyAfterUpgrade";

class TSettingsStore {
 public:
  virtual ~TSettingsStore() = default;
  // The stored value; nothing when it was never stored, or the store or the value cannot be read.
  virtual std::optional<bool> ReadFlag(const std::string& name) const = 0;
  // Stores the value, leaving the others as they are; "" once stored, else why it was not.
  virtual std::string WriteFlag(const std::string& name, bool value) = 0;
  // Where the settings are kept, for the technician.
  virtual std::string Place() const = 0;
};

// The current user's settings, in the place this system keeps them.
std::unique_ptr<TSettingsStore> OpenUserSettings();

#ifdef _WIN32
// The key under HKEY_CURRENT_USER: Software\<maker>\<product>.
inline constexpr char SettingsKey[] = "Software\\Corvane\\UZE Unit Firmware Upgrade";
// The settings as REG_DWORD values (0 off, 1 on) of the key under HKEY_CURRENT_USER; a value of
// another type or number counts as never set.
std::unique_ptr<TSettingsStore> OpenRegistrySettings(const std::string& key);
#else
// The folder under the configuration folder, and the file in it.
inline constexpr char SettingsFolderName[] = "uze-upgrade";
inline constexpr char SettingsFileName[] = "settings.conf";
// $XDG_CONFIG_HOME/uze-upgrade/settings.conf, or ~/.config/uze-upgrade/settings.conf when
// XDG_CONFIG_HOME is unset, empty or not an absolute path (the XDG rule); "" when there is no home
// either. Arguments are the variables' values, nullptr when unset.
std::string SettingsFilePath(const char* xdgConfigHome, const char* home);
// The settings as lines "Name=true" or "Name=false" of the file at path. Lines that are no setting
// (comments, other programs' versions' names) are kept as they are when a value is written; a
// setting given twice counts by its last line. A write replaces the whole file at once: a new file
// beside it, synced, renamed over it, so that a reader or a crash sees the old file or the new one,
// never part of one.
std::unique_ptr<TSettingsStore> OpenSettingsFile(const std::string& path);
#endif
