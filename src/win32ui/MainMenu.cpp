/*
 * Keeps the same entries in two menus, the window's system menu and a context menu, and runs the
 * handler behind a chosen one. Attach fills both menus; from then on HandleMessage takes the
 * window's messages, and a choice from either menu ends in Command. Update works out greying and
 * check marks afresh from the facts of the moment. The handlers test their own conditions again,
 * because they can be called without going through an enabled entry.
 */
#include "win32ui/MainMenu.h"

#include <windowsx.h>

#include <string>

#include "app/OpenFolder.h"
#include "app/Options.h"
#include "app/VerifySetting.h"
#include "hooks/AppHooks.h"
#include "records/RecordFile.h"
#include "win32ui/ControlIds.h"

namespace Win32Ui {

using namespace Forms::MainMenu;

namespace {

// Command maps these ids back to handlers, so an entry needs a case in both. A value without a
// case here gets 0, which is no entry's command.
UINT CommandOf(EEntry entry) {
  switch (entry) {
    case EEntry::VerifyAfterUpgrade:
      return UzeWindows::MenuVerifyAfterUpgrade;
    case EEntry::History:
      return UzeWindows::MenuHistory;
    case EEntry::OpenRecordsFolder:
      return UzeWindows::MenuOpenRecordsFolder;
    case EEntry::About:
      return UzeWindows::MenuAbout;
  }
  return 0;
}

void AppendEntries(HMENU menu) {
  for (const TEntry& entry : Entries) AppendMenuA(menu, MF_STRING, CommandOf(entry.Entry), entry.Text);
}

// What the system names: "Windows 10.0 (build 19045)".
std::string SystemText() {
  using TGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // The true version, which GetVersionEx hides from programs without a manifest entry for it.
  const auto getVersion = reinterpret_cast<TGetVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
  // Zero is the call's success status; on anything else the text goes without version numbers.
  if (getVersion == nullptr || getVersion(&version) != 0) return "Windows, native windows";
  return "Windows " + std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) +
         " (build " + std::to_string(version.dwBuildNumber) + "), native windows";
}

}  // namespace

TMainMenu::~TMainMenu() {
  // The context menu is not attached to a window, so the system does not free it with one. The
  // system menu goes with its window.
  if (m_context != nullptr) DestroyMenu(m_context);
}

void TMainMenu::Attach(HWND window) {
  m_window = window;
  // FALSE gives the window's own copy of the system menu, which may be changed; TRUE would reset
  // it and drop the entries.
  HMENU system = GetSystemMenu(window, FALSE);
  AppendMenuA(system, MF_SEPARATOR, 0, nullptr);
  AppendEntries(system);
  m_context = CreatePopupMenu();
  AppendEntries(m_context);
  Update();
}

void TMainMenu::ConnectVerify(TVerifySetting& verify) {
  m_verify = &verify;
  Update();
}

// Attach and ConnectVerify both end here, so they may come in either order: before Attach there is
// no window and nothing happens, and Attach then picks up a setting already connected.
void TMainMenu::Update() {
  if (m_window == nullptr) return;
  TMenuFacts facts;
  facts.Running = RunGoesOn();
  facts.VerifyOn = m_verify != nullptr && m_verify->On();
  facts.VerifyForced = m_verify != nullptr && m_verify->Forced();
  facts.HistoryAvailable = static_cast<bool>(OpenHistory);
  for (const TEntry& entry : Entries) {
    TEntryState state = EntryState(entry.Entry, facts);
    // Without a setting there is nothing to switch, so the entry is greyed whatever EntryState
    // answers.
    if (entry.Entry == EEntry::VerifyAfterUpgrade && m_verify == nullptr) state.Enabled = false;
    for (HMENU menu : {GetSystemMenu(m_window, FALSE), m_context}) {
      EnableMenuItem(menu, CommandOf(entry.Entry), MF_BYCOMMAND | (state.Enabled ? MF_ENABLED : MF_GRAYED));
      if (entry.CheckMark)
        CheckMenuItem(menu, CommandOf(entry.Entry),
                      MF_BYCOMMAND | (state.Checked ? MF_CHECKED : MF_UNCHECKED));
    }
  }
}

void TMainMenu::Popup(LPARAM at) {
  // The signed macros matter: on a monitor left of or above the primary one, screen coordinates
  // are negative.
  POINT place{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
  if (at == -1) {
    // From the keyboard: below the window's top-left corner.
    place = {0, 0};
    ClientToScreen(m_window, &place);
  }
  Update();
  TrackPopupMenu(m_context, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, place.x, place.y, 0, m_window,
                 nullptr);
}

bool TMainMenu::Command(int id) {
  switch (id) {
    case UzeWindows::MenuVerifyAfterUpgrade:
      VerifyAfterUpgradeClick();
      return true;
    case UzeWindows::MenuHistory:
      HistoryClick();
      return true;
    case UzeWindows::MenuOpenRecordsFolder:
      OpenRecordsFolderClick();
      return true;
    case UzeWindows::MenuAbout:
      AboutClick();
      return true;
    default:
      return false;
  }
}

std::optional<LRESULT> TMainMenu::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_window == nullptr) return std::nullopt;
  switch (message) {
    case WM_SYSCOMMAND:
      // The system uses the low four bits of its own commands; the entries' ids leave them clear.
      if (Command(static_cast<int>(wParam & 0xFFF0))) return 0;
      break;
    case WM_COMMAND:
      // A menu choice has both the high word and lParam zero. An accelerator sets the high word to
      // 1 and a control passes its handle in lParam, so neither can set off an entry by a matching
      // id.
      if (HIWORD(wParam) == 0 && lParam == 0 && Command(LOWORD(wParam))) return 0;
      break;
    case WM_CONTEXTMENU: {
      // A right click on the title bar or the frame opens the system menu, as the system does.
      POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      RECT client{};
      GetClientRect(m_window, &client);
      // The keyboard's -1 is tested first, as it is no position. The conversion changes only the
      // local point; Popup still gets the original screen coordinates.
      if (lParam != -1 && (!ScreenToClient(m_window, &at) || !PtInRect(&client, at))) break;
      Popup(lParam);
      return 0;
    }
    case WM_INITMENUPOPUP:
      Update();
      break;  // the system fills in its own entries' states
    case UzeWindows::MainGetMenuState: {
      Update();
      HMENU menu = lParam == 0 ? GetSystemMenu(m_window, FALSE) : m_context;
      const UINT state = GetMenuState(menu, static_cast<UINT>(wParam), MF_BYCOMMAND);
      // GetMenuState reports an unknown id as an unsigned -1. Widened directly to a 64-bit LRESULT
      // it would become 4294967295, so it is turned into a true -1.
      return state == static_cast<UINT>(-1) ? -1 : static_cast<LRESULT>(state);
    }
    default:
      break;
  }
  return std::nullopt;
}

void TMainMenu::VerifyAfterUpgradeClick() {
  if (m_verify == nullptr || RunGoesOn() || m_verify->Forced()) return;
  // Set returns the reason for a failure, empty on success. The menus are updated in both cases
  // and before the notice, which is modal, so the check mark already follows the setting while the
  // notice is up.
  const std::string failure = m_verify->Set(!m_verify->On());
  Update();
  if (!failure.empty())
    ShowNotice(SettingNotSavedCaption, SettingNotSavedText(failure), SettingNotSavedHeight);
}

void TMainMenu::HistoryClick() {
  // Calling an empty std::function throws, hence the test before the call.
  if (RunGoesOn() || !OpenHistory) return;
  OpenHistory(m_window);
}

void TMainMenu::OpenRecordsFolderClick() {
  if (RunGoesOn()) return;
  const std::string folder = RecordsFolder();
  // With no folder name OpenFolder is not called, and the notice gives this reason instead.
  const std::string failure =
      folder.empty() ? "the system names no folder for the records" : OpenFolder(folder);
  if (!failure.empty())
    ShowNotice(FolderNotOpenedCaption, FolderNotOpenedText(folder, failure), FolderNotOpenedHeight);
}

void TMainMenu::AboutClick() {
  if (RunGoesOn()) return;
  ShowNotice(AboutCaption, AboutText(ProgramVersion(), ProgramBuild(), SystemText(), DefaultRecordPath()),
             AboutHeight);
}

}  // namespace Win32Ui
