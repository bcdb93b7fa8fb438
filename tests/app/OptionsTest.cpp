// The program's command line: the actions, the trace file from the option or the environment, --verify,
// Qt's own options passed on to the windows, and mistakes refused with a reason.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Options.h"

namespace {

struct TOptionsCase {
  const char* Name;
  std::vector<std::string> Arguments;  // after the program name
  const char* TraceEnvironment;
  EProgramAction Action;
  std::string TracePath;
  std::vector<std::string> Remaining;  // after the program name
  std::string Error;
  bool Verify = false;
  std::vector<std::string> RecordFiles = {};
};

[[maybe_unused]] void PrintTo(const TOptionsCase& c, std::ostream* out) {
  *out << c.Name;
}

const TOptionsCase OptionsCases[] = {
    {"Nothing", {}, nullptr, EProgramAction::Windows, "", {}, ""},
    {"ListPorts", {"--list-ports"}, nullptr, EProgramAction::ListPorts, "", {}, ""},
    {"Help", {"--help"}, nullptr, EProgramAction::Help, "", {}, ""},
    {"ShortHelp", {"-h"}, nullptr, EProgramAction::Help, "", {}, ""},
    {"HelpWinsOverTheRest",
     {"--list-ports", "--version", "--help"},
     nullptr,
     EProgramAction::Help,
     "",
     {},
     ""},
    {"VersionWinsOverTheListing",
     {"--list-ports", "--version"},
     nullptr,
     EProgramAction::Version,
     "",
     {},
     ""},
    {"TraceOption", {"--trace", "/tmp/t.txt"}, nullptr, EProgramAction::Windows, "/tmp/t.txt", {}, ""},
    {"TraceOptionWithEquals", {"--trace=/tmp/t.txt"}, nullptr, EProgramAction::Windows, "/tmp/t.txt", {}, ""},
    {"TraceFromTheEnvironment", {}, "/tmp/env.txt", EProgramAction::Windows, "/tmp/env.txt", {}, ""},
    {"TheOptionWinsOverTheEnvironment",
     {"--trace", "/tmp/t.txt"},
     "/tmp/env.txt",
     EProgramAction::Windows,
     "/tmp/t.txt",
     {},
     ""},
    {"EmptyEnvironmentIsNoTrace", {}, "", EProgramAction::Windows, "", {}, ""},
    {"VerifyWithTheWindows",
     {"--verify", "--trace", "t"},
     nullptr,
     EProgramAction::Windows,
     "t",
     {},
     "",
     true},
    {"QtOptionsGoToTheWindows",
     {"-platform", "offscreen", "--style=fusion", "-reverse", "--trace", "t"},
     nullptr,
     EProgramAction::Windows,
     "t",
     {"-platform", "offscreen", "--style=fusion", "-reverse"},
     ""},
    {"HistoryWindowOfTheUsersRecordFile", {"--history"}, nullptr, EProgramAction::History, "", {}, ""},
    {"HistoryWindowOfSeveralFilesAndFolders",
     {"--record", "a.jsonl", "--history", "--record=office", "-platform", "offscreen"},
     nullptr,
     EProgramAction::History,
     "",
     {"-platform", "offscreen"},
     "",
     false,
     {"a.jsonl", "office"}},
    {"HelpWinsOverTheHistory", {"--history", "--help"}, nullptr, EProgramAction::Help, "", {}, ""},
    {"RecordWithoutTheHistory",
     {"--record", "a.jsonl"},
     nullptr,
     EProgramAction::Error,
     "",
     {},
     "--record is read with --history only"},
    {"RecordWithoutAFile",
     {"--history", "--record"},
     nullptr,
     EProgramAction::Error,
     "",
     {},
     "--record needs a file or folder"},
    {"TraceWithoutAFile", {"--trace"}, nullptr, EProgramAction::Error, "", {}, "--trace needs a file name"},
    {"TraceWithAnEmptyFile",
     {"--trace="},
     nullptr,
     EProgramAction::Error,
     "",
     {},
     "--trace needs a file name"},
    {"UnknownOption", {"--list-port"}, nullptr, EProgramAction::Error, "", {}, "unknown option --list-port"},
    {"APortNumberIsNoArgument",
     {"3"},
     nullptr,
     EProgramAction::Error,
     "",
     {},
     "unexpected argument 3 (the COM number is typed into the window)"},
};

class ProgramOptions : public ::testing::TestWithParam<TOptionsCase> {};

TEST_P(ProgramOptions, AreReadAsTheUserMeantThem) {
  const TOptionsCase& c = GetParam();
  std::vector<std::string> arguments = {"uze-upgrade"};
  arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
  const TProgramOptions options = ParseProgramOptions(arguments, c.TraceEnvironment);
  EXPECT_EQ(options.Action, c.Action);
  EXPECT_EQ(options.Error, c.Error);
  if (c.Action == EProgramAction::Error) return;
  EXPECT_EQ(options.TracePath, c.TracePath);
  EXPECT_EQ(options.Verify, c.Verify);
  EXPECT_EQ(options.RecordFiles, c.RecordFiles);
  std::vector<std::string> remaining = {"uze-upgrade"};
  remaining.insert(remaining.end(), c.Remaining.begin(), c.Remaining.end());
  EXPECT_EQ(options.Remaining, remaining);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramOptions, ::testing::ValuesIn(OptionsCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ProgramOptions, VersionIsTheProjectsVersion) {
  EXPECT_EQ(ProgramVersion(), UZE_PROJECT_VERSION);
  EXPECT_EQ(VersionText(), std::string("UZE Unit Firmware Upgrade ") + UZE_PROJECT_VERSION + "\n");
}

}  // namespace
