#pragma once
// The History window's names for whoever works it from outside the process (the Wine driver test,
// an accessibility tool), as win32ui/ControlIds.h names the other windows'. Plain constants.
//
// - find the window with FindWindowA(HistoryClass, nullptr) (its title says how far the reading
//   has got while it reads), a control with GetDlgItem(window, id);
// - the table is a list view in virtual mode: LVM_GETITEMCOUNT, LVM_GETITEMTEXT, LVM_SETITEMSTATE
//   (select a row), a click on a heading sorts by it;
// - the filters are drop-down lists: CB_SETCURSEL, then WM_COMMAND (CBN_SELCHANGE) to the window;
// - "Export..." answers BM_CLICK (post it: it opens the save dialog, titled HistoryExportTitle);
// - the record and the status line answer WM_GETTEXT.

namespace UzeWindows {

inline constexpr char HistoryClass[] = "TfrmHistory";
inline constexpr char HistoryExportTitle[] = "Export the history";

inline constexpr int HistoryTable = 6001;       // the attempts (SysListView32, report view)
inline constexpr int HistoryRecord = 6002;      // the selected attempt's record (read-only EDIT)
inline constexpr int HistoryStatus = 6003;      // what was read (STATIC)
inline constexpr int HistoryExport = 6004;      // "Export..." (BUTTON)
inline constexpr int HistoryPortFilter = 6005;  // the filters (COMBOBOX, drop-down lists), in order
inline constexpr int HistoryModelFilter = 6006;
inline constexpr int HistoryOutcomeFilter = 6007;

// Sent to the History window: 1 while it reads the record files, 0 once everything is read.
inline constexpr unsigned HistoryGetReading = 0x8000 + 10;  // WM_APP + 10

}  // namespace UzeWindows
