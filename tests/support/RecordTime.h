#pragma once
// The time stamps of the upgrade records ("2026-12-15T11:51:37.766Z", UTC), read back by tests.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

inline std::chrono::system_clock::time_point ParseRecordTime(const std::string& text) {
  tm parts{};
  int millis = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis) != 7) {
    throw std::runtime_error("not a record time: " + text);
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(timegm(&parts)) + std::chrono::milliseconds(millis);
}
