/*
 * Builds one set of menu actions from the Entries table and shows it either as its own popup or
 * appended to another menu. Update works out what is enabled and checked from the run, the
 * verification setting and OpenHistory, and runs before either showing. The click handlers check
 * for a run again themselves, so a stale action does nothing.
 */
#include "ui/MainMenu.h"

#include <QSysInfo>
#include <QtGlobal>

#include "app/OpenFolder.h"
#include "app/Options.h"
#include "app/VerifySetting.h"
#include "hooks/AppHooks.h"
#include "records/RecordFile.h"

using namespace Forms::MainMenu;

TMainMenu::TMainMenu(QWidget& owner) : m_owner(owner), m_menu(&owner) {
  for (std::size_t i = 0; i < EntryCount; ++i) {
    QAction* action = m_menu.addAction(QString::fromLatin1(Entries[i].Text));
    action->setCheckable(Entries[i].CheckMark);
    // Same index as in Entries; Action and Update rely on it.
    m_actions[i] = action;
  }
  QObject::connect(&Action(EEntry::VerifyAfterUpgrade), &QAction::triggered, &m_menu,
                   [this](bool checked) { VerifyAfterUpgradeClick(checked); });
  QObject::connect(&Action(EEntry::History), &QAction::triggered, &m_menu, [this] { HistoryClick(); });
  QObject::connect(&Action(EEntry::OpenRecordsFolder), &QAction::triggered, &m_menu,
                   [this] { OpenRecordsFolderClick(); });
  QObject::connect(&Action(EEntry::About), &QAction::triggered, &m_menu, [this] { AboutClick(); });
  Update();
}

QAction& TMainMenu::Action(EEntry entry) {
  // EntryOf must return a reference into Entries itself, as its distance from the start is the
  // index: the entry at Entries[2] gives m_actions[2].
  return *m_actions[static_cast<std::size_t>(&EntryOf(entry) - Entries)];
}

void TMainMenu::ConnectVerify(TVerifySetting& verify) {
  m_verify = &verify;
  Update();
}

void TMainMenu::Update() {
  TMenuFacts facts;
  facts.Running = RunGoesOn();
  facts.VerifyOn = m_verify != nullptr && m_verify->On();
  facts.VerifyForced = m_verify != nullptr && m_verify->Forced();
  facts.HistoryAvailable = static_cast<bool>(OpenHistory);
  for (std::size_t i = 0; i < EntryCount; ++i) {
    TEntryState state = EntryState(Entries[i].Entry, facts);
    if (Entries[i].Entry == EEntry::VerifyAfterUpgrade && m_verify == nullptr) state.Enabled = false;
    m_actions[i]->setEnabled(state.Enabled);
    // setChecked emits toggled but not triggered, so refreshing the mark does not run
    // VerifyAfterUpgradeClick.
    m_actions[i]->setChecked(state.Checked);
  }
}

void TMainMenu::Popup(const QPoint& at) {
  Update();
  m_menu.exec(at);
}

void TMainMenu::AppendTo(QMenu& menu) {
  Update();
  menu.addSeparator();
  // The other menu only borrows the actions; m_menu still owns them, so they outlive a temporary
  // context menu.
  for (QAction* action : m_actions) menu.addAction(action);
}

void TMainMenu::VerifyAfterUpgradeClick(bool checked) {
  if (m_verify == nullptr || RunGoesOn()) return;
  const std::string failure = m_verify->Set(checked);
  // Qt has already flipped the mark by the time of the click. This sets it back to what the
  // setting reports, before a failure notice opens.
  Update();
  if (!failure.empty())
    ShowNotice(SettingNotSavedCaption, SettingNotSavedText(failure), SettingNotSavedHeight);
}

void TMainMenu::HistoryClick() {
  if (RunGoesOn() || !OpenHistory) return;
  OpenHistory(&m_owner);
}

void TMainMenu::OpenRecordsFolderClick() {
  if (RunGoesOn()) return;
  const std::string folder = RecordsFolder();
  // With no folder, OpenFolder is not called and the reason is given here instead.
  const std::string failure =
      folder.empty() ? "the system names no folder for the records" : OpenFolder(folder);
  if (!failure.empty())
    ShowNotice(FolderNotOpenedCaption, FolderNotOpenedText(folder, failure), FolderNotOpenedHeight);
}

void TMainMenu::AboutClick() {
  if (RunGoesOn()) return;
  const std::string system = QSysInfo::prettyProductName().toStdString() + ", Qt " + qVersion();
  ShowNotice(AboutCaption, AboutText(ProgramVersion(), ProgramBuild(), system, DefaultRecordPath()),
             AboutHeight);
}
