// The windowed program's native windows (uze-upgrade.exe) under Wine on a virtual display, worked
// from inside the same Wine by uze-window-driver.exe through window messages (see there for its
// script and what it prints), against simulated panels on Wine's COM ports.
//
// The runs, each a program of its own: first, alone on the display, a UZE32 upgraded through real
// input (xdotool types the COM number into the focused port field and presses Enter); once that
// run has ended, all at once: a UZER2 (boot-loader path) and a UZE72 (service path) upgraded through
// the windows, one failing run per stage family, the port field's character filter, and a UZER2
// whose upgrade is cut in the middle of the flash download, recovered through the offer that the
// program's next start makes. Every run
// answers the jumper instructions and the dialogs as they come, reads each dialog's caption, text
// and height back, and waits for Timer2 to bring the idle prompt back.
//
// Needs, from the environment (scripts/test-windows.sh sets them): UZE_WINE_WINDOWED, the path of
// uze-upgrade.exe; UZE_WINE_DRIVER, the path of uze-window-driver.exe; DISPLAY, an X display with
// no other windows on it; and what WineBench.h names.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <optional>
#include <semaphore>
#include <sstream>
#include <thread>

#include "BootLoaderExpect.h"
#include "WineBench.h"
#include "upgrade/UpgradeTexts.h"

namespace {

using namespace winebench;
using namespace std::chrono_literals;
using panelsim::EExchange;
using panelsim::EFault;

constexpr char IdlePrompt[] = "Click on the arrow to start...";

// One line of the driver's output: its time, its kind and its fields (quoted texts unescaped).
struct TEvent {
  double Time = 0;
  std::string Kind;
  std::vector<std::string> Fields;
};

std::vector<TEvent> EventsOf(const std::string& output) {
  std::vector<TEvent> events;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    TEvent event;
    if (!(in >> event.Time >> event.Kind)) continue;
    in >> std::ws;
    while (in.peek() != EOF) {
      std::string field;
      if (in.peek() == '"') {
        in.get();
        for (int c = in.get(); c != EOF && c != '"'; c = in.get()) {
          if (c == '\\') {
            const int next = in.get();
            field += next == 'r' ? '\r' : next == 'n' ? '\n' : static_cast<char>(next);
          } else {
            field += static_cast<char>(c);
          }
        }
      } else {
        in >> field;
      }
      event.Fields.push_back(field);
      in >> std::ws;
    }
    events.push_back(event);
  }
  return events;
}

std::vector<TEvent> OfKind(const std::vector<TEvent>& events, const std::string& kind) {
  std::vector<TEvent> found;
  for (const auto& event : events)
    if (event.Kind == kind) found.push_back(event);
  return found;
}

struct TDialog {
  std::string Caption;
  std::string Text;
  int Height = 0;
  bool operator==(const TDialog&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TDialog& dialog) {
  std::string text = dialog.Text;
  for (auto& c : text)
    if (c == '\r') c = '|';
  return out << "{\"" << dialog.Caption << "\", \"" << text << "\", " << dialog.Height << "}";
}

std::vector<TDialog> DialogsOf(const std::vector<TEvent>& events) {
  std::vector<TDialog> dialogs;
  for (const auto& event : OfKind(events, "dialog"))
    if (event.Fields.size() == 3)
      dialogs.push_back({event.Fields[0], event.Fields[1], std::stoi(event.Fields[2])});
  return dialogs;
}

// The status texts in the order they were seen.
std::vector<std::string> StatusesOf(const std::vector<TEvent>& events) {
  std::vector<std::string> statuses;
  for (const auto& event : OfKind(events, "status")) statuses.push_back(event.Fields.at(0));
  return statuses;
}

const TDialog RemovePrg{"", "Remove program jumper (PRG)...", 130};
const TDialog ServJumper{"Warning!", "Put on SERV jumper before proceeding...", 130};
TDialog Error(const char* text) {
  return {"Error!", text, 130};
}
TDialog Completion(const std::string& before, const std::string& after) {
  return {"Firmware upgrade completed", bootloadertest::CompletionText(before, after), 200};
}

// A run of the driver and what it printed.
struct TDriven {
  TRunResult Run;
  std::vector<TEvent> Events;
};

// One failing run per stage family, with every dialog it must show, in order.
struct TFailureRow {
  const char* Name;
  const char* Model;  // nullptr: no panel on the port
  std::optional<panelsim::TFault> Fault;
  int Com;
  int JumperWindows;
  std::vector<TDialog> Dialogs;
  const char* LastStatus;  // the status line's last text before the idle prompt; nullptr: not checked
};

std::vector<TFailureRow> FailureRows() {
  return {
      {"PortMissing",
       nullptr,
       std::nullopt,
       40,
       0,
       {{"Attenzione!", "Impossibile accedere alla porta seriale", 130}},
       "Reading Error"},
      {"IdentityUnanswered",
       "UZE32",
       panelsim::TFault{{.Kind = EExchange::ServiceRead, .Address = 0}, EFault::NoAnswer},
       12,
       0,
       {},
       "Reading Error"},
      {"CloseCommandRefused",
       "UZER2",
       panelsim::TFault{{.Kind = EExchange::Command, .Code = 60, .Argument = 3}, EFault::WrongValue},
       13,
       0,
       {Error("Error closing program session")},
       nullptr},
      {"LinkUnanswered",
       "UZE32",
       panelsim::TFault{{.Kind = EExchange::LinkProbe, .Count = 0}, EFault::NoAnswer},
       14,
       1,
       {Error("Link error")},
       nullptr},
      {"FlashBlockUnanswered",
       "UZE32",
       panelsim::TFault{{.Kind = EExchange::FlashBlock, .Index = 3}, EFault::NoAnswer},
       15,
       1,
       {Error("Writing error")},
       nullptr},
      {"LoaderFrameWrong",
       "UZE72",
       panelsim::TFault{{.Kind = EExchange::LoaderFrame}, EFault::WrongValue},
       16,
       0,
       {ServJumper, Error("Error writing core file!")},
       nullptr},
      {"ConstantsUnanswered",
       "UZE32",
       panelsim::TFault{{.Kind = EExchange::ServiceWrite, .Address = 0x0E96}, EFault::NoAnswer},
       17,
       1,
       {RemovePrg, Error("Cannot write EEPROM consts")},
       nullptr},
      {"NeverBackAfterRestart",
       "UZE32",
       panelsim::TFault{{.Kind = EExchange::Restart}, EFault::NeverComeBack},
       18,
       1,
       {RemovePrg, Error("Cannot communicate with panel!")},
       nullptr},
  };
}

class WineWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_program = Env("UZE_WINE_WINDOWED");
    s_driver = Env("UZE_WINE_DRIVER");
    if (s_program.empty() || s_driver.empty() || Env("WINEPREFIX").empty()) return;
    char dirTemplate[] = "/tmp/uze-wine-windows-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return;
    s_dir = dirTemplate;
    s_ready = MapComPorts(s_dir, {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
    if (!s_ready) return;

    // Real input first, while its window is the only one on the display and has the focus.
    s_panels[11] = NewPanel(s_dir, "UZE32", "2.05", 11);
    s_typed = Drive({"wait-com=11", "run", "close"}, "typed.txt");
    s_typing = std::async(std::launch::async, [] {
                 if (!WaitForOutput("typed.txt", " main ready")) return TRunResult{};
                 // No window manager: the X focus is given to the main window by its title. The
                 // port field holds "1" and has the focus: its last character removed, 11 typed,
                 // Enter.
                 TRunResult typing = RunCommand(
                     "xdotool search --name '^Uze Unit Firmware Upgrade$' windowfocus && "
                     "xdotool key End BackSpace type --delay 100 11 && sleep 0.5 && xdotool key Return",
                     s_dir / "xdotool.txt");
                 return typing;
               }).share();
    // The others start once it has ended: two dozen Wine processes starting at once would hold
    // both processors while this run's kernel goes out byte by byte against its echo time-outs.
    s_typed.wait();

    s_panels[9] = NewPanel(s_dir, "UZER2", "2.05", 9);
    s_panels[10] = NewPanel(s_dir, "UZE72", "1.04", 10);
    s_bootLoader = Drive({"com=9", "click=tutorial", "await=tutorial", "start", "run", "show", "close"},
                         "bootloader.txt");
    s_service = Drive({"com=10", "start", "run", "close"}, "service.txt");
    for (const auto& row : FailureRows()) {
      if (row.Model != nullptr) {
        const char* version = std::string(row.Model) == "UZE72" ? "1.04" : "2.05";
        s_panels[row.Com] = NewPanel(s_dir, row.Model, version, row.Com);
        if (row.Fault) s_panels[row.Com]->AddFault(*row.Fault);
      }
      s_failures[row.Name] =
          Drive({"com=" + std::to_string(row.Com), "start", "run", "close"}, std::string(row.Name) + ".txt");
    }
    // The cut upgrade, then the program started again: the next start offers the recovery.
    s_panels[19] = NewPanel(s_dir, "UZER2", "2.05", 19);
    s_panels[19]->AddFault(
        {.Match = {.Kind = EExchange::FlashBlock, .Index = 200}, .Kind = EFault::NoAnswer});
    s_cut = Drive({"com=19", "start", "run", "close"}, "cut.txt");
    s_recovered = std::async(std::launch::async, [] {
                    s_cut.wait();
                    return Drive({"com=19", "offer=recover", "start", "run", "close"}, "recovered.txt").get();
                  }).share();
    // The session about to end in the middle of the flash download, then ended all the same.
    s_panels[20] = NewPanel(s_dir, "UZER2", "2.05", 20);
    // Once the two whole upgrades have ended: its kernel goes out byte by byte against the echoes'
    // time-outs, which a machine busy with every other run at once may miss.
    s_session = std::async(std::launch::async, [] {
                  s_bootLoader.wait();
                  s_service.wait();
                  return Drive({"com=20", "start", "await-status=Downloading file...", "endsession=query",
                                "sleep=1", "show", "endsession=end"},
                               "session.txt")
                      .get();
                }).share();
    s_filter = Drive({"com=0", "com=64", "com=65", "com=99", "com=064", "com=", "type=x7-{sp}+", "type={bs}",
                      "type=12a", "type=3", "click=com", "show", "close"},
                     "filter.txt");
  }

  static void TearDownTestSuite() {
    for (auto* run : AllRuns())
      if (run->valid()) run->wait();
    if (s_typing.valid()) s_typing.wait();
    s_panels.clear();
    std::system("wineserver -k >/dev/null 2>&1");
    std::error_code ignored;
    if (!s_dir.empty()) fs::remove_all(s_dir, ignored);
  }

  void SetUp() override {
    if (s_program.empty() || s_driver.empty())
      GTEST_SKIP() << "UZE_WINE_WINDOWED or UZE_WINE_DRIVER is not set (scripts/test-windows.sh sets them)";
    ASSERT_TRUE(s_ready) << "Wine could not be set up (WINEPREFIX, wine reg add, wineserver)";
  }

  // The driver with the program and steps, run in the background in the test's folder (where the
  // driver looks for its files); its output into outputName. At most DrivenAtOnce run at a time: a
  // dozen programs and their drivers starting and ending together under Wine hold both processors
  // in the kernel for tenths of a second at a time, long enough for the simulated panels, which
  // answer within 0.1 s, to take a request too late (seen beside busy loops and bursts of processes).
  static std::shared_future<TDriven> Drive(const std::vector<std::string>& steps,
                                           const std::string& outputName) {
    std::string script;
    for (const auto& step : steps) script += " " + Quoted(step);
    const std::string command = "cd " + Quoted(s_dir.string()) + " && " +
                                TraceVariable("uze-upgrade.exe" + script) + "timeout 400 " + Wine() + " " +
                                Quoted(s_driver) + " " + Quoted(WindowsPath(s_program)) + script;
    const fs::path output = s_dir / outputName;
    return std::async(std::launch::async,
                      [command, output] {
                        TDriven driven;
                        s_runs.acquire();
                        driven.Run = RunCommand(command, output);
                        s_runs.release();
                        driven.Events = EventsOf(driven.Run.Output);
                        return driven;
                      })
        .share();
  }

  // Waits until the driver's output file holds text, at most 3 minutes.
  static bool WaitForOutput(const std::string& outputName, const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + 180s;
    while (ReadText(s_dir / outputName).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // What every run that started an upgrade shows at its end: the upgrade ended, then Timer2, on
  // since its end, fired and brought the idle prompt back in navy; the program closed normally.
  // Timer2 runs 5 s from the end of the upgrade, which comes after its last dialog was closed: the
  // idle prompt cannot come sooner than 5 s after the driver saw that dialog. The driver sees the
  // end itself only when the program answers between serial exchanges, a little late on a busy
  // machine.
  static void ExpectEndedAndIdleAgain(const TDriven& driven) {
    const auto& events = driven.Events;
    EXPECT_EQ(OfKind(events, "ended").size(), 1u) << driven.Run.Output;
    // The run goes on beside the windows: the main window answered the driver's WM_NULL probes
    // throughout it, long before the system would call it hung (5 s without an answer). A busy
    // machine may hold answers beyond 100 ms now and then (Wine also waits on the window thread
    // for a dialog's X window to be mapped: up to 2 s seen), never for seconds: a window that
    // answered nothing would miss every probe of the flash download, 15 s and more.
    for (const auto& answers : OfKind(events, "answers"))
      EXPECT_LT(std::stoll(answers.Fields.at(3)), 3000)
          << "the main window stopped answering: " << driven.Run.Output;
    const auto idle = OfKind(events, "idle");
    ASSERT_EQ(idle.size(), 1u) << driven.Run.Output;
    const double seconds = std::stod(idle[0].Fields.at(0));
    EXPECT_GE(seconds, 3.0) << "Timer2 fired early";
    EXPECT_LT(seconds, 20.0) << "no idle prompt long after Timer2's 5 s";
    const auto dialogs = OfKind(events, "dialog");
    if (!dialogs.empty()) {
      EXPECT_GE(idle[0].Time - dialogs.back().Time, 4.9) << "Timer2 fired early";
    }
    const auto statuses = OfKind(events, "status");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().Fields, (std::vector<std::string>{IdlePrompt, "navy"}));
    const auto exits = OfKind(events, "exit");
    ASSERT_EQ(exits.size(), 1u) << driven.Run.Output;
    EXPECT_EQ(exits[0].Fields.at(0), "0");
    EXPECT_TRUE(OfKind(events, "failed").empty()) << driven.Run.Output;
    EXPECT_EQ(driven.Run.ExitStatus, 0) << driven.Run.Output;
  }

  // A whole upgrade was probed while it ran (seconds of it: many probes), and every stretch of it
  // answered (ExpectEndedAndIdleAgain).
  static void ExpectAnsweredThroughout(const TDriven& driven) {
    const auto answers = OfKind(driven.Events, "answers");
    ASSERT_EQ(answers.size(), 1u) << driven.Run.Output;
    EXPECT_GT(std::stoi(answers[0].Fields.at(0)), 20) << driven.Run.Output;
  }

  static std::vector<std::shared_future<TDriven>*> AllRuns() {
    std::vector<std::shared_future<TDriven>*> runs = {&s_typed, &s_bootLoader, &s_service, &s_filter,
                                                      &s_cut,   &s_recovered,  &s_session};
    for (auto& [name, run] : s_failures) runs.push_back(&run);
    return runs;
  }

  static inline std::string s_program;
  static inline std::string s_driver;
  static inline fs::path s_dir;
  static inline bool s_ready = false;
  static inline std::map<int, std::unique_ptr<panelsim::TPanelSim>> s_panels;
  static inline std::shared_future<TDriven> s_typed;
  static inline std::shared_future<TRunResult> s_typing;
  static inline std::shared_future<TDriven> s_bootLoader;
  static inline std::shared_future<TDriven> s_service;
  static inline std::shared_future<TDriven> s_filter;
  static inline std::shared_future<TDriven> s_cut;
  static inline std::shared_future<TDriven> s_recovered;
  static inline std::shared_future<TDriven> s_session;
  static inline std::map<std::string, std::shared_future<TDriven>> s_failures;
  static constexpr int DrivenAtOnce = 4;
  static inline std::counting_semaphore<DrivenAtOnce> s_runs{DrivenAtOnce};
};

TEST_F(WineWindows, BootLoaderPathOfAUzer2ThroughTheWindowsLeavesFlashAndMemoryAsTheyMustBe) {
  panelsim::TPanelSim& panel = *s_panels[9];
  const TDriven driven = s_bootLoader.get();
  panel.Stop();
  const auto& events = driven.Events;

  // The tutorial was opened on its intro page with the "Start..." strip.
  const auto tutorial = OfKind(events, "tutorial");
  ASSERT_EQ(tutorial.size(), 1u) << driven.Run.Output;
  EXPECT_EQ(tutorial[0].Fields.at(0), "9");
  EXPECT_EQ(OfKind(events, "running").size(), 1u) << driven.Run.Output;
  const auto jumpers = OfKind(events, "jumpers");
  ASSERT_EQ(jumpers.size(), 1u) << driven.Run.Output;
  EXPECT_EQ(jumpers[0].Fields.at(0), "UZE Unit Firmware Upgrade 2.04");
  EXPECT_EQ(DialogsOf(events), (std::vector<TDialog>{RemovePrg, Completion("2.05", "2.11")}))
      << driven.Run.Output;
  EXPECT_NE(driven.Run.Output.find("status \"Panel's firmware upgraded\" maroon"), std::string::npos)
      << driven.Run.Output;
  ExpectEndedAndIdleAgain(driven);
  ExpectAnsweredThroughout(driven);
  ExpectBootLoaderPanelUpgraded(panel, "UZER2", false);
}

TEST_F(WineWindows, ServicePathOfAUze72ThroughTheWindowsLeavesFlashAndMemoryAsTheyMustBe) {
  panelsim::TPanelSim& panel = *s_panels[10];
  const TDriven driven = s_service.get();
  panel.Stop();

  EXPECT_TRUE(OfKind(driven.Events, "jumpers").empty()) << driven.Run.Output;
  EXPECT_EQ(DialogsOf(driven.Events), (std::vector<TDialog>{ServJumper, Completion("1.04", "1.10")}))
      << driven.Run.Output;
  EXPECT_NE(driven.Run.Output.find("status \"Panel's firmware upgraded\" maroon"), std::string::npos)
      << driven.Run.Output;
  ExpectEndedAndIdleAgain(driven);
  ExpectAnsweredThroughout(driven);
  ExpectServicePanelUpgraded(panel, "1.04");
}

TEST_F(WineWindows, TypedComNumberAndEnterOnTheDisplayRunAWholeUpgrade) {
  panelsim::TPanelSim& panel = *s_panels[11];
  const TRunResult typing = s_typing.get();
  const TDriven driven = s_typed.get();
  panel.Stop();

  EXPECT_EQ(typing.ExitStatus, 0) << typing.Output;
  const auto com = OfKind(driven.Events, "com");
  ASSERT_FALSE(com.empty()) << driven.Run.Output;
  EXPECT_EQ(com[0].Fields.at(0), "11");
  EXPECT_EQ(OfKind(driven.Events, "jumpers").size(), 1u) << driven.Run.Output;
  EXPECT_EQ(DialogsOf(driven.Events), (std::vector<TDialog>{RemovePrg, Completion("2.05", "2.11")}))
      << driven.Run.Output;
  ExpectEndedAndIdleAgain(driven);
  ExpectBootLoaderPanelUpgraded(panel, "UZE32", true);
}

TEST_F(WineWindows, EveryStageFamilyFailsWithItsTextReadBackFromTheWindows) {
  for (const auto& row : FailureRows()) {
    SCOPED_TRACE(row.Name);
    const TDriven driven = s_failures[row.Name].get();
    if (row.Model != nullptr) s_panels[row.Com]->Stop();
    EXPECT_EQ(OfKind(driven.Events, "jumpers").size(), static_cast<std::size_t>(row.JumperWindows))
        << driven.Run.Output;
    EXPECT_EQ(DialogsOf(driven.Events), row.Dialogs) << driven.Run.Output;
    if (row.LastStatus != nullptr) {
      auto statuses = StatusesOf(driven.Events);
      std::erase(statuses, std::string(IdlePrompt));
      ASSERT_FALSE(statuses.empty()) << driven.Run.Output;
      EXPECT_EQ(statuses.back(), row.LastStatus) << driven.Run.Output;
    }
    ExpectEndedAndIdleAgain(driven);
  }
}

TEST_F(WineWindows, APanelCutInTheFlashDownloadIsOfferedAtTheNextStartAndRecoveredThroughTheWindows) {
  panelsim::TPanelSim& panel = *s_panels[19];
  const TDriven cut = s_cut.get();
  EXPECT_EQ(DialogsOf(cut.Events), (std::vector<TDialog>{Error("Writing error")})) << cut.Run.Output;
  EXPECT_TRUE(OfKind(cut.Events, "offer").empty()) << cut.Run.Output;
  ExpectEndedAndIdleAgain(cut);

  const TDriven recovered = s_recovered.get();
  panel.Stop();
  const auto& events = recovered.Events;
  // The identity read goes unanswered, the offer names the model; accepted, the recovery runs in
  // the same start request.
  const auto offers = OfKind(events, "offer");
  ASSERT_EQ(offers.size(), 1u) << recovered.Run.Output;
  EXPECT_EQ(offers[0].Fields.at(0), "Recover panel?");
  EXPECT_NE(offers[0].Fields.at(1).find("An upgrade of a UZER2 panel on COM19"), std::string::npos)
      << offers[0].Fields.at(1);
  EXPECT_EQ(offers[0].Fields.at(2), "Reading Error") << "the status line beneath the offer";
  EXPECT_EQ(OfKind(events, "running").size(), 1u) << recovered.Run.Output;
  EXPECT_EQ(OfKind(events, "jumpers").size(), 1u) << recovered.Run.Output;
  EXPECT_EQ(DialogsOf(events),
            (std::vector<TDialog>{RemovePrg, {"Panel recovered", RecoveredText("UZER2", "2.11"), 200}}))
      << recovered.Run.Output;
  ExpectEndedAndIdleAgain(recovered);
  // As a whole upgrade leaves a UZER2 (the boot-loader path's test above), byte for byte.
  ExpectBootLoaderPanelUpgraded(panel, "UZER2", false);
}

// The session about to end during a run: Windows is asked to wait, and the run goes on; ended all the
// same, the run stops at its next safe point before the program quits normally, the panel's flash
// download left where the stop found it.
TEST_F(WineWindows, TheSessionsEndWaitsForTheRunAndStopsItOnlyWhenItEndsAllTheSame) {
  panelsim::TPanelSim& panel = *s_panels[20];
  const TDriven driven = s_session.get();
  panel.Stop();
  const auto& events = driven.Events;
  const auto session = OfKind(events, "endsession");
  ASSERT_EQ(session.size(), 2u) << driven.Run.Output;
  EXPECT_EQ(session[0].Fields, (std::vector<std::string>{"query", "0"}))
      << "the session was not asked to wait";
  EXPECT_EQ(session[1].Fields, (std::vector<std::string>{"end"}));
  // A second after the query the flash download still went on.
  const auto statuses = OfKind(events, "status");
  ASSERT_FALSE(statuses.empty()) << driven.Run.Output;
  EXPECT_EQ(statuses.back().Fields.at(0), "Downloading file...") << driven.Run.Output;
  const auto exits = OfKind(events, "exit");
  ASSERT_EQ(exits.size(), 1u) << driven.Run.Output;
  EXPECT_EQ(exits[0].Fields.at(0), "0");
  EXPECT_EQ(driven.Run.ExitStatus, 0) << driven.Run.Output;
  EXPECT_GT(panel.ExchangeCount(EExchange::FlashBlock), 0u);
  EXPECT_LT(panel.ExchangeCount(EExchange::FlashBlock), 448u) << "the run was not stopped";
  EXPECT_FALSE(panel.FirmwareWhole());
}

TEST_F(WineWindows, ThePortFieldKeepsDigitsAndBackspaceAndClampsToOneTo64) {
  const TDriven driven = s_filter.get();
  std::vector<std::string> texts;
  for (const auto& event : OfKind(driven.Events, "com")) texts.push_back(event.Fields.at(0));
  // Set: 0, 64, 65, 99, 064, empty; typed: x7-space+, backspace, 12a, 3; then the state after a
  // click on "Com:".
  EXPECT_EQ(texts, (std::vector<std::string>{"1", "64", "64", "64", "64", "", "7", "", "12", "64", "64"}))
      << driven.Run.Output;
  // "Com:" does nothing when clicked: no dialog, no upgrade, the idle prompt stays.
  EXPECT_TRUE(DialogsOf(driven.Events).empty()) << driven.Run.Output;
  EXPECT_TRUE(OfKind(driven.Events, "running").empty());
  const auto statuses = OfKind(driven.Events, "status");
  ASSERT_EQ(statuses.size(), 1u) << driven.Run.Output;
  EXPECT_EQ(statuses[0].Fields, (std::vector<std::string>{IdlePrompt, "navy"}));
  EXPECT_EQ(driven.Run.ExitStatus, 0) << driven.Run.Output;
}

}  // namespace
