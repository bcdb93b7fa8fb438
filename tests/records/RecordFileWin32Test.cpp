// The record file on Windows, run under Wine: whole lines appended under LockFileEx by writers that
// race, an unfinished line ended first, a held lock given up after the time allowed, and the
// default place in %LOCALAPPDATA%.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "RecordFiles.h"
#include "records/RecordFile.h"

#include <windows.h>

namespace fs = std::filesystem;

namespace {

// A line of writer w, number n, long enough that two writes at once would interleave.
std::string LineOf(int writer, int number) {
  const std::string head =
      "{\"writer\":" + std::to_string(writer) + ",\"n\":" + std::to_string(number) + ",\"pad\":\"";
  return head +
         std::string(static_cast<std::size_t>(20000 + 997 * number % 9000), static_cast<char>('a' + writer)) +
         "\"}";
}

}  // namespace

TEST(RecordFileWin32, WritersThatRaceNeverInterleaveAndLoseNoLine) {
  TRecordDir dir;
  const fs::path file = dir.Path() / "deep" / "folder" / "upgrades.jsonl";
  constexpr int Writers = 4;
  constexpr int Each = 25;
  std::vector<std::thread> threads;
  std::vector<std::string> problems(Writers);
  for (int w = 0; w < Writers; ++w) {
    threads.emplace_back([&, w] {
      for (int n = 0; n < Each; ++n) {
        const std::string problem = AppendRecordLine(file.string(), LineOf(w, n), 10.0);
        if (!problem.empty()) problems[static_cast<std::size_t>(w)] = problem;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& problem : problems) EXPECT_EQ(problem, "");

  const std::vector<std::string> lines = FileLines(file);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(Writers * Each));
  std::vector<int> next(Writers, 0);
  for (const std::string& line : lines) {
    const int writer = line[10] - '0';
    ASSERT_GE(writer, 0);
    ASSERT_LT(writer, Writers);
    // Each writer's lines whole and in its own order.
    EXPECT_EQ(line, LineOf(writer, next[static_cast<std::size_t>(writer)]++));
  }
  EXPECT_EQ(next, std::vector<int>(Writers, Each));
}

TEST(RecordFileWin32, ALineLeftUnfinishedByACrashIsEndedFirst) {
  TRecordDir dir;
  const fs::path file = dir.RecordFile();
  std::ofstream(file, std::ios::binary) << "{\"half\":";
  EXPECT_EQ(AppendRecordLine(file.string(), "{\"whole\":1}"), "");
  EXPECT_EQ(AppendRecordLine(file.string(), "{\"whole\":2}"), "");
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\"half\":\n{\"whole\":1}\n{\"whole\":2}\n");  // line feeds only, no carriage returns
}

TEST(RecordFileWin32, AHeldLockIsGivenUpAfterTheTimeAllowedAndTheFileUntouched) {
  TRecordDir dir;
  const fs::path file = dir.Path() / "locked.jsonl";
  ASSERT_EQ(AppendRecordLine(file.string(), "{\"first\":1}"), "");
  const auto size = fs::file_size(file);

  // Another program of the tool in the middle of its append: it holds the lock byte.
  const HANDLE holder = CreateFileW(file.wstring().c_str(), FILE_READ_DATA | FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(RecordLockOffset & 0xFFFFFFFFU);
  at.OffsetHigh = static_cast<DWORD>(RecordLockOffset >> 32);
  ASSERT_TRUE(LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));

  const auto start = std::chrono::steady_clock::now();
  const std::string problem = AppendRecordLine(file.string(), "{}", 0.2);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(problem.find("cannot lock"), std::string::npos) << problem;
  EXPECT_GE(waited, 0.15);
  EXPECT_LT(waited, 1.5);
  EXPECT_EQ(fs::file_size(file), size);

  // The lock covers no record: the file stays readable while it is held.
  EXPECT_EQ(FileLines(file), std::vector<std::string>{"{\"first\":1}"});

  // Let go: the next append goes through.
  ASSERT_TRUE(UnlockFileEx(holder, 0, 1, 0, &at));
  EXPECT_EQ(AppendRecordLine(file.string(), "{\"second\":2}"), "");
  CloseHandle(holder);
  EXPECT_EQ(FileLines(file), (std::vector<std::string>{"{\"first\":1}", "{\"second\":2}"}));
}

TEST(RecordFileWin32, UnwritablePlacesAreReportedNotThrown) {
  TRecordDir dir;
  std::ofstream(dir.Path() / "plain") << "x";
  EXPECT_NE(AppendRecordLine((dir.Path() / "plain" / "sub" / "upgrades.jsonl").string(), "{}"), "");
  EXPECT_NE(AppendRecordLine("", "{}"), "");
  // A folder where the file should be.
  fs::create_directories(dir.Path() / "folder.jsonl");
  EXPECT_NE(AppendRecordLine((dir.Path() / "folder.jsonl").string(), "{}").find("cannot open"),
            std::string::npos);
}

TEST(RecordFileWin32, DefaultPathIsInLocalAppData) {
  const char* old = std::getenv("LOCALAPPDATA");
  const std::string saved = old != nullptr ? old : "";
  _putenv_s("LOCALAPPDATA", "C:\\Users\\tech\\AppData\\Local");
  EXPECT_EQ(DefaultRecordPath(), "C:\\Users\\tech\\AppData\\Local\\uze-upgrade\\upgrades.jsonl");
  _putenv_s("LOCALAPPDATA", "relative\\is\\ignored");
  EXPECT_EQ(DefaultRecordPath(), "");
  _putenv_s("LOCALAPPDATA", "");
  EXPECT_EQ(DefaultRecordPath(), "");
  EXPECT_NE(AppendRecordLine(DefaultRecordPath(), "{}").find("LOCALAPPDATA"), std::string::npos);
  _putenv_s("LOCALAPPDATA", saved.c_str());
}
