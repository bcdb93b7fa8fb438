// The windowed program's native windows (uze-upgrade.exe) under Wine on a virtual display, worked
// from inside the same Wine by uze-window-driver.exe through window messages (see there for its
// script and what it prints), against simulated panels on Wine's COM ports.
//
// The runs, each a program of its own: first, alone on the display, a UZE32 upgraded through real
// input (xdotool types the COM number into the focused port field and presses Enter, then one
// Return into each window the run shows); once that run has ended, all at once: a UZER2 (boot-loader
// path) and a UZE72 (service path) upgraded through the windows, one failing run per stage family,
// the port field's character filter, the taskbar, and a UZER2 whose upgrade is cut in the middle of
// the flash download; once they have all ended, alone again, the recovery that the program's next
// start offers for it, declined by one real Return; then offered again and recovered. Every run
// answers the jumper instructions and the dialogs as they come, reads each dialog's caption, text
// and height back, and waits for Timer2 to bring the idle prompt back.
//
// Needs, from the environment (scripts/test-windows.sh sets them): UZE_WINE_WINDOWED, the path of
// uze-upgrade.exe; UZE_WINE_DRIVER, the path of uze-window-driver.exe; DISPLAY, an X display with
// no other windows on it; and what WineBench.h names.
//
// After them, alone (they change the user's settings, which every start reads): the main window's
// menu through its system menu and its context menu, "Verify after upgrade" kept in Wine's registry
// from one start to the next, where an upgrade then reads back, and --verify.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <semaphore>
#include <sstream>
#include <thread>

#include "BootLoaderExpect.h"
#include "DriverEvents.h"
#include "WineBench.h"
#include "forms/Forms.h"
#include "upgrade/UpgradeTexts.h"

namespace {

using namespace winebench;
using namespace std::chrono_literals;
using panelsim::EExchange;
using panelsim::EFault;

constexpr char IdlePrompt[] = "Click on the arrow to start...";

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

// The Returns pressed by real keys into a run's windows: the kind of each window (jumpers, dialog,
// offer), whether every xdotool command succeeded, and the seconds that Wine left each X window on
// the display after its Return.
struct TKeyPresses {
  std::vector<std::string> Windows;
  bool AllPressed = true;
  std::vector<double> OnScreenAfter;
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
    s_typed = Drive({"wait-com=11", "keys=typed", "run", "close"}, "typed.txt");
    s_typing = std::async(std::launch::async, [] {
                 if (!WaitForOutput("typed.txt", " main ready")) return TRunResult{};
                 // No window manager: the X focus is given to the main window by its title. The
                 // port field holds "1" and has the focus: its last character removed, 11 typed,
                 // Enter.
                 TRunResult typing = RunCommand(
                     "xdotool search --name '^Uze Unit Firmware Upgrade$' windowfocus && "
                     "xdotool key End BackSpace type --delay 100 11 && sleep 0.5 && xdotool key Return",
                     s_dir / "xdotool.txt");
                 if (typing.ExitStatus != 0) return typing;
                 s_typedKeys = PressReturnInEachWindow("typed");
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
    // The taskbar: its button, minimised and restored from it, closed from it; the X windows looked
    // at while it holds.
    s_taskbar =
        Drive({"taskbar", "hold=taskbar", "minimize", "restore", "taskbar", "close=taskbar"}, "taskbar.txt");
    s_taskbarLook =
        std::async(std::launch::async, [] {
          std::map<std::string, std::string> look;
          if (!WaitForOutput("taskbar.txt", " hold taskbar")) return look;
          const auto events = EventsOf(ReadText(s_dir / "taskbar.txt"));
          for (const auto& event : events) {
            if ((event.Kind != "taskbar" && event.Kind != "mainwindow") || event.Fields.size() != 3) continue;
            const std::string x = event.Fields.at(event.Kind == "mainwindow" ? 1 : 2);
            look[x] =
                RunCommand("{ xprop -id " + x + " WM_NAME _NET_WM_STATE; xprop -id " + x +
                               " _NET_WM_ICON | head -c 60; xwininfo -id " + x + " | grep 'Map State'; }",
                           s_dir / "xprop.txt")
                    .Output;
          }
          std::ofstream(s_dir / "taskbar.done").close();
          return look;
        }).share();
    s_filter = Drive({"com=0", "com=64", "com=65", "com=99", "com=064", "com=", "type=x7-{sp}+", "type={bs}",
                      "type=12a", "type=3", "click=com", "show", "close"},
                     "filter.txt");
    // Once every other run has ended, alone on the display, as the typed run: the offer that the
    // program's next start makes for the cut panel, declined by one real Return (with other programs
    // on the display one of them may take the keys between the focus and the key: Wine without a
    // window manager lets any program come to the foreground at any time). Then the program started
    // again offers it once more, and the recovery is accepted.
    s_declined =
        std::async(std::launch::async, [] {
          for (auto* run : {&s_cut, &s_bootLoader, &s_service, &s_session, &s_taskbar, &s_filter})
            run->wait();
          for (auto& [name, run] : s_failures) run.wait();
          auto declined = Drive({"com=19", "keys=declined", "start", "run", "close"}, "declined.txt");
          s_declinedKeys = PressReturnInEachWindow("declined");
          return declined.get();
        }).share();
    s_recovered = std::async(std::launch::async, [] {
                    s_declined.wait();
                    return Drive({"com=19", "offer=recover", "start", "run", "close"}, "recovered.txt").get();
                  }).share();
  }

  static void TearDownTestSuite() {
    for (auto* run : AllRuns())
      if (run->valid()) run->wait();
    if (s_typing.valid()) s_typing.wait();
    if (s_taskbarLook.valid()) s_taskbarLook.wait();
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

  // One Return by real keys into each window that the driver's run (its keys=NAME step, its output
  // in NAME.txt) says is up, as a technician answers it: the X window focused, Return 0.6 s later,
  // then the driver's turn again. Until the driver's program has ended, at most 5 minutes. Also
  // notes how long Wine left each X window on the display after that Return.
  static TKeyPresses PressReturnInEachWindow(const std::string& name) {
    const std::string outputName = name + ".txt";
    TKeyPresses presses;
    const auto until = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < until) {
      const auto events = EventsOf(ReadText(s_dir / outputName));
      const auto asked = OfKind(events, "key");
      if (asked.size() > presses.Windows.size()) {
        const TEvent& key = asked[presses.Windows.size()];
        const std::string xWindow = key.Fields.at(1);
        const TRunResult focused = RunCommand("xdotool windowfocus " + xWindow, s_dir / "keys.txt");
        std::this_thread::sleep_for(600ms);
        const TRunResult pressed = RunCommand("xdotool key Return", s_dir / "keys.txt");
        presses.AllPressed = presses.AllPressed && focused.ExitStatus == 0 && pressed.ExitStatus == 0;
        presses.Windows.push_back(key.Fields.at(2));
        const auto pressedAt = pressed.Ended;
        std::ofstream(s_dir / (name + "-key" + key.Fields.at(0) + ".done")).close();
        // The X window as the display shows it: gone once Wine has withdrawn it.
        while (RunCommand("{ xwininfo -id " + xWindow + " | grep -q IsViewable; }", s_dir / "xwininfo.txt")
                       .ExitStatus == 0 &&
               std::chrono::steady_clock::now() - pressedAt < 10s)
          std::this_thread::sleep_for(50ms);
        presses.OnScreenAfter.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - pressedAt).count());
        continue;
      }
      if (!OfKind(events, "exit").empty() || !OfKind(events, "failed").empty()) break;
      std::this_thread::sleep_for(50ms);
    }
    return presses;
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
    std::vector<std::shared_future<TDriven>*> runs = {&s_typed,     &s_bootLoader, &s_service,
                                                      &s_filter,    &s_cut,        &s_declined,
                                                      &s_recovered, &s_session,    &s_taskbar};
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
  static inline std::shared_future<TDriven> s_declined;
  static inline std::shared_future<TDriven> s_taskbar;
  // What xprop and xwininfo said of each X window that the taskbar run named, by its id.
  static inline std::shared_future<std::map<std::string, std::string>> s_taskbarLook;
  static inline std::shared_future<TDriven> s_recovered;
  static inline TKeyPresses s_typedKeys;     // set before s_typing is ready
  static inline TKeyPresses s_declinedKeys;  // set before s_declined is ready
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

// One Return by real keys, the window's X window focused and Return pressed 0.6 s later, answers
// each window a run shows: the jumper instructions, the jumper-removal prompt and the other notices
// of the message dialog, and the recovery offer (Return presses its focused button, "Cancel").
TEST_F(WineWindows, OneRealReturnAnswersEachWindowARunShows) {
  const TRunResult typing = s_typing.get();
  const TDriven typed = s_typed.get();
  const TDriven declined = s_declined.get();
  const struct {
    const char* Name;
    const TDriven& Run;
    const TKeyPresses& Keys;
    std::vector<std::string> Windows;
  } rows[] = {
      {"whole upgrade", typed, s_typedKeys, {"jumpers", "dialog", "dialog"}},
      {"offer declined", declined, s_declinedKeys, {"offer"}},
  };
  EXPECT_EQ(typing.ExitStatus, 0) << typing.Output;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(row.Keys.Windows, row.Windows) << row.Run.Run.Output;
    EXPECT_TRUE(row.Keys.AllPressed) << ReadText(s_dir / "keys.txt");
    // Each window went with its one Return; the driver pressed nothing itself.
    std::vector<std::string> answered;
    for (const auto& event : OfKind(row.Run.Events, "answered")) answered.push_back(event.Fields.at(0));
    EXPECT_EQ(answered, row.Windows) << row.Run.Run.Output;
    EXPECT_TRUE(OfKind(row.Run.Events, "failed").empty()) << row.Run.Run.Output;
    for (std::size_t i = 0; i < row.Keys.OnScreenAfter.size(); ++i)
      std::printf("%s: %s left on the display %.1f s after its Return\n", row.Name,
                  row.Keys.Windows[i].c_str(), row.Keys.OnScreenAfter[i]);
  }
  // Declined: nothing more was sent, the attempt ended as the unanswered identity left it. (Timer2
  // runs from the attempt's end, before the offer came up: the idle prompt's wait is not measured.)
  EXPECT_TRUE(OfKind(declined.Events, "jumpers").empty()) << declined.Run.Output;
  EXPECT_TRUE(DialogsOf(declined.Events).empty()) << declined.Run.Output;
  EXPECT_EQ(OfKind(declined.Events, "ended").size(), 1u) << declined.Run.Output;
  EXPECT_EQ(OfKind(declined.Events, "idle").size(), 1u) << declined.Run.Output;
  const auto statuses = StatusesOf(declined.Events);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Reading Error"), statuses.end())
      << declined.Run.Output;
  EXPECT_EQ(declined.Run.ExitStatus, 0) << declined.Run.Output;
}

// The taskbar shows the application title, not the main window's caption: the application window
// has the button (and the program's icon), the main window is owned by it and keeps its caption.
// Minimised from the main window, the program hides behind the button; restored from it, the main
// window comes back active; closed from it, the program ends as when its main window is closed.
// Read both ways: by the system's rule for buttons, in the program's windows, and as the X display
// tells a taskbar (the window's name, _NET_WM_STATE without _NET_WM_STATE_SKIP_TASKBAR, its icon).
TEST_F(WineWindows, TheTaskbarButtonShowsTheApplicationTitle) {
  const TDriven driven = s_taskbar.get();
  const auto look = s_taskbarLook.get();
  const auto& events = driven.Events;
  const auto buttons = OfKind(events, "taskbar");
  ASSERT_EQ(buttons.size(), 2u) << driven.Run.Output;  // one button, before and after the restore
  for (const auto& button : buttons) {
    EXPECT_EQ(button.Fields.at(0), Forms::ApplicationTitle);
    EXPECT_EQ(button.Fields.at(1), "TApplication");
  }
  const auto main = OfKind(events, "mainwindow");
  ASSERT_FALSE(main.empty()) << driven.Run.Output;
  EXPECT_EQ(main[0].Fields, (std::vector<std::string>{Forms::Main::Caption, main[0].Fields.at(1), "1"}));

  ASSERT_EQ(look.count(buttons[0].Fields.at(2)), 1u) << driven.Run.Output;
  const std::string& button = look.at(buttons[0].Fields.at(2));
  EXPECT_NE(button.find(std::string("WM_NAME(STRING) = \"") + Forms::ApplicationTitle + "\""),
            std::string::npos)
      << button;
  EXPECT_EQ(button.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << button;
  EXPECT_NE(button.find("_NET_WM_ICON(CARDINAL)"), std::string::npos) << button;
  EXPECT_NE(button.find("IsViewable"), std::string::npos) << button;
  ASSERT_EQ(look.count(main[0].Fields.at(1)), 1u) << driven.Run.Output;
  const std::string& mainWindow = look.at(main[0].Fields.at(1));
  EXPECT_NE(mainWindow.find(std::string("WM_NAME(STRING) = \"") + Forms::Main::Caption + "\""),
            std::string::npos)
      << mainWindow;
  EXPECT_NE(mainWindow.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << mainWindow;

  const auto minimized = OfKind(events, "minimized");
  ASSERT_EQ(minimized.size(), 1u) << driven.Run.Output;
  EXPECT_EQ(minimized[0].Fields, (std::vector<std::string>{"0", "1"}))
      << "main window hidden, button minimised";
  const auto restored = OfKind(events, "restored");
  ASSERT_EQ(restored.size(), 1u) << driven.Run.Output;
  EXPECT_EQ(restored[0].Fields, (std::vector<std::string>{"1", "1"})) << "main window shown and active";
  const auto exits = OfKind(events, "exit");
  ASSERT_EQ(exits.size(), 1u) << driven.Run.Output;
  EXPECT_EQ(exits[0].Fields.at(0), "0");
  EXPECT_EQ(driven.Run.ExitStatus, 0) << driven.Run.Output;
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
  // Recorded as stopped by the session's end, in the stage where it was stopped (the last attempt on
  // COM20: Wine's folder, and the record file in it, outlive a run of the tests).
  std::vector<nlohmann::json> ended;
  std::ifstream records(LocalAppData(s_dir) / "uze-upgrade" / "upgrades.jsonl", std::ios::binary);
  for (std::string line; std::getline(records, line);) {
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_discarded() && record["kind"] == "ended" && record["port"]["com"] == 20)
      ended.push_back(record);
  }
  ASSERT_FALSE(ended.empty()) << driven.Run.Output;
  EXPECT_EQ(ended.back()["outcome"], "interrupted");
  EXPECT_EQ(ended.back()["note"], "interrupted by the end of the session");
  EXPECT_EQ(ended.back()["stages"].back()["name"], "flash");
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

// The main window's menu, three starts one after the other in the same Wine prefix (its registry
// is the user's): the first checks "Verify after upgrade" in the system menu and opens "About" and
// the records folder from the context menu; the second finds it checked, upgrades a UZER2 with the read-back,
// finds every entry off limits during the run, and unchecks it from the context menu; the third, started with
// --verify, shows it checked and off limits and keeps nothing.
class WineMenus : public ::testing::Test {
 protected:
  static constexpr int Com = 21;
  static constexpr char Key[] = "HKCU\\Software\\Corvane\\UZE Unit Firmware Upgrade";

  static void SetUpTestSuite() {
    s_program = Env("UZE_WINE_WINDOWED");
    s_driver = Env("UZE_WINE_DRIVER");
    if (s_program.empty() || s_driver.empty() || Env("WINEPREFIX").empty()) return;
    char dirTemplate[] = "/tmp/uze-wine-menus-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return;
    s_dir = dirTemplate;
    s_ready = MapComPorts(s_dir, {Com});
    if (!s_ready) return;
    RunCommand(Wine() + " reg delete " + Quoted(Key) + " /f", s_dir / "reset.txt");
    s_panel = NewPanel(s_dir, "UZER2", "2.05", Com);
    s_first = Drive({},
                    {"menustate", "menu=system:v", "menustate", "menu=context:b", "await=dialog", "click=ok",
                     "sleep=1", "menu=context:o", "sleep=1", "close"},
                    "first.txt");
    // "Open records folder": the shell's "open" of the folder starts Explorer on it.
    const auto about = DialogsOf(s_first.Events);
    if (!about.empty()) {
      std::string path = about[0].Text.substr(about[0].Text.find("Records of every attempt:\r") + 26);
      std::erase(path, '\r');
      s_recordsFolder = path.substr(0, path.rfind('\\'));
      const auto until = std::chrono::steady_clock::now() + 20s;
      while ((s_explorer = FindProcess("C:\\windows\\system32\\explorer.exe", {s_recordsFolder})) == 0 &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);
    }
    s_afterFirst = Registry("first-registry.txt");
    s_second =
        Drive({},
              {"menustate", "com=" + std::to_string(Com), "start", "await-status=Downloading file...",
               "menustate", "menu=system:b", "menu=context:v", "run", "menu=context:v", "menustate", "close"},
              "second.txt");
    s_afterSecond = Registry("second-registry.txt");
    s_forced = Drive({"--verify"}, {"menustate", "menu=system:v", "menustate", "close"}, "forced.txt");
    s_afterForced = Registry("forced-registry.txt");
    s_recordFile = LocalAppData(s_dir) / "uze-upgrade" / "upgrades.jsonl";
  }

  static void TearDownTestSuite() {
    s_panel.reset();
    if (!s_dir.empty()) {
      RunCommand(Wine() + " reg delete " + Quoted(Key) + " /f", s_dir / "reset.txt");
      std::system("wineserver -k >/dev/null 2>&1");
      std::error_code ignored;
      fs::remove_all(s_dir, ignored);
    }
  }

  void SetUp() override {
    if (s_program.empty() || s_driver.empty())
      GTEST_SKIP() << "UZE_WINE_WINDOWED or UZE_WINE_DRIVER is not set (scripts/test-windows.sh sets them)";
    ASSERT_TRUE(s_ready) << "Wine could not be set up (WINEPREFIX, wine reg add, wineserver)";
  }

  // The driver run to its end, the program started with arguments.
  static TDriven Drive(const std::vector<std::string>& arguments, const std::vector<std::string>& steps,
                       const std::string& outputName) {
    std::string command =
        "cd " + Quoted(s_dir.string()) + " && timeout 400 " + Wine() + " " + Quoted(s_driver);
    for (const auto& argument : arguments) command += " --arg " + Quoted(argument);
    command += " " + Quoted(WindowsPath(s_program));
    for (const auto& step : steps) command += " " + Quoted(step);
    TDriven driven;
    driven.Run = RunCommand(command, s_dir / outputName);
    driven.Events = EventsOf(driven.Run.Output);
    return driven;
  }

  // The stored value as the registry shows it: "0x1", "0x0", or "" when there is none.
  static std::string Registry(const std::string& outputName) {
    const TRunResult query =
        RunCommand(Wine() + " reg query " + Quoted(Key) + " /v VerifyAfterUpgrade", s_dir / outputName);
    std::istringstream lines(query.Output);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string name, type, value;
      if (words >> name >> type >> value && name == "VerifyAfterUpgrade" && type == "REG_DWORD") return value;
    }
    return "";
  }

  // Each "menustate" line: which menu and the four entries' states.
  static std::vector<std::vector<std::string>> MenuStates(const TDriven& driven) {
    std::vector<std::vector<std::string>> states;
    for (const auto& event : OfKind(driven.Events, "menustate")) states.push_back(event.Fields);
    return states;
  }

  static inline std::string s_program;
  static inline std::string s_driver;
  static inline fs::path s_dir;
  static inline bool s_ready = false;
  static inline std::unique_ptr<panelsim::TPanelSim> s_panel;
  static inline TDriven s_first, s_second, s_forced;
  static inline std::string s_afterFirst, s_afterSecond, s_afterForced;
  static inline fs::path s_recordFile;
  static inline std::string s_recordsFolder;  // as the program names it
  static inline pid_t s_explorer = 0;
};

// GetMenuState's bits as the driver prints them.
const std::string Enabled = "0", Greyed = "1", Checked = "8", CheckedGreyed = "9";
// "History..." when no run goes on: greyed while the program has no History window to open.
constexpr bool ProgramHasHistoryWindow = true;
const std::string HistoryIdle = ProgramHasHistoryWindow ? Enabled : Greyed;

TEST_F(WineMenus, TheSystemMenuAndTheContextMenuHoldTheEntriesAndTheirKeysChooseThem) {
  const TDriven& first = s_first;
  const std::vector<std::vector<std::string>> expected = {
      {"system", Enabled, HistoryIdle, Enabled, Enabled},
      {"context", Enabled, HistoryIdle, Enabled, Enabled},
      {"system", Checked, HistoryIdle, Enabled, Enabled},
      {"context", Checked, HistoryIdle, Enabled, Enabled}};
  EXPECT_EQ(MenuStates(first), expected) << first.Run.Output;
  const auto menus = OfKind(first.Events, "menu");
  ASSERT_EQ(menus.size(), 6u) << first.Run.Output;
  EXPECT_EQ(menus[0].Fields, (std::vector<std::string>{"system", "up"}));
  EXPECT_EQ(menus[1].Fields, (std::vector<std::string>{"system", "closed"})) << "V chose an entry";
  EXPECT_EQ(menus[3].Fields, (std::vector<std::string>{"context", "closed"})) << "B chose an entry";
  // "About": the version, the build, the system and where the records are.
  const auto dialogs = DialogsOf(first.Events);
  ASSERT_EQ(dialogs.size(), 1u) << first.Run.Output;
  EXPECT_EQ(dialogs[0].Caption, "About");
  EXPECT_EQ(dialogs[0].Height, 250);
  EXPECT_EQ(dialogs[0].Text.rfind("UZE Unit Firmware Upgrade 2.12\rBuild ", 0), 0u) << dialogs[0].Text;
  EXPECT_NE(dialogs[0].Text.find("\rWindows "), std::string::npos) << dialogs[0].Text;
  std::string path = dialogs[0].Text.substr(dialogs[0].Text.find("Records of every attempt:\r") + 26);
  std::erase(path, '\r');
  EXPECT_EQ(path.rfind("C:\\", 0), 0u) << path;
  EXPECT_EQ(path.substr(path.size() - 27), "\\uze-upgrade\\upgrades.jsonl") << path;
  // "Open records folder" (O) showed that folder.
  EXPECT_EQ(menus.size() > 5 ? menus[5].Fields : std::vector<std::string>{},
            (std::vector<std::string>{"context", "closed"}));
  EXPECT_NE(s_explorer, 0) << "no Explorer on " << s_recordsFolder;
  EXPECT_TRUE(OfKind(first.Events, "failed").empty()) << first.Run.Output;
  EXPECT_EQ(OfKind(first.Events, "exit").size(), 1u) << first.Run.Output;
  EXPECT_EQ(first.Run.ExitStatus, 0) << first.Run.Output;
}

TEST_F(WineMenus, VerifyAfterUpgradeIsKeptInTheRegistryForTheNextStartWhoseUpgradeReadsBack) {
  EXPECT_EQ(s_afterFirst, "0x1") << "checked in the first start";
  const TDriven& second = s_second;
  s_panel->Stop();
  const auto states = MenuStates(second);
  ASSERT_EQ(states.size(), 6u) << second.Run.Output;
  EXPECT_EQ(states[0], (std::vector<std::string>{"system", Checked, HistoryIdle, Enabled, Enabled}))
      << "found checked at the start";
  // During the run every entry is off limits, and the keys of the open menus chose nothing: no
  // "About", and the setting stayed.
  EXPECT_EQ(states[2], (std::vector<std::string>{"system", CheckedGreyed, Greyed, Greyed, Greyed}));
  EXPECT_EQ(states[3], (std::vector<std::string>{"context", CheckedGreyed, Greyed, Greyed, Greyed}));
  EXPECT_EQ(DialogsOf(second.Events), (std::vector<TDialog>{RemovePrg, Completion("2.05", "2.11")}))
      << second.Run.Output;
  const auto statuses = StatusesOf(second.Events);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Verifying..."), statuses.end()) << second.Run.Output;
  EXPECT_GE(s_panel->ExchangeCount(EExchange::ServiceRead), 128u) << "the read-back frames";
  ExpectBootLoaderPanelUpgraded(*s_panel, "UZER2", false);
  // The record: upgraded and verified, every written byte read back.
  nlohmann::json closing;
  std::ifstream records(s_recordFile);
  for (std::string line; std::getline(records, line);) {
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_object() && record.contains("outcome") && record["port"].value("com", 0) == Com)
      closing = record;
  }
  EXPECT_EQ(closing.value("outcome", ""), "upgraded") << s_recordFile;
  EXPECT_EQ(closing["verified"], nlohmann::json({{"bytes", 7868}}));
  // Unchecked from the context menu once the run had ended; kept so.
  EXPECT_EQ(states[4], (std::vector<std::string>{"system", Enabled, HistoryIdle, Enabled, Enabled}));
  EXPECT_EQ(s_afterSecond, "0x0");
  EXPECT_EQ(second.Run.ExitStatus, 0) << second.Run.Output;
}

TEST_F(WineMenus, TheCommandLinesVerifyHoldsTheEntryOnForOneStartAndKeepsNothing) {
  const TDriven& forced = s_forced;
  const std::vector<std::vector<std::string>> expected = {
      {"system", CheckedGreyed, HistoryIdle, Enabled, Enabled},
      {"context", CheckedGreyed, HistoryIdle, Enabled, Enabled},
      {"system", CheckedGreyed, HistoryIdle, Enabled, Enabled},
      {"context", CheckedGreyed, HistoryIdle, Enabled, Enabled}};
  EXPECT_EQ(MenuStates(forced), expected) << forced.Run.Output;
  EXPECT_EQ(s_afterForced, "0x0") << "what was kept stays";
  EXPECT_EQ(forced.Run.ExitStatus, 0) << forced.Run.Output;
}

}  // namespace
