#pragma once
// The main window's menu (forms/MainMenu.h) in Qt: the main window's context menu, and the same
// entries below the port field's own context menu (Undo, Cut, Copy, Paste...). The menu opens with
// a right click, the Menu key or Shift+F10.

#include <QAction>
#include <QMenu>
#include <QWidget>
#include <array>
#include <functional>

#include "forms/MainMenu.h"

class TVerifySetting;

class TMainMenu final {
 public:
  explicit TMainMenu(QWidget& owner);

  // Program start hands over the verification setting; until then "Verify after upgrade" stays off
  // limits.
  void ConnectVerify(TVerifySetting& verify);
  // What "History..." opens, owned by the main window; set by program start. Without it the entry
  // stays off limits.
  std::function<void(QWidget* owner)> OpenHistory;
  // Whether a run goes on, which puts every entry off limits (the main window's).
  std::function<bool()> Running;

  // Shows the menu at a place on the screen; returns once it has closed.
  void Popup(const QPoint& at);
  // Appends the entries to menu below a separator (the port field's context menu).
  void AppendTo(QMenu& menu);
  QMenu& Menu() { return m_menu; }
  // Each entry's state from the facts now (Popup and AppendTo do it before they show the entries).
  void Update();
  QAction& Action(Forms::MainMenu::EEntry entry);

  // Handlers.
  void VerifyAfterUpgradeClick(bool checked);
  void HistoryClick();
  void OpenRecordsFolderClick();
  void AboutClick();

 private:
  bool RunGoesOn() const { return Running && Running(); }

  QWidget& m_owner;
  QMenu m_menu;
  std::array<QAction*, Forms::MainMenu::EntryCount> m_actions{};
  TVerifySetting* m_verify = nullptr;
};
