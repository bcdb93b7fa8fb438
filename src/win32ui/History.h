#pragma once
// The History window as a native Windows window: a view of forms/HistoryForm.h. The attempts in a
// list view in virtual mode (LVS_OWNERDATA: the rows are asked for by number, nothing is copied),
// read a slice at a time on the window thread; the filters and "Export..." above it, the selected
// attempt's record beside it. Outside tools find it by the names in win32ui/HistoryIds.h.
//
//   ShowHistoryWindow(owner)  from the main window: a window of its own, owned by it, not modal
//   RunHistoryWindow(paths)   uze-upgrade --history: the History window alone

#include <windows.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forms/HistoryForm.h"
#include "win32ui/WinControls.h"

namespace Win32Ui {

class THistoryWindow final : public TFormBase {
 public:
  // The record files and folders (none: the user's own file); owner: the window it belongs to.
  THistoryWindow(std::vector<std::string> paths, HWND owner);
  ~THistoryWindow() override;
  void Show();
  // The form, while the window is open (it is let go when the window is closed).
  Forms::History::THistoryForm* Form() { return m_form.get(); }
  // When the window is closed, the program ends (the History window alone).
  bool QuitWhenClosed = false;

  // Handlers.
  void ExportClick();
  void FilterChange(Forms::History::EFilter filter);
  void TableSelect();
  void HeadingClick(int column);
  bool FormKeyPress(wchar_t) override { return false; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void DpiChanged() override;

 private:
  void Layout();
  void ReadSlices();
  void ShowState();
  void FillChoices();
  void ShowRecord();
  void ShowSortArrow();
  void ShowRows(bool moved, std::optional<std::size_t> selected);
  std::optional<std::size_t> SelectedRow() const;
  std::optional<std::size_t> SelectedAttempt() const;
  LRESULT Notify(const NMHDR& header);

  std::unique_ptr<Forms::History::THistoryForm> m_form;
  std::array<HWND, Forms::History::FilterCount> m_labels{}, m_boxes{};
  HWND m_export = nullptr, m_table = nullptr, m_record = nullptr, m_status = nullptr;
  std::optional<std::size_t> m_recordShown;
  std::wstring m_cell;  // the text handed to the list view last
  std::string m_exported;
  bool m_problemShown = false;
};

// Opens the History window of the user's record file owned by owner (the main window), not modal;
// a second call while it is open brings it to the front.
void ShowHistoryWindow(HWND owner);

// uze-upgrade --history: the History window of paths (none: the user's own record file) alone,
// with its own event loop; returns the exit code when it is closed.
int RunHistoryWindow(const std::vector<std::string>& paths);

}  // namespace Win32Ui
