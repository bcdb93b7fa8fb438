// The native Windows windows in process, worked as a technician and a driver work them: the four
// windows' names, sizes and texts, the port field's clamp and filter, the gauge's messages, Timer2,
// the message dialog's caption, text and height, the jumper instructions closed three ways, the
// recovery offer's texts and answers, one upgrade at a time, the tutorial's pages, and the notice of
// a record that could not be written; what screen readers read of every control (MSAA, as
// AccessibleObjectFromWindow gives it), the access keys and their underlined letters, a move to a
// monitor of another DPI, and the pictures' smooth scaling. Needs a display (Wine on Xvfb); skipped
// without one.

#include <gtest/gtest.h>

// The serial layer's headers come before <windows.h>, which defines some of their names as macros.
#include "app/Interrupt.h"
#include "app/WindowRecord.h"
#include "forms/Forms.h"
#include "hooks/AppHooks.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <oleacc.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RecordFiles.h"
#include "ScopedEnv.h"
#include "win32ui/ControlIds.h"
#include "win32ui/History.h"
#include "win32ui/HistoryIds.h"
#include "win32ui/Main.h"
#include "win32ui/Program.h"
#include "win32ui/WinControls.h"

using namespace UzeWindows;
using Win32Ui::Px;

namespace {

std::string TextOf(HWND window) {
  char text[4096] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

SIZE ClientSize(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return {client.right, client.bottom};
}

// Runs action from inside the loop of the modal window shown next, once it is up: keys and clicks
// typed before a window came up are not its answer. Returns the timer, for KillTimer.
std::function<void()>& PendingAction() {
  static std::function<void()> pending;
  return pending;
}
UINT_PTR WhenUp(std::function<void()> action) {
  PendingAction() = std::move(action);
  return SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (const auto run = std::exchange(PendingAction(), nullptr)) run();
  });
}

class NativeWindows : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    Win32Ui::ReadSystemDpi();
    // Without a display Wine creates no windows: nothing to test then.
    HWND probe = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (probe == nullptr) return;
    DestroyWindow(probe);
    Program = std::make_unique<Win32Ui::TProgram>();
    Program->Form1().Show();
  }
  static void TearDownTestSuite() { Program.reset(); }

  void SetUp() override {
    if (!Program) GTEST_SKIP() << "no display: the windows cannot be created";
    Main = FindWindowA(MainClass, nullptr);
    ASSERT_NE(Main, nullptr);
  }

  static inline std::unique_ptr<Win32Ui::TProgram> Program;
  HWND Main = nullptr;
};

TEST_F(NativeWindows, NamesSizesAndTexts) {
  EXPECT_EQ(TextOf(Main), Forms::Main::Caption);
  EXPECT_EQ(ClientSize(Main).cx, Px(240));
  EXPECT_EQ(ClientSize(Main).cy, Px(145));
  const struct {
    int Id;
    const char* Text;
  } controls[] = {{Label1, "Click on the arrow to start..."},
                  {Label2, "v. 2.12"},
                  {Label3, "Info..."},
                  {Label4, "Tutorial..."},
                  {Label5, "Com:"},
                  {Edit1, "1"}};
  for (const auto& control : controls) {
    HWND child = GetDlgItem(Main, control.Id);
    ASSERT_NE(child, nullptr) << control.Id;
    EXPECT_EQ(TextOf(child), control.Text);
  }
  HWND tutorial = FindWindowA(TutorialClass, nullptr);
  HWND jumpers = FindWindowA(JumpersClass, nullptr);
  HWND messages = FindWindowA(MessagesClass, nullptr);
  ASSERT_TRUE(tutorial && jumpers && messages);
  EXPECT_EQ(TextOf(tutorial), TutorialTitle);
  EXPECT_EQ(TextOf(jumpers), JumpersTitle);
  EXPECT_EQ(ClientSize(tutorial).cx, Px(212));
  EXPECT_EQ(ClientSize(tutorial).cy, Px(291));
  EXPECT_EQ(ClientSize(jumpers).cx, Px(806));
  EXPECT_EQ(ClientSize(jumpers).cy, Px(454));
  EXPECT_EQ(ClientSize(messages).cx, Px(357));
  EXPECT_EQ(ClientSize(messages).cy, Px(96));
  for (HWND window : {tutorial, jumpers, messages}) {
    EXPECT_FALSE(IsWindowVisible(window));  // created hidden
    EXPECT_TRUE(GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  }
  EXPECT_TRUE(GetWindowLongPtrA(messages, GWL_STYLE) & WS_THICKFRAME);  // only the dialog is sizable
  EXPECT_FALSE(GetWindowLongPtrA(jumpers, GWL_STYLE) & WS_THICKFRAME);
  EXPECT_EQ(TextOf(FindWindowA(ApplicationClass, nullptr)), Forms::ApplicationTitle);
}

TEST_F(NativeWindows, PortFieldClampsAndFiltersTypedCharacters) {
  HWND edit = GetDlgItem(Main, Edit1);
  const struct {
    const char* Set;
    const char* After;
  } rows[] = {{"0", "1"}, {"65", "64"}, {"100", "64"}, {"064", "64"}, {"abc", "abc"}, {"", ""}, {"7", "7"}};
  for (const auto& row : rows) {
    SetDlgItemTextA(Main, Edit1, row.Set);
    EXPECT_EQ(TextOf(edit), row.After) << row.Set;
  }
  // Typed characters (posted, as the keyboard posts them) pass the key preview and the filter.
  SetDlgItemTextA(Main, Edit1, "");
  for (const char c : std::string("a1 -+x2.\b3"))
    PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 0);
  Win32Ui::ProcessPendingMessages();
  EXPECT_EQ(TextOf(edit), "13");
  SetDlgItemTextA(Main, Edit1, "1");
}

TEST_F(NativeWindows, GaugeAnswersTheProgressBarsMessages) {
  TGauge& gauge = Program->Form1().Ui().Gauge();
  gauge.SetMax(448);
  gauge.SetProgress(500);  // clamped to the maximum
  HWND control = GetDlgItem(Main, Gauge);
  EXPECT_EQ(SendMessageA(control, GaugeGetPos, 0, 0), 448);
  EXPECT_EQ(SendMessageA(control, GaugeGetRange, FALSE, 0), 448);
  EXPECT_EQ(SendMessageA(control, GaugeGetRange, TRUE, 0), 0);
  gauge.SetMax(100);
  gauge.SetProgress(0);
  EXPECT_EQ(SendMessageA(control, GaugeGetPos, 0, 0), 0);
}

TEST_F(NativeWindows, Timer2RestoresTheIdlePromptAndTheTutorialsIntro) {
  TUpgradeUi& ui = Program->Form1().Ui();
  HWND tutorial = FindWindowA(TutorialClass, nullptr);
  ui.SetStatusText("Reading Error");
  ui.SetStatusColor(TStatusColor::Maroon);
  ui.TutorialStep1AtStart();
  EXPECT_EQ(SendMessageA(tutorial, TutorialGetPages, 0, 0), PageStep1);
  ui.EnableTimer2();
  ui.EnableTimer2();  // does not restart
  EXPECT_EQ(SendMessageA(Main, MainGetTimer2, 0, 0), 1);
  EXPECT_EQ(SendMessageA(Main, MainGetStatusColor, 0, 0), 0x000080);
  // The timer's message as Windows delivers it.
  SendMessageA(Main, WM_TIMER, 2, 0);
  EXPECT_EQ(TextOf(GetDlgItem(Main, Label1)), Forms::Main::IdlePrompt);
  EXPECT_EQ(SendMessageA(Main, MainGetStatusColor, 0, 0), 0x800000);
  EXPECT_EQ(SendMessageA(Main, MainGetTimer2, 0, 0), 0);
  EXPECT_EQ(SendMessageA(tutorial, TutorialGetPages, 0, 0), PageIntro | PageStrip);
}

TEST_F(NativeWindows, NoticeShowsCaptionTextAndHeightAndClosesThreeWays) {
  HWND dialog = FindWindowA(MessagesClass, nullptr);
  HWND button = GetDlgItem(dialog, MessagesButton);
  const struct {
    const char* Name;
    std::function<void()> Close;
  } ways[] = {
      {"OK", [&] { PostMessageA(button, BM_CLICK, 0, 0); }},
      {"Enter", [&] { PostMessageA(dialog, WM_CHAR, '\r', 0); }},
      {"close box", [&] { PostMessageA(dialog, WM_CLOSE, 0, 0); }},
  };
  int width = -1;
  for (const auto& way : ways) {
    WhenUp(way.Close);
    ShowNotice("Info", "a\r\rb", 280);
    EXPECT_FALSE(IsWindowVisible(dialog)) << way.Name;
    EXPECT_EQ(TextOf(dialog), "Info");
    EXPECT_EQ(TextOf(GetDlgItem(dialog, MsgLbl)), "a\r\rb");  // as given: carriage returns
    RECT outer{};
    GetWindowRect(dialog, &outer);
    EXPECT_EQ(outer.bottom - outer.top, Px(280));
    if (width >= 0) {
      EXPECT_EQ(outer.right - outer.left, width);
    }
    width = outer.right - outer.left;
  }
  // Escape does nothing: the OK that follows closes it.
  WhenUp([&] {
    PostMessageA(dialog, WM_CHAR, 0x1B, 0);
    PostMessageA(button, BM_CLICK, 0, 0);
  });
  ShowNotice("", "x", 130);
  EXPECT_EQ(TextOf(dialog), "");
  RECT outer{};
  GetWindowRect(dialog, &outer);
  EXPECT_EQ(outer.bottom - outer.top, Px(130));
}

TEST_F(NativeWindows, RecoveryOfferShowsItsTextAndOnlyAPressOfRecoverAccepts) {
  HWND dialog = FindWindowA(RecoveryClass, nullptr);
  ASSERT_NE(dialog, nullptr);
  HWND accept = GetDlgItem(dialog, RecoveryAccept);
  HWND decline = GetDlgItem(dialog, RecoveryDecline);
  ASSERT_TRUE(accept && decline && GetDlgItem(dialog, RecoveryLbl));
  EXPECT_FALSE(IsWindowVisible(dialog));
  EXPECT_EQ(ClientSize(dialog).cx, Px(357));
  EXPECT_EQ(ClientSize(dialog).cy, Px(263));
  EXPECT_TRUE(GetWindowLongPtrA(dialog, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(GetWindowLongPtrA(dialog, GWL_STYLE) & WS_THICKFRAME);
  EXPECT_EQ(TextOf(accept), "Recover...");
  EXPECT_EQ(TextOf(decline), "Cancel");

  const auto typed = [dialog](const char* keys) {
    for (const char* key = keys; *key; ++key)
      PostMessageA(dialog, WM_CHAR, static_cast<unsigned char>(*key), 0);
  };
  const struct {
    const char* Name;
    std::function<void()> Answer;
    bool Accepted;
  } ways[] = {
      {"Recover...", [&] { PostMessageA(accept, BM_CLICK, 0, 0); }, true},
      {"Tab, Enter", [&] { typed("\t\r"); }, true},
      {"Tab, space", [&] { typed("\t "); }, true},
      {"Enter", [&] { typed("\r"); }, false},  // the focus starts on Cancel at every showing
      {"space", [&] { typed(" "); }, false},
      {"Cancel", [&] { PostMessageA(decline, BM_CLICK, 0, 0); }, false},
      {"Tab, Escape", [&] { typed("\t\x1b"); }, false},
      {"Tab, Tab, Enter", [&] { typed("\t\t\r"); }, false},
      {"close box", [&] { PostMessageA(dialog, WM_CLOSE, 0, 0); }, false},
  };
  for (const auto& way : ways) {
    WhenUp([&] {
      typed("ry1");  // other characters do nothing
      way.Answer();
    });
    EXPECT_EQ(
        Program->Recovery().ShowOffer("Recover panel?", "The panel on COM3 does not answer.\r\rRecover it?"),
        way.Accepted)
        << way.Name;
    EXPECT_FALSE(IsWindowVisible(dialog)) << way.Name;
    EXPECT_TRUE(IsWindowEnabled(Main)) << way.Name;
  }
  EXPECT_EQ(TextOf(dialog), "Recover panel?");
  EXPECT_EQ(TextOf(GetDlgItem(dialog, RecoveryLbl)), "The panel on COM3 does not answer.\r\rRecover it?");
}

TEST_F(NativeWindows, JumperInstructionsCloseByContinueEnterOrCloseBox) {
  HWND jumpers = FindWindowA(JumpersClass, nullptr);
  TUpgradeUi& ui = Program->Form1().Ui();
  for (UINT message : {UINT{BM_CLICK}, UINT{WM_CHAR}, UINT{WM_CLOSE}}) {
    WhenUp([&] {
      if (message == BM_CLICK) PostMessageA(GetDlgItem(jumpers, JumpersButton), BM_CLICK, 0, 0);
      if (message == WM_CHAR) PostMessageA(jumpers, WM_CHAR, '\r', 0);
      if (message == WM_CLOSE) PostMessageA(jumpers, WM_CLOSE, 0, 0);
    });
    ui.ShowJumperInstructions();
    EXPECT_FALSE(IsWindowVisible(jumpers)) << message;
    EXPECT_TRUE(IsWindowEnabled(Main)) << message;  // enabled again after the modal showing
  }
}

// Enter and a click typed before the jumper instructions came up (a second Enter while the panel
// was being identified) do not close them: they stay up until Enter is pressed for them.
TEST_F(NativeWindows, KeysAndClicksTypedBeforeAModalWindowCameUpDoNotAnswerIt) {
  HWND jumpers = FindWindowA(JumpersClass, nullptr);
  TUpgradeUi& ui = Program->Form1().Ui();
  HWND button = GetDlgItem(jumpers, JumpersButton);
  const struct {
    const char* Name;
    HWND Target;
    UINT Message;
    WPARAM W;
  } typedAhead[] = {
      {"Enter", jumpers, WM_CHAR, '\r'},
      {"Enter key", jumpers, WM_KEYDOWN, VK_RETURN},
      {"click on Continue...", button, WM_LBUTTONDOWN, MK_LBUTTON},
  };
  for (const auto& key : typedAhead) {
    PostMessageA(key.Target, key.Message, key.W, MAKELPARAM(2, 2));
    if (key.Message == WM_LBUTTONDOWN) PostMessageA(key.Target, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    Sleep(30);  // the window comes up later than the key was typed
    bool upOnceTheKeyWasThrough = false;
    const UINT_PTR timer = WhenUp([&] {
      // Timer messages come when no other message waits: the key typed ahead has been through.
      upOnceTheKeyWasThrough = IsWindowVisible(jumpers) != FALSE;
      PostMessageA(jumpers, WM_CHAR, '\r', 0);
    });
    ui.ShowJumperInstructions();
    KillTimer(nullptr, timer);
    PendingAction() = nullptr;
    EXPECT_TRUE(upOnceTheKeyWasThrough) << key.Name << " typed ahead closed the window";
    EXPECT_FALSE(IsWindowVisible(jumpers)) << key.Name;
  }
}

// An Enter (or a click) typed while a modal window was still on the screen, and still queued once
// the window's answer has hidden it, was meant for that window: it does not reach the main window
// and start an upgrade. An Enter typed afterwards does.
TEST_F(NativeWindows, KeysTypedWhileAModalWindowWasUpDoNotReachTheWindowBeneathIt) {
  HWND jumpers = FindWindowA(JumpersClass, nullptr);
  HWND edit = GetDlgItem(Main, Edit1);
  TUpgradeUi& ui = Program->Form1().Ui();
  int runs = 0;
  Program->Form1().RunUpgradeAction = [&](TUpgradeUi&) { ++runs; };
  const struct {
    const char* Name;
    HWND Target;
    UINT Message;
    WPARAM W;
  } leftOver[] = {
      {"Enter", edit, WM_CHAR, '\r'},
      {"click on the arrow", GetDlgItem(Main, Image2), WM_LBUTTONDOWN, MK_LBUTTON},
  };
  for (const auto& key : leftOver) {
    const UINT_PTR timer = WhenUp([&] {
      // Continue... pressed, then the key typed: still in the queue once the window has gone.
      PostMessageA(GetDlgItem(jumpers, JumpersButton), BM_CLICK, 0, 0);
      PostMessageA(key.Target, key.Message, key.W, MAKELPARAM(2, 2));
      if (key.Message == WM_LBUTTONDOWN) PostMessageA(key.Target, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
      Sleep(30);  // the window goes later than the key was typed
    });
    ui.ShowJumperInstructions();
    KillTimer(nullptr, timer);
    PendingAction() = nullptr;
    EXPECT_FALSE(IsWindowVisible(jumpers)) << key.Name;
    Win32Ui::ProcessPendingMessages();
    EXPECT_EQ(runs, 0) << key.Name << " typed on the jumper instructions started an upgrade";
  }
  Sleep(30);
  PostMessageA(edit, WM_CHAR, '\r', 0);
  Win32Ui::ProcessPendingMessages();
  EXPECT_EQ(runs, 1) << "an Enter typed after the window had gone";
}

// The program's taskbar button shows the application title: the application window carries it (its
// icon: the Wine windows test, where the program has its resources), and owns the main window, which keeps
// its caption and has no button of its own. Minimised, the program hides its windows behind that button;
// restored, the main window comes back active.
TEST_F(NativeWindows, TheTaskbarButtonIsTheApplicationsAndMinimisesAndRestoresTheWindows) {
  HWND application = FindWindowA(ApplicationClass, nullptr);
  ASSERT_NE(application, nullptr);
  EXPECT_EQ(TextOf(application), Forms::ApplicationTitle);
  EXPECT_EQ(TextOf(Main), Forms::Main::Caption);
  EXPECT_EQ(GetWindow(Main, GW_OWNER), application);
  EXPECT_EQ(GetWindow(application, GW_OWNER), nullptr);
  EXPECT_TRUE(IsWindowVisible(application));
  const auto exStyle = GetWindowLongPtrA(application, GWL_EXSTYLE);
  EXPECT_FALSE(exStyle & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(GetWindowLongPtrA(Main, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  RECT area{};
  GetWindowRect(application, &area);
  EXPECT_EQ(area.right - area.left, 0);
  EXPECT_EQ(area.bottom - area.top, 0);

  // The main window's minimise box, the tutorial open beside it.
  HWND tutorial = FindWindowA(TutorialClass, nullptr);
  TUpgradeUi& ui = Program->Form1().Ui();
  ui.ShowTutorial();
  SendMessageA(Main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  Win32Ui::ProcessPendingMessages();
  EXPECT_TRUE(IsIconic(application));
  EXPECT_FALSE(IsWindowVisible(Main));
  EXPECT_FALSE(IsWindowVisible(tutorial));
  EXPECT_FALSE(IsIconic(Main));
  // The taskbar button's restore.
  SendMessageA(application, WM_SYSCOMMAND, SC_RESTORE, 0);
  Win32Ui::ProcessPendingMessages();
  EXPECT_FALSE(IsIconic(application));
  EXPECT_TRUE(IsWindowVisible(Main));
  EXPECT_TRUE(IsWindowVisible(tutorial));
  EXPECT_EQ(GetActiveWindow(), Main);
  ui.HideTutorial();
}

TEST_F(NativeWindows, OneUpgradeAtATimeStartedByTheArrowOrEnter) {
  int runs = 0;
  int nested = -1;
  Win32Ui::TForm1& form = Program->Form1();
  form.RunUpgradeAction = [&](TUpgradeUi&) {
    ++runs;
    nested = static_cast<int>(SendMessageA(Main, MainGetRunning, 0, 0));
    SendMessageA(GetDlgItem(Main, Image2), BM_CLICK, 0, 0);  // a second start during the run
  };
  PostMessageA(GetDlgItem(Main, Image2), BM_CLICK, 0, 0);
  Win32Ui::ProcessPendingMessages();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(SendMessageA(Main, MainGetRunning, 0, 0), 0);
  // Enter typed into the port field starts one too, and does not reach the field.
  PostMessageA(GetDlgItem(Main, Edit1), WM_CHAR, '\r', 0);
  Win32Ui::ProcessPendingMessages();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(TextOf(GetDlgItem(Main, Edit1)), "1");
  form.RunUpgradeAction = nullptr;
}

// The menu's entries after the system's own in the system menu, and alone in the context menu;
// every access key once; every entry off limits during a run; "History..." opens what program start
// gives, owned by the main window.
TEST_F(NativeWindows, MenuEntriesInTheSystemMenuAndTheContextMenu) {
  const auto texts = [](HMENU menu) {
    std::vector<std::string> all;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      char text[128] = {};
      GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
      all.push_back(GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR ? "-" : text);
    }
    return all;
  };
  const std::vector<std::string> entries = {"&Verify after upgrade", "&History...", "&Open records folder",
                                            "A&bout"};
  Win32Ui::TForm1& form = Program->Form1();
  const std::vector<std::string> system = texts(GetSystemMenu(Main, FALSE));
  ASSERT_GT(system.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(system.end() - 5, system.end()),
            (std::vector<std::string>{"-", entries[0], entries[1], entries[2], entries[3]}));
  EXPECT_EQ(texts(form.Menu.ContextMenu()), entries);
  std::vector<char> keys;
  for (const std::string& text : system) {
    const std::size_t mark = text.find('&');
    if (mark == std::string::npos || mark + 1 >= text.size()) continue;
    const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(text[mark + 1])));
    EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 0) << text << " takes a key another entry has";
    keys.push_back(key);
  }

  const auto states = [&](LPARAM which) {
    std::vector<LRESULT> all;
    for (const int id : {MenuVerifyAfterUpgrade, MenuHistory, MenuOpenRecordsFolder, MenuAbout})
      all.push_back(SendMessageA(Main, MainGetMenuState, static_cast<WPARAM>(id), which));
    return all;
  };
  const LRESULT grey = MenuGrayed;
  HWND owner = nullptr;
  form.Menu.OpenHistory = [&](HWND given) { owner = given; };
  for (const LPARAM which : {0, 1}) EXPECT_EQ(states(which)[1], 0) << "History... with a window to open";
  std::vector<LRESULT> during[2];
  form.RunUpgradeAction = [&](TUpgradeUi&) {
    during[0] = states(0);
    during[1] = states(1);
    SendMessageA(Main, WM_COMMAND, MenuHistory, 0);  // chosen during the run: nothing
  };
  PostMessageA(GetDlgItem(Main, Image2), BM_CLICK, 0, 0);
  Win32Ui::ProcessPendingMessages();
  form.RunUpgradeAction = nullptr;
  for (const auto& menu : during) {
    ASSERT_EQ(menu.size(), 4u);
    for (const LRESULT state : menu) EXPECT_EQ(state & grey, grey);
  }
  EXPECT_EQ(owner, nullptr);
  // After the run.
  EXPECT_EQ(states(0)[3], 0);
  SendMessageA(Main, WM_SYSCOMMAND, MenuHistory, 0);
  EXPECT_EQ(owner, Main);
  owner = nullptr;
  SendMessageA(Main, WM_COMMAND, MenuHistory, 0);
  EXPECT_EQ(owner, Main);
  form.Menu.OpenHistory = nullptr;
  for (const LPARAM which : {0, 1}) EXPECT_EQ(states(which)[1], grey) << "History... with nothing to open";
}

// The program's start handler (WinMain.cpp) with a state folder under a regular file: the run's
// own report, then one notice that the record could not be written, for each attempt.
TEST_F(NativeWindows, ARecordThatCannotBeWrittenIsToldOnceAfterEachAttemptsOwnReport) {
  TRecordDir dir;
  std::ofstream(dir.Path() / "a-file") << "not a folder";
  const TScopedEnv local("LOCALAPPDATA", (dir.Path() / "a-file").string());
  std::vector<std::string> told;  // the captions of the notices, as the windows' handler gets them
  SetNoticeObserver(
      [&told](const std::string& caption, const std::string&, int32_t) { told.push_back(caption); });
  // Every message dialog is answered by its OK as soon as it is up.
  const UINT_PTR answerer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
    HWND dialog = FindWindowA(MessagesClass, nullptr);
    if (IsWindowVisible(dialog)) PostMessageA(GetDlgItem(dialog, MessagesButton), BM_CLICK, 0, 0);
  });
  Win32Ui::TForm1& form = Program->Form1();
  form.RunUpgradeAction = [](TUpgradeUi& ui) {
    RunInterruptibleAttempt(
        ui, [](TUpgradeUi&) { ShowNotice("Error!", "Writing error", 130); }, [](uint32_t) {});
  };
  for (int start = 0; start < 2; ++start) {
    PostMessageA(GetDlgItem(Main, Image2), BM_CLICK, 0, 0);
    Win32Ui::ProcessPendingMessages();
  }
  KillTimer(nullptr, answerer);
  SetNoticeObserver(nullptr);
  form.RunUpgradeAction = nullptr;

  EXPECT_EQ(told, (std::vector<std::string>{"Error!", RecordNoticeCaption, "Error!", RecordNoticeCaption}));
  HWND dialog = FindWindowA(MessagesClass, nullptr);
  EXPECT_EQ(TextOf(dialog), RecordNoticeCaption);
  const std::string text = TextOf(GetDlgItem(dialog, MsgLbl));
  EXPECT_EQ(text.rfind("The upgrade record could not be written to " + (dir.Path() / "a-file").string(), 0),
            0u)
      << text;
}

TEST_F(NativeWindows, TutorialPagesAndStart) {
  TUpgradeUi& ui = Program->Form1().Ui();
  HWND tutorial = FindWindowA(TutorialClass, nullptr);
  HWND start = GetDlgItem(tutorial, TutorialStart);
  ui.TutorialIntro();
  EXPECT_TRUE(IsWindowVisible(start) || !IsWindowVisible(tutorial));
  SendMessageA(start, BM_CLICK, 0, 0);  // "Start..."
  EXPECT_EQ(SendMessageA(tutorial, TutorialGetPages, 0, 0), PageStep1);
  ui.TutorialStep3();
  EXPECT_EQ(SendMessageA(tutorial, TutorialGetPages, 0, 0), PageStep1 | PageStep3);
  // "Tutorial..." shows it beside the main window, top aligned.
  SendMessageA(GetDlgItem(Main, Label4), BM_CLICK, 0, 0);
  EXPECT_TRUE(IsWindowVisible(tutorial));
  RECT main{}, side{};
  GetWindowRect(Main, &main);
  GetWindowRect(tutorial, &side);
  EXPECT_EQ(side.left, main.right);
  EXPECT_EQ(side.top, main.top);
  ui.HideTutorial();
  ui.TutorialIntro();
  EXPECT_EQ(SendMessageA(tutorial, TutorialGetPages, 0, 0), PageIntro | PageStrip);
}

// --- Screen readers

// What a screen reader reads of a window's client area (MSAA; UI Automation reads the same).
struct TRead {
  long Role = 0;
  std::string Name, Value, Description, Shortcut, DefaultAction;
  long State = 0;
};

std::string Narrow(BSTR text) {
  std::string narrow;
  if (text == nullptr) return narrow;
  for (const wchar_t* c = text; *c != 0; ++c) narrow += static_cast<char>(*c);
  SysFreeString(text);
  return narrow;
}

TRead ReadAccessible(HWND window) {
  TRead read;
  IAccessible* accessible = nullptr;
  const HRESULT found = AccessibleObjectFromWindow(
      window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible), reinterpret_cast<void**>(&accessible));
  if (FAILED(found) || accessible == nullptr) {
    ADD_FAILURE() << "no accessible object: " << std::hex << found << ", WM_GETOBJECT answers "
                  << SendMessageA(window, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CLIENT));
    return read;
  }
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  VARIANT role{}, state{};
  if (SUCCEEDED(accessible->get_accRole(self, &role)) && role.vt == VT_I4) read.Role = role.lVal;
  if (SUCCEEDED(accessible->get_accState(self, &state)) && state.vt == VT_I4) read.State = state.lVal;
  BSTR text = nullptr;
  if (accessible->get_accName(self, &text) == S_OK) read.Name = Narrow(text);
  text = nullptr;
  if (accessible->get_accValue(self, &text) == S_OK) read.Value = Narrow(text);
  text = nullptr;
  if (accessible->get_accDescription(self, &text) == S_OK) read.Description = Narrow(text);
  text = nullptr;
  if (accessible->get_accKeyboardShortcut(self, &text) == S_OK) read.Shortcut = Narrow(text);
  text = nullptr;
  if (accessible->get_accDefaultAction(self, &text) == S_OK) read.DefaultAction = Narrow(text);
  accessible->Release();
  return read;
}

TEST_F(NativeWindows, ScreenReadersReadEveryControlOfTheMainWindowByNameAndRole) {
  const struct {
    int Id;
    long Role;
    const char* Name;
    const char* Shortcut;
    const char* DefaultAction;
  } controls[] = {
      {Image2, ROLE_SYSTEM_PUSHBUTTON, "Start the upgrade", "Alt+S", "Press"},
      {Label3, ROLE_SYSTEM_LINK, "Info...", "Alt+I", "Jump"},
      {Label4, ROLE_SYSTEM_LINK, "Tutorial...", "Alt+T", "Jump"},
      {Label5, ROLE_SYSTEM_STATICTEXT, "Com:", "", ""},
      {Label2, ROLE_SYSTEM_STATICTEXT, "v. 2.12", "", ""},
      {Label1, ROLE_SYSTEM_STATUSBAR, "Click on the arrow to start...", "", ""},
      {Gauge, ROLE_SYSTEM_PROGRESSBAR, "Progress", "", ""},
      {Edit1, ROLE_SYSTEM_TEXT, "COM port number", "", ""},
  };
  for (const auto& control : controls) {
    SCOPED_TRACE(control.Name);
    const TRead read = ReadAccessible(GetDlgItem(Main, control.Id));
    EXPECT_EQ(read.Role, control.Role);
    EXPECT_EQ(read.Name, control.Name);
    EXPECT_EQ(read.Shortcut, control.Shortcut);
    EXPECT_EQ(read.DefaultAction, control.DefaultAction);
    if (control.Role == ROLE_SYSTEM_LINK) {
      EXPECT_TRUE(read.State & STATE_SYSTEM_LINKED);
    }
  }
  EXPECT_EQ(ReadAccessible(GetDlgItem(Main, Image2)).Description, Forms::Main::Image2Access.Description);
  EXPECT_EQ(ReadAccessible(GetDlgItem(Main, Edit1)).Description, "1 to 64");

  // The status line's name follows its text; the gauge's value its percentage.
  TUpgradeUi& ui = Program->Form1().Ui();
  ui.SetStatusText("Erasing flash...");
  EXPECT_EQ(ReadAccessible(GetDlgItem(Main, Label1)).Name, "Erasing flash...");
  ui.SetStatusText(Forms::Main::IdlePrompt);
  TGauge& gauge = ui.Gauge();
  const struct {
    int Max, Progress;
    const char* Value;
  } steps[] = {{448, 224, "50%"}, {448, 447, "99%"}, {200, 448, "100%"}, {0, 0, "0%"}, {100, 0, "0%"}};
  for (const auto& step : steps) {
    gauge.SetMax(step.Max);
    gauge.SetProgress(step.Progress);
    EXPECT_EQ(ReadAccessible(GetDlgItem(Main, Gauge)).Value, step.Value) << step.Max << ", " << step.Progress;
  }
}

TEST_F(NativeWindows, ScreenReadersReadTheJumperInstructionsTutorialAndDialogs) {
  HWND jumpers = FindWindowA(JumpersClass, nullptr);
  const TRead board = ReadAccessible(GetDlgItem(jumpers, JumpersImage1));
  EXPECT_EQ(board.Role, ROLE_SYSTEM_GRAPHIC);
  EXPECT_EQ(board.Name, Forms::Jumpers::Image1Access.Name);
  EXPECT_EQ(ReadAccessible(GetDlgItem(jumpers, JumpersImage2)).Name, Forms::Jumpers::Image2Access.Name);
  for (size_t i = 0; i < std::size(Forms::Jumpers::Steps); ++i) {
    const TRead step = ReadAccessible(GetDlgItem(jumpers, JumpersStep1 + static_cast<int>(i)));
    EXPECT_EQ(step.Role, ROLE_SYSTEM_STATICTEXT);
    EXPECT_EQ(step.Name, Forms::Jumpers::Steps[i].Text);
  }
  const TRead button = ReadAccessible(GetDlgItem(jumpers, JumpersButton));
  EXPECT_EQ(button.Role, ROLE_SYSTEM_PUSHBUTTON);
  EXPECT_EQ(button.Name, "Continue...");

  // The tutorial's texts: those of the page shown are there to read, the others hidden.
  TUpgradeUi& ui = Program->Form1().Ui();
  HWND tutorial = FindWindowA(TutorialClass, nullptr);
  ui.ShowTutorial();
  const auto readTexts = [tutorial] {
    std::vector<std::string> texts;
    for (size_t i = 0; i < std::size(Forms::Tutorial::Texts); ++i) {
      HWND text = GetDlgItem(tutorial, TutorialText1 + static_cast<int>(i));
      if (!IsWindowVisible(text)) continue;
      const TRead read = ReadAccessible(text);
      EXPECT_EQ(read.Role, ROLE_SYSTEM_STATICTEXT);
      texts.push_back(read.Name);
    }
    return texts;
  };
  ui.TutorialIntro();
  EXPECT_EQ(readTexts(),
            (std::vector<std::string>{Forms::Tutorial::Texts[0].Text, Forms::Tutorial::Texts[1].Text}));
  const TRead start = ReadAccessible(GetDlgItem(tutorial, TutorialStart));
  EXPECT_EQ(start.Role, ROLE_SYSTEM_LINK);
  EXPECT_EQ(start.Name, "Start...");
  ui.TutorialStep1AtStart();
  ui.TutorialStep3();
  EXPECT_EQ(readTexts(), (std::vector<std::string>{"STEP 3", Forms::Tutorial::Texts[8].Text,
                                                   Forms::Tutorial::Texts[9].Text}));
  ui.HideTutorial();
  ui.TutorialIntro();

  // The message dialog: its text and OK.
  HWND messages = FindWindowA(MessagesClass, nullptr);
  bool read = false;
  const UINT_PTR timer = WhenUp([&] {
    EXPECT_EQ(ReadAccessible(GetDlgItem(messages, MsgLbl)).Role, ROLE_SYSTEM_STATICTEXT);
    EXPECT_EQ(ReadAccessible(GetDlgItem(messages, MsgLbl)).Name, "Writing error");
    EXPECT_EQ(ReadAccessible(GetDlgItem(messages, MessagesButton)).Role, ROLE_SYSTEM_PUSHBUTTON);
    read = true;
    PostMessageA(messages, WM_CHAR, '\r', 0);
  });
  ShowNotice("Error!", "Writing error", 130);
  KillTimer(nullptr, timer);
  EXPECT_TRUE(read);
}

// A screen reader's default action does what a click does, once its request has returned.
TEST_F(NativeWindows, ScreenReadersDefaultActionClicks) {
  int runs = 0;
  Win32Ui::TForm1& form = Program->Form1();
  form.RunUpgradeAction = [&runs](TUpgradeUi&) { ++runs; };
  IAccessible* arrow = nullptr;
  ASSERT_TRUE(SUCCEEDED(AccessibleObjectFromWindow(GetDlgItem(Main, Image2), static_cast<DWORD>(OBJID_CLIENT),
                                                   __uuidof(IAccessible), reinterpret_cast<void**>(&arrow))));
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  EXPECT_EQ(arrow->accDoDefaultAction(self), S_OK);
  arrow->Release();
  EXPECT_EQ(runs, 0);  // not inside the request
  Win32Ui::ProcessPendingMessages();
  EXPECT_EQ(runs, 1);
  form.RunUpgradeAction = nullptr;
}

// --- The keyboard

// Alt+S starts as Enter does, Alt+T shows the tutorial, Alt+I the information notice; the port
// field's text stays. Other letters with Alt are not the window's.
TEST_F(NativeWindows, AccessKeysDoWhatAClickDoes) {
  int runs = 0;
  Win32Ui::TForm1& form = Program->Form1();
  form.RunUpgradeAction = [&runs](TUpgradeUi&) { ++runs; };
  HWND edit = GetDlgItem(Main, Edit1);
  HWND tutorial = FindWindowA(TutorialClass, nullptr);
  HWND messages = FindWindowA(MessagesClass, nullptr);
  const LPARAM alt = 1 << 29;  // the context code: Alt is down
  PostMessageA(edit, WM_SYSCHAR, 's', alt);
  Win32Ui::ProcessPendingMessages();
  EXPECT_EQ(runs, 1);
  PostMessageA(edit, WM_SYSCHAR, 'T', alt);
  Win32Ui::ProcessPendingMessages();
  EXPECT_TRUE(IsWindowVisible(tutorial));
  Program->Form1().Ui().HideTutorial();
  std::string caption;
  const UINT_PTR timer = WhenUp([&] {
    caption = TextOf(messages);
    PostMessageA(messages, WM_CHAR, '\r', 0);
  });
  PostMessageA(edit, WM_SYSCHAR, 'i', alt);
  Win32Ui::ProcessPendingMessages();
  KillTimer(nullptr, timer);
  EXPECT_EQ(caption, "Info");
  // Not an access key of the window: goes on as before (the system's, not a start).
  EXPECT_FALSE(Program->Form1().FormAccessKey(L'x'));
  EXPECT_FALSE(Program->Form1().FormAccessKey(L'1'));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(TextOf(edit), "1");
  form.RunUpgradeAction = nullptr;
}

// The pixels of a control as the screen shows them.
std::vector<COLORREF> Shown(HWND control) {
  RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  RECT client{};
  GetClientRect(control, &client);
  HDC dc = GetDC(control);
  std::vector<COLORREF> pixels;
  for (int y = 0; y < client.bottom; ++y) {
    for (int x = 0; x < client.right; ++x) pixels.push_back(GetPixel(dc, x, y));
  }
  ReleaseDC(control, dc);
  return pixels;
}

// While Alt is held the access keys' letters show underlined: "Info..." and "Tutorial..." change in
// their lower rows under the first letter, and are as before once Alt is let go.
TEST_F(NativeWindows, AltShowsTheAccessKeysLetters) {
  // Windows' default, which Wine's differs from: underlined while Alt is held, not always.
  BOOL always = FALSE;
  SystemParametersInfoA(SPI_GETKEYBOARDCUES, 0, &always, 0);
  SystemParametersInfoA(SPI_SETKEYBOARDCUES, 0, nullptr, 0);
  ASSERT_FALSE(Win32Ui::AccessKeysAlwaysShown());
  HWND edit = GetDlgItem(Main, Edit1);
  for (const int id : {Label3, Label4}) {
    HWND label = GetDlgItem(Main, id);
    RECT client{};
    GetClientRect(label, &client);
    const std::vector<COLORREF> before = Shown(label);
    PostMessageA(edit, WM_SYSKEYDOWN, VK_MENU, 1 << 29);
    Win32Ui::ProcessPendingMessages();
    const std::vector<COLORREF> held = Shown(label);
    // Let go (WM_KEYUP: a WM_SYSKEYUP of Alt alone would open the window's menu, waiting for keys).
    PostMessageA(edit, WM_KEYUP, VK_MENU, static_cast<LPARAM>(0xC0000001u));
    Win32Ui::ProcessPendingMessages();
    EXPECT_EQ(Shown(label), before) << id;
    ASSERT_EQ(held.size(), before.size());
    int changed = 0;
    for (size_t i = 0; i < held.size(); ++i) {
      if (held[i] == before[i]) continue;
      ++changed;
      const int x = static_cast<int>(i) % client.right, y = static_cast<int>(i) / client.right;
      EXPECT_LT(x, Px(12)) << id << " at " << x << ", " << y;  // under the first letter
      EXPECT_GT(y, Px(9)) << id << " at " << x << ", " << y;   // below its middle
    }
    EXPECT_GT(changed, 0) << id;
  }
  // Set to underline always, the letters show without Alt.
  SystemParametersInfoA(SPI_SETKEYBOARDCUES, 0, reinterpret_cast<void*>(static_cast<INT_PTR>(TRUE)), 0);
  const std::vector<COLORREF> plain = Shown(GetDlgItem(Main, Label3));
  SystemParametersInfoA(SPI_SETKEYBOARDCUES, 0, nullptr, 0);
  EXPECT_NE(Shown(GetDlgItem(Main, Label3)), plain);
  SystemParametersInfoA(SPI_SETKEYBOARDCUES, 0, reinterpret_cast<void*>(static_cast<INT_PTR>(always)), 0);
}

// --- Screens

SIZE ClientSizeOf(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return {client.right, client.bottom};
}

RECT PlaceIn(HWND parent, HWND child) {
  RECT place{};
  GetWindowRect(child, &place);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&place), 2);
  return place;
}

int FontHeight(HWND control) {
  LOGFONTA font{};
  GetObjectA(reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font.lfHeight;
}

int IconWidth(HWND window, WPARAM which) {
  ICONINFO info{};
  if (!GetIconInfo(reinterpret_cast<HICON>(SendMessageA(window, WM_GETICON, which, 0)), &info)) return 0;
  BITMAP bitmap{};
  GetObjectA(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

// Moved to a monitor of another DPI (WM_DPICHANGED, as Windows sends it), every window lays itself
// out again from the description at that DPI: client sizes, the controls' places, the port field's
// font, the icons; and back, exactly as before.
TEST_F(NativeWindows, AMoveToAMonitorOfAnotherDpiLaysTheWindowsOutAgain) {
  const int system = Win32Ui::CurrentDpi();
  HWND tutorial = FindWindowA(TutorialClass, nullptr);
  HWND jumpers = FindWindowA(JumpersClass, nullptr);
  Program->Form1().Ui().TutorialIntro();
  for (const int dpi : {144, 120, 192, system}) {
    SCOPED_TRACE(dpi);
    for (HWND window : {Main, tutorial, jumpers}) {
      RECT suggested{};
      GetWindowRect(window, &suggested);
      SendMessageA(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    }
    const SIZE main = ClientSizeOf(Main);
    EXPECT_EQ(main.cx, Win32Ui::PxAt(240, dpi));
    EXPECT_EQ(main.cy, Win32Ui::PxAt(145, dpi));
    EXPECT_EQ(ClientSizeOf(tutorial).cx, Win32Ui::PxAt(212, dpi));
    EXPECT_EQ(ClientSizeOf(jumpers).cy, Win32Ui::PxAt(454, dpi));
    const struct {
      HWND Window;
      int Id;
      Forms::TRect Place;
    } controls[] = {
        {Main, Label1, Forms::Main::Label1.Place},
        {Main, Label4, Forms::Main::Label4.Place},
        {Main, Gauge, Forms::Main::Gauge},
        {Main, Edit1, Forms::Main::Edit1},
        {jumpers, JumpersButton, Forms::Jumpers::Button.Place},
        {jumpers, JumpersStep1 + 4, Forms::Jumpers::Steps[4].Place},
        {jumpers, JumpersImage1, {428, 0, 375, 385}},
    };
    for (const auto& control : controls) {
      const RECT expected = Win32Ui::PxAt(control.Place, dpi);
      const RECT place = PlaceIn(control.Window, GetDlgItem(control.Window, control.Id));
      EXPECT_TRUE(EqualRect(&place, &expected)) << control.Id << ": " << place.left << ", " << place.top
                                                << ", " << place.right << ", " << place.bottom;
    }
    EXPECT_EQ(FontHeight(GetDlgItem(Main, Edit1)), -(11 * dpi / 96));
    // The caption bar's icon is the one drawn for its size, not the 16 px one scaled.
    EXPECT_GE(IconWidth(Main, ICON_SMALL), Win32Ui::PxAt(16, dpi) - 1);
  }
}

// The History window too: its fonts and column widths are those of the new DPI. (Its size is the
// screen's to limit: 1120 pixels at 150 % do not fit the test's display.)
TEST_F(NativeWindows, TheHistoryWindowTakesAnotherDpiToo) {
  Win32Ui::THistoryWindow history({}, Main);
  HWND window = history.Handle();
  HWND table = GetDlgItem(window, HistoryTable);
  for (const int dpi : {144, Win32Ui::CurrentDpi()}) {
    SCOPED_TRACE(dpi);
    RECT suggested{};
    GetWindowRect(window, &suggested);
    SendMessageA(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(FontHeight(table), -(Forms::History::TableFont.PixelHeight * dpi / 96));
    EXPECT_EQ(SendMessageA(table, LVM_GETCOLUMNWIDTH, 0, 0),
              Win32Ui::PxAt(Forms::History::Columns[0].Width, dpi));
  }
}

// The pictures' smooth scaling, on pixels whose answer is known.
TEST(PictureScaling, InterpolatesEnlargedAveragesReducedAndKeepsTransparentEdgesClean) {
  using Win32Ui::TPixels;
  const uint32_t black = 0xFF000000u, white = 0xFFFFFFFFu, red = 0xFFFF0000u, clear = 0u;
  // Left half black, right half white, two pixels each.
  const TPixels halves{4, 1, {black, black, white, white}};
  EXPECT_EQ(Win32Ui::ScaleSmoothly(halves, 4, 1).Argb, halves.Argb);  // the same size: the same pixels
  // Reduced to two: each the average of the two it covers; to one: grey.
  EXPECT_EQ(Win32Ui::ScaleSmoothly(halves, 2, 1).Argb, (std::vector<uint32_t>{black, white}));
  EXPECT_EQ(Win32Ui::ScaleSmoothly(halves, 1, 1).Argb, (std::vector<uint32_t>{0xFF808080u}));
  // Enlarged to eight: the ends keep their colour, the pixels across the edge lie between.
  const TPixels wide = Win32Ui::ScaleSmoothly(halves, 8, 1);
  ASSERT_EQ(wide.Argb.size(), 8u);
  EXPECT_EQ(wide.Argb.front(), black);
  EXPECT_EQ(wide.Argb.back(), white);
  int between = 0;
  for (const uint32_t pixel : wide.Argb) {
    EXPECT_EQ(pixel >> 24, 0xFFu);
    between += pixel != black && pixel != white;
    const uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    EXPECT_TRUE(r == g && g == b);  // grey, never another colour
  }
  EXPECT_GE(between, 2);
  // A red pixel beside transparent ones, enlarged: the edge fades in alpha and stays red (its
  // premultiplied colour never exceeds its alpha): no white or black fringe.
  const TPixels dot{3, 1, {clear, red, clear}};
  const TPixels big = Win32Ui::ScaleSmoothly(dot, 9, 3);
  int partial = 0;
  for (const uint32_t pixel : big.Argb) {
    const uint32_t alpha = pixel >> 24, r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    EXPECT_EQ(r, alpha);
    EXPECT_EQ(g, 0u);
    EXPECT_EQ(b, 0u);
    partial += alpha > 0 && alpha < 255;
  }
  EXPECT_GT(partial, 0);
  EXPECT_EQ(big.Argb[4], red);  // the middle row's middle
  EXPECT_EQ(big.Argb[0], clear);
}

}  // namespace
