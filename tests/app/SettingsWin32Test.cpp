// The windows' settings on Windows: REG_DWORD values of a key under HKEY_CURRENT_USER. Run under
// Wine, in a key of the test's own, removed again.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/Settings.h"
#include "app/VerifySetting.h"
#include "upgrade/UpgradeSteps.h"

namespace {

// Checks the registry store in a key under HKEY_CURRENT_USER that carries the process id. Put and
// Stored call the registry directly, so what the store reads and writes is compared with the real
// values and not with its own view. The key is deleted before and after each test, and the
// read-back switch, which outlives the setting objects, is cleared afterwards. The user's real key
// is only named, not written.
class RegistrySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    m_key = std::string("Software\\Corvane\\UZE settings test ") + std::to_string(GetCurrentProcessId());
    // Clears what a killed run with the same process id may have left. A missing key only gives an
    // error code, which is ignored.
    RegDeleteTreeA(HKEY_CURRENT_USER, m_key.c_str());
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_CURRENT_USER, m_key.c_str());
    SetReadBackVerification(false);
  }

  // A value written as another program (or a hand in regedit) might.
  void Put(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    // Opens the key if it is there and creates it otherwise, so Put works both first and
    // repeatedly.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, m_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  std::optional<DWORD> Stored(const char* name) {
    DWORD value = 0, size = sizeof value;
    // The flag admits only REG_DWORD, so a value of another type gives nullopt, just as a missing
    // one does.
    if (RegGetValueA(HKEY_CURRENT_USER, m_key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    return value;
  }

  std::string m_key;
};

TEST_F(RegistrySettings, TheUsersKeyIsTheMakersAndTheProducts) {
  EXPECT_EQ(std::string(SettingsKey), "Software\\Corvane\\UZE Unit Firmware Upgrade");
  EXPECT_EQ(OpenUserSettings()->Place(), "HKEY_CURRENT_USER\\Software\\Corvane\\UZE Unit Firmware Upgrade");
}

TEST_F(RegistrySettings, AMissingOrForeignValueReadsAsNeverSet) {
  const auto store = OpenRegistrySettings(m_key);
  // Must come before the first Put, which creates the key.
  EXPECT_EQ(store->ReadFlag(VerifyAfterUpgradeSetting), std::nullopt) << "no key";
  const DWORD seven = 7, one = 1, zero = 0;
  const char text[] = "1";
  // Only the numbers 0 and 1 count as a flag: 7 is not taken for on, and the string "1" is not
  // converted.
  const struct {
    const char* Name;
    DWORD Type;
    const void* Data;
    DWORD Size;
    std::optional<bool> Value;
  } rows[] = {
      {"a string", REG_SZ, text, sizeof text, std::nullopt},
      {"another number", REG_DWORD, &seven, sizeof seven, std::nullopt},
      {"on", REG_DWORD, &one, sizeof one, true},
      {"off", REG_DWORD, &zero, sizeof zero, false},
  };
  for (const auto& row : rows) {
    Put(VerifyAfterUpgradeSetting, row.Type, row.Data, row.Size);
    EXPECT_EQ(store->ReadFlag(VerifyAfterUpgradeSetting), row.Value) << row.Name;
  }
}

TEST_F(RegistrySettings, VerifyAfterUpgradeIsStoredAsADwordBesideTheOtherValues) {
  const DWORD other = 42;
  Put("Other", REG_DWORD, &other, sizeof other);
  const auto store = OpenRegistrySettings(m_key);
  {
    TVerifySetting verify(*store, false);
    EXPECT_FALSE(verify.On());
    EXPECT_EQ(verify.Set(true), "");
    EXPECT_TRUE(ReadBackVerification());
  }
  // Read past the store, to show that true is kept as the number 1 and that the neighbouring value
  // is untouched.
  EXPECT_EQ(Stored(VerifyAfterUpgradeSetting), 1u);
  EXPECT_EQ(Stored("Other"), 42u);
  // Cleared so that only the stored 1 can turn the switch on again.
  SetReadBackVerification(false);
  TVerifySetting next(*store, false);  // the next start
  EXPECT_TRUE(next.On());
  EXPECT_TRUE(ReadBackVerification());
  EXPECT_EQ(next.Set(false), "");
  EXPECT_EQ(Stored(VerifyAfterUpgradeSetting), 0u);
  // --verify holds it on for one start and stores nothing.
  TVerifySetting forced(*store, true);
  EXPECT_TRUE(forced.On());
  EXPECT_EQ(forced.Set(false), "");
  EXPECT_TRUE(ReadBackVerification());
  // Still the 0 that next stored: forcing the setting on did not write a 1.
  EXPECT_EQ(Stored(VerifyAfterUpgradeSetting), 0u);
}

}  // namespace
