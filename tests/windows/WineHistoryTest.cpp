// The History window of the Windows program (uze-upgrade.exe --history --record ...) under Wine,
// worked from inside the same Wine by uze-window-driver.exe: two computers' record files listed
// newest first, a row's record, a heading clicked, a filter chosen, and "Export..." through the save
// dialog into files equal, byte for byte, to what the Windows terminal program (uze-upgrade-cli.exe
// --history --export) writes of the same files.
//
// Needs, from the environment (scripts/test-windows.sh sets them): UZE_WINE_WINDOWED,
// UZE_WINE_DRIVER and UZE_WINE_PROGRAM (the terminal program), WINEPREFIX and DISPLAY.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "DriverEvents.h"
#include "HistoryOffice.h"
#include "WineBench.h"

namespace {

using namespace winebench;
using namespace historyoffice;

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::vector<std::string>> Rows(const std::vector<TEvent>& events, std::size_t& from) {
  std::vector<std::vector<std::string>> rows;
  for (; from < events.size() && events[from].Kind != "row"; ++from) {
  }
  for (; from < events.size() && events[from].Kind == "row"; ++from) rows.push_back(events[from].Fields);
  return rows;
}

}  // namespace

TEST(WineHistory, TheWindowListsSortsFiltersAndExportsAsTheTerminalProgram) {
  const std::string program = Env("UZE_WINE_WINDOWED"), driver = Env("UZE_WINE_DRIVER");
  const std::string cli = Env("UZE_WINE_PROGRAM");
  if (program.empty() || driver.empty() || cli.empty() || Env("WINEPREFIX").empty())
    GTEST_SKIP() << "UZE_WINE_WINDOWED, UZE_WINE_DRIVER or UZE_WINE_PROGRAM is not set "
                    "(scripts/test-windows.sh sets them)";
  const TOffice office;
  const fs::path dir = office.Dir.Path();
  const std::string records =
      " --record " + Quoted(WindowsPath(office.Bench)) + " --record " + Quoted(WindowsPath(office.Laptop));
  // The times in UTC, whatever this machine's zone.
  std::string command =
      "cd " + Quoted(dir.string()) + " && TZ=UTC timeout 300 " + Wine() + " " + Quoted(driver);
  for (const std::string& argument :
       {std::string("--history"), std::string("--record"), WindowsPath(office.Bench), std::string("--record"),
        WindowsPath(office.Laptop)})
    command += " --arg " + Quoted(argument);
  command += " " + Quoted(WindowsPath(program));
  for (const std::string& step :
       {std::string("history-read"), std::string("history-rows"), std::string("history-select=3"),
        std::string("history-sort=1"), std::string("history-rows"), std::string("history-filter=2:upgraded"),
        std::string("history-rows"), std::string("history-filter=2:All"),
        "history-export=" + WindowsPath(dir / "office.csv"),
        "history-export=" + WindowsPath(dir / "office") + ":2", std::string("close")})
    command += " " + Quoted(step);
  const TRunResult run = RunCommand(command, dir / "driver.txt");
  const std::vector<TEvent> events = EventsOf(run.Output);
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_TRUE(OfKind(events, "failed").empty()) << run.Output;
  ASSERT_EQ(OfKind(events, "history").size(), 3u) << run.Output;  // ready, title, status
  EXPECT_EQ(OfKind(events, "history")[1].Fields,
            (std::vector<std::string>{"title", "UZE Unit Firmware Upgrade History"}));
  EXPECT_EQ(OfKind(events, "history")[2].Fields.at(1),
            "6 attempts in 2 files; 1 line passed over (not a whole record): " + WindowsPath(office.Bench) +
                " line 7");

  const std::string arrow = " \xE2\x86\x92 ";
  const std::map<char, std::vector<std::string>> rowOf = {
      {'g',
       {"2026-12-15 12:00", "COM1", "UZER2", "?" + arrow + "2.11", "recovered", "0:40", "no", "laptop-7"}},
      {'c',
       {"2026-12-15 11:00", "COM10", "UZE32", "2.05" + arrow + "?", "never ended", "-", "no", "bench-pc"}},
      {'b',
       {"2026-12-15 10:00", "COM2", "UZER2", "2.05" + arrow + "?", "transfer-failed", "1:05", "no",
        "bench-pc"}},
      {'a',
       {"2026-12-15 09:00", "COM1", "UZE32", "2.05" + arrow + "2.11", "upgraded", "4:10", "yes", "bench-pc"}},
      {'e', {"2026-12-15 08:00", "COM2", "-", "-", "port-not-opened", "0:01", "no", "laptop-7"}},
      {'f', {"2026-12-15 07:00", "COM3", "UZET4", "2.10" + arrow + "2.13", "upgraded", "0:05", "no", "-"}},
  };
  const auto expected = [&rowOf](const std::string& letters) {
    std::vector<std::vector<std::string>> rows;
    for (const char letter : letters) rows.push_back(rowOf.at(letter));
    return rows;
  };
  std::size_t at = 0;
  EXPECT_EQ(Rows(events, at), expected("gcbaef")) << "newest first";
  // The fourth row's record: its lines once each, from the first file that holds them.
  const auto shown = OfKind(events, "record");
  ASSERT_EQ(shown.size(), 1u) << run.Output;
  const std::string& record = shown[0].Fields.at(0);
  EXPECT_EQ(record.rfind(WindowsPath(office.Bench) + "\r\n{\r\n  \"schema\": \"uze-upgrade-record\"", 0), 0u)
      << record;
  EXPECT_NE(record.find(Id('a')), std::string::npos) << record;
  EXPECT_EQ(record.find(WindowsPath(office.Laptop)), std::string::npos) << record;
  EXPECT_EQ(Rows(events, at), expected("gabefc")) << "by port";
  EXPECT_EQ(Rows(events, at), expected("af")) << "upgraded, by port";

  // The exports, and what the terminal program exports of the same files.
  const auto exported = OfKind(events, "exported");
  ASSERT_EQ(exported.size(), 2u) << run.Output;
  // A name without an extension gets the type's.
  EXPECT_EQ(exported[1].Fields.at(0), WindowsPath(dir / "office"));
  EXPECT_NE(exported[1].Fields.at(1).find("6 attempts exported to " + WindowsPath(dir / "office.jsonl")),
            std::string::npos)
      << exported[1].Fields.at(1);
  for (const auto& [written, format] : {std::pair{"office.csv", "csv"}, std::pair{"office.jsonl", "jsonl"}}) {
    SCOPED_TRACE(written);
    const fs::path terminal = dir / (std::string("terminal.") + format);
    const TRunResult export_ = RunCommand(Wine() + " " + Quoted(cli) + " --history" + records + " --export " +
                                              format + " " + Quoted(WindowsPath(terminal)),
                                          dir / "cli.txt");
    ASSERT_EQ(export_.ExitStatus, 0) << export_.Output;
    const std::string expectedText = FileText(terminal);
    EXPECT_GT(expectedText.size(), 500u);
    EXPECT_EQ(FileText(dir / written), expectedText);
  }
  EXPECT_EQ(OfKind(events, "exit").size(), 1u) << run.Output;
}
