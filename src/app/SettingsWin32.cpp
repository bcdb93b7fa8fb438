// The user's settings on Windows: REG_DWORD values of the program's key under HKEY_CURRENT_USER.

#include <windows.h>

#include "app/Settings.h"

namespace {

// Turns a Win32 error code into the system's message. The trailing line ends and spaces are cut
// because callers put the text at the end of their own sentence. When FormatMessageA finds no
// message it returns 0, the string stays empty and the number is given instead, as in "error
// 1234".
std::string ErrorText(LONG error) {
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(error) : message;
}

class TRegistrySettings final : public TSettingsStore {
 public:
  explicit TRegistrySettings(std::string key) : m_key(std::move(key)) {}

  std::optional<bool> ReadFlag(const std::string& name) const override {
    DWORD value = 0;
    DWORD size = sizeof value;
    // RRF_RT_REG_DWORD makes the call fail on a value of another type, so a missing key, a missing
    // value and a wrong type all end here.
    if (RegGetValueA(HKEY_CURRENT_USER, m_key.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS)
      return std::nullopt;
    // A stored 2 is neither on nor off, so it yields nothing instead of counting as true.
    if (value > 1) return std::nullopt;
    return value == 1;
  }

  std::string WriteFlag(const std::string& name, bool value) override {
    HKEY key = nullptr;
    // Opens the key, or creates it when it does not exist yet, so the first write needs no
    // preparation.
    LONG result = RegCreateKeyExA(HKEY_CURRENT_USER, m_key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_SET_VALUE, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS) return "cannot open " + Place() + ": " + ErrorText(result);
    const DWORD data = value ? 1 : 0;
    result =
        RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    // Closed before the result is looked at, so that the failing path releases the handle too.
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return "cannot write " + name + " in " + Place() + ": " + ErrorText(result);
    return {};
  }

  std::string Place() const override { return "HKEY_CURRENT_USER\\" + m_key; }

 private:
  std::string m_key;
};

}  // namespace

std::unique_ptr<TSettingsStore> OpenRegistrySettings(const std::string& key) {
  return std::make_unique<TRegistrySettings>(key);
}

std::unique_ptr<TSettingsStore> OpenUserSettings() {
  return OpenRegistrySettings(SettingsKey);
}
