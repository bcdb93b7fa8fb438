#pragma once
// Small helpers shared by the serial tests.

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

// How late a thread that a wait releases may get to run on a busy test machine (two cores shared
// with parallel builds). Upper bounds of timing tests add it; lower bounds never do.
inline constexpr double SchedulingSlack = 0.25;

#ifdef _WIN32
// The C runtime on Windows sets and removes variables with _putenv_s (an empty value removes).
inline int setenv(const char* name, const char* value, int) {
  return _putenv_s(name, value);
}
inline int unsetenv(const char* name) {
  return _putenv_s(name, "");
}
#endif

// CPU time that the calling thread has used, in seconds: a wait that blocks in the kernel uses
// almost none of it, a wait that spins uses all of it.
inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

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
