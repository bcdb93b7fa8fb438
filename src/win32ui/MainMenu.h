#pragma once
// The main window's menu (forms/MainMenu.h) in the native windows: its entries below a separator
// in the window's system menu (Alt+Space, or the icon of the title bar) and, the same, as its
// context menu (a right click on the window; the port field keeps its own). The entries' command
// ids are in win32ui/ControlIds.h.

#include <windows.h>

#include <functional>
#include <optional>

#include "forms/MainMenu.h"

class TVerifySetting;

namespace Win32Ui {

class TMainMenu {
 public:
  TMainMenu() = default;
  ~TMainMenu();
  TMainMenu(const TMainMenu&) = delete;
  TMainMenu& operator=(const TMainMenu&) = delete;

  // Adds the entries to the window's system menu and makes the context menu; once the window exists.
  void Attach(HWND window);
  // Program start hands over the verification setting; until then "Verify after upgrade" stays off
  // limits.
  void ConnectVerify(TVerifySetting& verify);
  // What "History...", opens, owned by the main window; set by program start. Without it the entry
  // stays off limits.
  std::function<void(HWND owner)> OpenHistory;
  // Whether a run goes on, which puts every entry off limits (the main window's).
  std::function<bool()> Running;

  // The window's messages that concern the menu (its commands, the context menu's request, a menu
  // about to show, the driver's question); the result when handled.
  std::optional<LRESULT> HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Each entry's state in both menus from the facts now.
  void Update();
  HMENU ContextMenu() const { return m_context; }

  // Handlers.
  void VerifyAfterUpgradeClick();
  void HistoryClick();
  void OpenRecordsFolderClick();
  void AboutClick();

 private:
  bool RunGoesOn() const { return Running && Running(); }
  // Shows the context menu at a place on the screen, or below the window's top-left corner for the
  // keyboard's request; returns once it has closed (its command sent as WM_COMMAND).
  void Popup(LPARAM at);
  bool Command(int id);

  HWND m_window = nullptr;
  HMENU m_context = nullptr;
  TVerifySetting* m_verify = nullptr;
};

}  // namespace Win32Ui
