#pragma once
// The History window on a service office's record file: a file of many attempts written as the
// programs write them (the record writer's own started, progress and closing lines), opened with
// `uze-upgrade --history --record FILE` on the bench's X display.
//
// From the launch, the bench watches for the window being mapped and for its part of the screen to
// show something (the first rows: the window reads the newest attempts before its first paint),
// then reads the window's title until it no longer says "reading" (every attempt read). Meanwhile
// it sends the window the window manager's ping (_NET_WM_PING, which a desktop sends to find a
// window that does not answer) every 10 ms and times each answer: the window answers only between
// its slices of reading, so the longest wait is how long the window was deaf to scrolling and
// clicks while it read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct THistoryOpenFigures {
  bool Measured = false;
  std::string Why;  // when not measured
  std::size_t Attempts = 0;
  uint64_t FileBytes = 0;
  std::vector<double> FirstRowsSeconds;  // launch -> the window on the screen with its first rows
  std::vector<double> WholeSeconds;      // launch -> every attempt read
  std::vector<double> PingSeconds;       // while reading: each wait for a ping's answer, every open
};

// Writes a record file of `attempts` attempts (most upgraded, some failed in the flash download,
// some that never ended, each with its progress lines) to path; its size.
uint64_t WriteHistoryFile(const std::filesystem::path& path, std::size_t attempts);

THistoryOpenFigures MeasureHistoryOpen(const std::string& program, std::size_t attempts, int launches);
