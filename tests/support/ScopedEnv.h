#pragma once
// An environment variable set (or removed) for a scope, and put back as it was at its end: how the
// tests point UZE_PORT_DIR (and the like) somewhere of their own without leaking it into the next
// test.

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
// The C runtime on Windows sets and removes variables with _putenv_s (an empty value removes).
inline int setenv(const char* name, const char* value, int) {
  return _putenv_s(name, value);
}
inline int unsetenv(const char* name) {
  return _putenv_s(name, "");
}
#endif

// Sets (or with nullopt unsets) an environment variable for the lifetime of the object.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~TScopedEnv() {
    if (m_old) {
      setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
      unsetenv(m_name.c_str());
    }
  }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};
