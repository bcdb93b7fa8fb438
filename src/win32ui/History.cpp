/*
 * Shows recorded attempts in a window with three filters, a sortable table, the selected attempt's
 * record and an export. The attempts, their order and their texts live in m_form, which reads a
 * slice at a time; the controls only mirror it. ReadSlices, run once by the constructor and then
 * by a timer, passes changes on to the table, the filter boxes, the record pane and the status
 * line. Filtering and sorting note the selected attempt first, change m_form, then rebuild the
 * rows around it. m_form is released when the window is destroyed, so several handlers test it
 * first.
 */
#include "win32ui/History.h"

#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <map>

#include "win32ui/HistoryIds.h"

namespace Win32Ui {

namespace {

using namespace Forms::History;
using TClock = std::chrono::steady_clock;

constexpr UINT_PTR ReadTimerId = 1;
// A slice of reading, and the most the window thread reads before it turns to its other messages
// again (sooner when input is waiting): the table scrolls and the windows answer while a large
// file is read.
constexpr std::chrono::milliseconds SliceBudget{10};
constexpr std::chrono::milliseconds TurnBudget{20};

// The order must be that of Filters, because box i is labelled and filled from Filters[i].
// FilterChange also uses the EFilter value itself as the index of the box.
constexpr int BoxIds[FilterCount] = {UzeWindows::HistoryPortFilter, UzeWindows::HistoryModelFilter,
                                     UzeWindows::HistoryOutcomeFilter};
// Also used to work out the smallest outer size in WM_GETMINMAXINFO, so that the frame counted
// there is the frame the window has.
constexpr DWORD WindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// The first call measures, the second fills. The length is passed explicitly, so no terminator is
// counted and embedded nulls are kept; a failed measurement gives an empty string.
std::wstring Wide(const std::string& text, UINT codePage = CP_UTF8) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const std::wstring& text, UINT codePage = CP_UTF8) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr,
                      nullptr);
  return narrow;
}

// Line feeds as the edit control's line ends.
std::wstring EditLines(const std::string& text) {
  // A multi-line edit control breaks lines at a carriage return and line feed, so "a\nb" becomes
  // "a\r\nb". The text is expected with bare line feeds; a carriage return already there would be
  // doubled.
  std::wstring lines;
  for (const wchar_t c : Wide(text)) {
    if (c == L'\n') lines += L'\r';
    lines += c;
  }
  return lines;
}

// The letter after the '&' of a caption, in lower case; none without one.
wchar_t AccessKey(const char* caption) {
  for (const char* c = caption; *c != '\0'; ++c) {
    if (*c == '&' && c[1] != '\0')
      return static_cast<wchar_t>(std::towlower(static_cast<unsigned char>(c[1])));
  }
  return 0;
}

// The control starts with no size and gets its place from Layout. For a child window the menu
// argument carries the control id, which GetDlgItem and WM_COMMAND use later.
HWND CreateChild(HWND parent, const wchar_t* windowClass, const std::wstring& text, DWORD style,
                 DWORD exStyle, int id, HFONT font) {
  HWND child =
      CreateWindowExW(exStyle, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return child;
}

void Place(HWND control, const Forms::TRect& rect) {
  const RECT place = Px(rect);
  MoveWindow(control, place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
}

// The keys of a window that is no dialog, for each of its controls: Tab and Shift+Tab move the
// focus, Escape closes the window, Alt and a caption's access key reach that control.
LRESULT CALLBACK KeysProcedure(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                               DWORD_PTR) {
  HWND window = GetParent(control);
  // An open drop-down list uses Escape to close itself, so Escape closes the window only when no
  // list is down.
  const auto dropped = [control] { return SendMessageW(control, CB_GETDROPPEDSTATE, 0, 0) != 0; };
  switch (message) {
    case WM_KEYDOWN:
      if (wParam == VK_TAB) {
        const bool back = GetKeyState(VK_SHIFT) < 0;
        if (HWND next = GetNextDlgTabItem(window, control, back ? TRUE : FALSE)) SetFocus(next);
        return 0;
      }
      if (wParam == VK_ESCAPE && !dropped()) {
        // Posted, not sent: closing destroys this control, which must not happen while its own
        // procedure is still running.
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case WM_CHAR:
      // Tab and Escape also arrive as characters after the key press. They are dropped here, as
      // the control has no use for them and may beep.
      if (wParam == L'\t' || wParam == 0x1B) return 0;
      break;
    // The action is taken on the key press alone; the character message that follows is only
    // swallowed, so that default handling does not look for a menu with that letter and beep.
    case WM_SYSKEYDOWN:
    case WM_SYSCHAR: {
      const auto key = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wParam)));
      for (std::size_t i = 0; i < FilterCount; ++i) {
        if (key != AccessKey(Filters[i].Label)) continue;
        if (message == WM_SYSKEYDOWN) SetFocus(GetDlgItem(window, BoxIds[i]));
        return 0;
      }
      if (key == AccessKey(ExportCaption)) {
        // The click opens a modal file dialog; posting it lets this key message finish first.
        if (message == WM_SYSKEYDOWN)
          PostMessageW(GetDlgItem(window, UzeWindows::HistoryExport), BM_CLICK, 0, 0);
        return 0;
      }
      break;
    }
    default:
      break;
  }
  return DefSubclassProc(control, message, wParam, lParam);
}

// The record's font: Courier New, else the system's fixed-pitch face (a record is read column by
// column), one for each DPI, for the program's lifetime.
HFONT RecordPaneFont(int dpi) {
  // The map owns the fonts and they are not deleted, so callers must not delete them either. A new
  // DPI starts as a null entry and is created once.
  static std::map<int, HFONT> fonts;
  HFONT& font = fonts[dpi];
  if (font == nullptr) {
    // A negative height asks for the character height without the internal leading. A PixelHeight
    // of 12 at 144 DPI gives -18.
    font = CreateFontW(-(RecordFont.PixelHeight * dpi / 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       FIXED_PITCH | FF_MODERN, L"Courier New");
  }
  return font;
}

// What several slices changed together.
void Add(THistoryForm::TChange& total, const THistoryForm::TChange& slice) {
  total.Moved = total.Moved || slice.Moved;
  total.Appended = total.Appended || slice.Appended;
  total.Updated = total.Updated || slice.Updated;
  total.ChoicesChanged = total.ChoicesChanged || slice.ChoicesChanged;
  total.Finished = total.Finished || slice.Finished;
  // An attempt touched by two slices appears twice, which does not matter to ReadSlices: it only
  // searches the list.
  total.Touched.insert(total.Touched.end(), slice.Touched.begin(), slice.Touched.end());
}

}  // namespace

// The controls must all exist before Layout places them, and the table and boxes before ReadSlices
// fills them.
THistoryWindow::THistoryWindow(std::vector<std::string> paths, HWND owner)
    : m_form(std::make_unique<THistoryForm>(std::move(paths))) {
  CreateForm(UzeWindows::HistoryClass, Caption, WindowStyle, 0, owner, ClientWidth, ClientHeight);
  const TDpiScope scope(m_dpi);  // the layout's places at this window's DPI
  HFONT font = Font(TableFont, m_dpi);
  for (std::size_t i = 0; i < FilterCount; ++i) {
    m_labels[i] = CreateChild(m_handle, WC_STATICW, Wide(Filters[i].Label), SS_LEFT, 0, -1, font);
    m_boxes[i] = CreateChild(m_handle, WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0,
                             BoxIds[i], font);
  }
  m_export = CreateChild(m_handle, WC_BUTTONW, Wide(ExportCaption), BS_PUSHBUTTON | WS_TABSTOP, 0,
                         UzeWindows::HistoryExport, font);
  // With LVS_OWNERDATA the table stores no texts, only a row count. It asks for each cell it draws
  // through LVN_GETDISPINFOW, which Notify answers from m_form, so a long history costs the table
  // little.
  m_table = CreateChild(m_handle, WC_LISTVIEWW, L"Attempts",
                        LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP,
                        WS_EX_CLIENTEDGE, UzeWindows::HistoryTable, font);
  // Dragging a heading changes only the order shown. The subitem numbers stay, so they remain
  // valid indexes into Columns.
  SendMessageW(m_table, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_HEADERDRAGDROP);
  for (int column = 0; column < ColumnCount; ++column) {
    const TColumn& look = Columns[static_cast<std::size_t>(column)];
    std::wstring heading = Wide(look.Heading);
    LVCOLUMNW item{};
    item.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    item.fmt = look.RightAligned ? LVCFMT_RIGHT : LVCFMT_LEFT;
    item.cx = Px(look.Width);
    item.pszText = heading.data();
    item.iSubItem = column;
    SendMessageW(m_table, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
  }
  m_record = CreateChild(
      m_handle, WC_EDITW, L"",
      ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP,
      WS_EX_CLIENTEDGE, UzeWindows::HistoryRecord, RecordPaneFont(m_dpi));
  m_status = CreateChild(m_handle, WC_STATICW, L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_ENDELLIPSIS, 0,
                         UzeWindows::HistoryStatus, font);
  // The labels and the status line are left out because they do not take the keyboard focus.
  for (HWND control : {m_boxes[0], m_boxes[1], m_boxes[2], m_export, m_table, m_record})
    SetWindowSubclass(control, &KeysProcedure, 1, 0);
  Layout();
  ShowSortArrow();
  FillChoices();
  // The first slice now, so that the first paint shows the newest attempts; the rest a slice at a
  // time on the timer, the lowest of the window's messages: input and painting go first.
  ReadSlices();
  // ReadSlices stops this timer when the reading ends. If the first call has already read
  // everything, it is not started at all.
  if (m_form->Reading()) SetTimer(m_handle, ReadTimerId, USER_TIMER_MINIMUM, nullptr);
}

THistoryWindow::~THistoryWindow() {
  // The window may already be gone through its close box. Otherwise it is destroyed here, while
  // the members that its last messages use still exist.
  if (m_handle != nullptr && IsWindow(m_handle)) DestroyWindow(m_handle);
}

void THistoryWindow::Show() {
  ShowWindow(m_handle, SW_SHOWNORMAL);
  UpdateWindow(m_handle);
  SetForegroundWindow(m_handle);
  SetFocus(m_table);
}

void THistoryWindow::DpiChanged() {
  // The fonts and the columns at the new DPI; the places follow on the resize (Layout).
  const auto font = reinterpret_cast<WPARAM>(Font(TableFont, m_dpi));
  for (std::size_t i = 0; i < FilterCount; ++i) {
    SendMessageW(m_labels[i], WM_SETFONT, font, TRUE);
    SendMessageW(m_boxes[i], WM_SETFONT, font, TRUE);
  }
  for (HWND control : {m_export, m_table, m_status}) SendMessageW(control, WM_SETFONT, font, TRUE);
  SendMessageW(m_record, WM_SETFONT, reinterpret_cast<WPARAM>(RecordPaneFont(m_dpi)), TRUE);
  // Each column returns to its layout width at the new DPI, whatever width it was dragged to
  // before.
  for (int column = 0; column < ColumnCount; ++column) {
    SendMessageW(m_table, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column),
                 Px(Columns[static_cast<std::size_t>(column)].Width));
  }
  Layout();
}

void THistoryWindow::Layout() {
  RECT client{};
  GetClientRect(m_handle, &client);
  // The client size is turned into layout units, laid out there, and turned back into pixels by
  // Place, so LayoutHistory needs no knowledge of the DPI.
  const THistoryLayout layout = LayoutHistory(Unpx(client.right), Unpx(client.bottom));
  for (std::size_t i = 0; i < FilterCount; ++i) {
    Place(m_labels[i], layout.FilterLabels[i]);
    // A drop-down list's height is its list's: room for a dozen choices.
    Forms::TRect box = layout.FilterBoxes[i];
    box.Height = 300;
    Place(m_boxes[i], box);
  }
  Place(m_export, layout.ExportButton);
  Place(m_table, layout.Table);
  Place(m_record, layout.Record);
  Place(m_status, layout.Status);
}

std::optional<std::size_t> THistoryWindow::SelectedRow() const {
  const LRESULT row = SendMessageW(m_table, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
  // The table's count can lag behind m_form until ShowRows has run, so a row past the form's end
  // counts as no selection.
  if (row < 0 || !m_form || static_cast<std::size_t>(row) >= m_form->RowCount()) return std::nullopt;
  return static_cast<std::size_t>(row);
}

// A row number changes with every sort or filter, but the attempt index does not. Callers take it
// before they change the rows and hand it to ShowRows.
std::optional<std::size_t> THistoryWindow::SelectedAttempt() const {
  const std::optional<std::size_t> row = SelectedRow();
  return row ? std::optional<std::size_t>(m_form->AttemptIndexAt(*row)) : std::nullopt;
}

void THistoryWindow::ShowRows(bool moved, std::optional<std::size_t> selected) {
  const auto count = static_cast<WPARAM>(m_form->RowCount());
  // Rows that kept their places need at most a new count, set without a full repaint or a scroll,
  // so the table stays still while reading goes on.
  if (!moved) {
    if (static_cast<WPARAM>(SendMessageW(m_table, LVM_GETITEMCOUNT, 0, 0)) != count)
      SendMessageW(m_table, LVM_SETITEMCOUNT, count, LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    return;
  }
  // The rows anew, the selected attempt still selected wherever it went.
  SendMessageW(m_table, LVM_SETITEMCOUNT, count, LVSICF_NOSCROLL);
  // Item -1 means all rows, and a zero state under this mask clears both selection and focus. If a
  // filter has hidden the attempt, RowOfAttempt gives nothing and no row is selected.
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(m_table, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
  if (const std::optional<std::size_t> row = selected ? m_form->RowOfAttempt(*selected) : std::nullopt) {
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(m_table, LVM_SETITEMSTATE, *row, reinterpret_cast<LPARAM>(&state));
  }
  InvalidateRect(m_table, nullptr, FALSE);
  // Brings the record pane into line with the final selection, whatever notifications the steps
  // above sent. It returns at once if the attempt is the one already shown.
  TableSelect();
}

void THistoryWindow::ReadSlices() {
  if (!m_form) return;
  // Noted before reading, because new attempts can push the selected one to another row.
  const std::optional<std::size_t> selected = SelectedAttempt();
  const auto turn = TClock::now();
  THistoryForm::TChange change;
  // At least one slice is read even when input is waiting, so each turn makes progress. With
  // slices of 10 ms and a turn of 20 ms, that is about two slices.
  do {
    Add(change, m_form->ReadOn(SliceBudget));
  } while (m_form->Reading() && TClock::now() - turn < TurnBudget && HIWORD(GetQueueStatus(QS_INPUT)) == 0);
  ShowRows(change.Moved, selected);
  // The table keeps no texts, so changed cells appear only when a repaint makes it ask for them
  // again.
  if (change.Updated) InvalidateRect(m_table, nullptr, FALSE);
  if (change.ChoicesChanged || change.Finished) FillChoices();
  // The selection has not changed here, so TableSelect would do nothing; a record that grew or
  // changed must be refreshed directly.
  if (m_recordShown &&
      std::find(change.Touched.begin(), change.Touched.end(), *m_recordShown) != change.Touched.end())
    ShowRecord();
  if (!SelectedRow() && m_form->RowCount() > 0) {
    // The newest attempt is selected until the technician picks another.
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(m_table, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
  }
  if (!m_form->Reading()) KillTimer(m_handle, ReadTimerId);
  ShowState();
}

void THistoryWindow::ShowState() {
  SetWindowTextA(m_handle, m_form->CaptionText().c_str());
  std::string status = m_form->StatusText();
  if (!m_exported.empty()) status += "; " + m_exported;
  SetWindowTextW(m_status, Wide(status).c_str());
  // The status colour is chosen in WM_CTLCOLORSTATIC while painting, so a change in the problem
  // state needs a repaint even if the text is the same.
  if (m_problemShown != m_form->HasProblems()) {
    m_problemShown = m_form->HasProblems();
    InvalidateRect(m_status, nullptr, TRUE);
  }
  std::string why;
  EnableWindow(m_export, m_form->MayExport(why) ? TRUE : FALSE);
}

void THistoryWindow::FillChoices() {
  for (std::size_t i = 0; i < FilterCount; ++i) {
    HWND box = m_boxes[i];
    // Not while its list is open: the technician is choosing. The end of the reading fills it.
    if (SendMessageW(box, CB_GETDROPPEDSTATE, 0, 0) != 0) continue;
    SendMessageW(box, WM_SETREDRAW, FALSE, 0);
    SendMessageW(box, CB_RESETCONTENT, 0, 0);
    SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(AllChoice).c_str()));
    const std::string& value = m_form->FilterValue(Filters[i].Id);
    // Index 0 is AllChoice, so 0 also serves as "not found" in the loop below.
    LRESULT current = 0;
    for (const std::string& choice : m_form->Choices(Filters[i].Id)) {
      const LRESULT at = SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(choice).c_str()));
      if (choice == value) current = at;
    }
    // A filter value missing from the choices is added at the end, so that the box still names the
    // filter in force. CB_SETCURSEL sends no CBN_SELCHANGE, so refilling does not run
    // FilterChange.
    if (!value.empty() && current == 0)
      current = SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(value).c_str()));
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(current), 0);
    SendMessageW(box, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(box, nullptr, TRUE);
  }
}

void THistoryWindow::FilterChange(EFilter filter) {
  HWND box = m_boxes[static_cast<std::size_t>(filter)];
  const LRESULT at = SendMessageW(box, CB_GETCURSEL, 0, 0);
  std::string value;
  // Entry 0 is AllChoice, and -1 means no entry; both leave the value empty, which is how the form
  // is told not to filter.
  if (at > 0) {
    // The length leaves out the terminator: for a four-letter choice the string holds 4
    // characters, and the terminator CB_GETLBTEXT writes falls on the string's own.
    std::wstring text(
        static_cast<std::size_t>(std::max<LRESULT>(0, SendMessageW(box, CB_GETLBTEXTLEN, at, 0))), L'\0');
    SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(text.data()));
    value = Narrow(text);
  }
  const std::optional<std::size_t> selected = SelectedAttempt();
  m_form->SetFilter(filter, value);
  ShowRows(true, selected);
  ShowState();
}

void THistoryWindow::HeadingClick(int column) {
  if (column < 0 || column >= ColumnCount) return;
  const EColumn id = Columns[static_cast<std::size_t>(column)].Id;
  // The same heading again turns the order round; another sorts the newest first by time, the
  // smallest first by the others.
  const bool ascending = id == m_form->SortColumn() ? !m_form->SortAscending() : id != EColumn::When;
  // Taken before SortBy renumbers the rows, so that ShowRows can find the same attempt at its new
  // place.
  const std::optional<std::size_t> selected = SelectedAttempt();
  m_form->SortBy(id, ascending);
  ShowSortArrow();
  ShowRows(true, selected);
}

void THistoryWindow::ShowSortArrow() {
  HWND header = reinterpret_cast<HWND>(SendMessageW(m_table, LVM_GETHEADER, 0, 0));
  for (int column = 0; column < ColumnCount; ++column) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    // The format is read first so that the alignment and other bits survive. Both arrows are
    // cleared from each heading, which removes the one left by the previous sort.
    SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
    item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    if (Columns[static_cast<std::size_t>(column)].Id == m_form->SortColumn())
      item.fmt |= m_form->SortAscending() ? HDF_SORTUP : HDF_SORTDOWN;
    SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
  }
}

void THistoryWindow::TableSelect() {
  if (!m_form) return;
  const std::optional<std::size_t> attempt = SelectedAttempt();
  // One click can bring several change notifications. Stopping here when the attempt is the same
  // avoids refilling the pane, which would lose its scroll position.
  if (attempt == m_recordShown) return;
  m_recordShown = attempt;
  ShowRecord();
}

void THistoryWindow::ShowRecord() {
  // The row is looked up afresh, since sorting, filtering or reading may have moved the attempt.
  // With none selected, or one filtered out, the pane is emptied.
  const std::optional<std::size_t> row = m_recordShown ? m_form->RowOfAttempt(*m_recordShown) : std::nullopt;
  SetWindowTextW(m_record, row ? EditLines(m_form->RecordText(*row)).c_str() : L"");
}

void THistoryWindow::ExportClick() {
  std::string why;
  // Asked again here, as the button's state dates from the last ShowState.
  if (!m_form || !m_form->MayExport(why)) return;
  // The dialog expects name and pattern pairs, each ended by a null, and one more null after the
  // last pair. The nulls are appended as characters so that the string keeps them.
  std::wstring filter;
  for (const TExportType& type : ExportTypes) {
    filter += Wide(type.Name) + L'\0' + Wide(type.Pattern) + L'\0';
  }
  filter += L'\0';
  std::wstring file = L"uze-history.csv";
  // The proposed name stays at the front and the rest is filled with nulls; the dialog writes the
  // chosen path into the same buffer.
  file.resize(32768, L'\0');
  const std::wstring title = Wide(ExportTitle);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = m_handle;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrTitle = title.c_str();
  // OFN_NOCHANGEDIR keeps the process's current directory, on which relative paths depend, as it
  // was before browsing.
  dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  if (!GetSaveFileNameW(&dialog)) return;
  // Without this cut the path would carry the buffer's remaining nulls along.
  file.resize(file.find(L'\0'));
  // nFilterIndex counts from 1, so 2 picks ExportTypes[1]. A 0 falls back to the first type, and
  // too large a number to the last.
  const std::size_t chosen =
      std::min<std::size_t>(ExportTypes.size() - 1, dialog.nFilterIndex > 0 ? dialog.nFilterIndex - 1 : 0);
  // The program's paths are in the system's code page, as its command line gives them.
  const TExportTarget target = ExportTargetFor(Narrow(file, CP_ACP), ExportTypes[chosen].Format);
  // A hundred thousand attempts take a moment.
  const HCURSOR cursor = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  const std::string failed = m_form->Export(target.Path, target.Format);
  SetCursor(cursor);
  if (!failed.empty()) {
    MessageBoxW(m_handle, Wide(failed).c_str(), title.c_str(), MB_OK | MB_ICONWARNING);
    return;
  }
  // Counted after the export: the dialog runs its own message loop, in which the read timer can
  // add rows.
  const std::size_t count = m_form->RowCount();
  m_exported =
      std::to_string(count) + (count == 1 ? " attempt" : " attempts") + " exported to " + target.Path;
  ShowState();
}

LRESULT THistoryWindow::Notify(const NMHDR& header) {
  if (header.hwndFrom != m_table || !m_form) return 0;
  switch (header.code) {
    case LVN_GETDISPINFOW: {
      LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(&header))->item;
      if ((item.mask & LVIF_TEXT) == 0 || item.iItem < 0 ||
          static_cast<std::size_t>(item.iItem) >= m_form->RowCount() || item.iSubItem < 0 ||
          item.iSubItem >= ColumnCount || item.cchTextMax <= 0)
        return 0;
      m_cell = Wide(m_form->Cell(static_cast<std::size_t>(item.iItem),
                                 Columns[static_cast<std::size_t>(item.iSubItem)].Id));
      // The buffer belongs to the table. The copy is cut to fit and always terminated: a
      // cchTextMax of 260 leaves room for 259 characters.
      lstrcpynW(item.pszText, m_cell.c_str(), item.cchTextMax);
      return 0;
    }
    case LVN_COLUMNCLICK:
      HeadingClick(reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
      return 0;
    case LVN_ITEMCHANGED:
      TableSelect();
      return 0;
    case LVN_ODFINDITEMW:
      // The table holds no texts to search when letters are typed in it; -1 answers that no row
      // matches.
      return -1;
    default:
      return 0;
  }
}

LRESULT THistoryWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NOTIFYFORMAT:
      // Notify knows only the wide notification codes. This answer makes the table send those,
      // without which its cells would stay empty.
      return NFR_UNICODE;
    case WM_NOTIFY:
      return Notify(*reinterpret_cast<const NMHDR*>(lParam));
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == UzeWindows::HistoryExport && HIWORD(wParam) == BN_CLICKED) {
        ExportClick();
        return 0;
      }
      for (std::size_t i = 0; i < FilterCount; ++i) {
        if (id != BoxIds[i]) continue;
        if (HIWORD(wParam) == CBN_SELCHANGE) FilterChange(Filters[i].Id);
        return 0;
      }
      break;
    }
    case WM_TIMER:
      if (wParam == ReadTimerId) {
        ReadSlices();
        return 0;
      }
      break;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_GETMINMAXINFO: {
      // The minimum is set for the client area, but Windows limits the outer size, so the frame
      // and caption are added.
      const SIZE least = OuterSizeFor(WindowStyle, 0, Px(LeastClientWidth), Px(LeastClientHeight), m_dpi);
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      limits->ptMinTrackSize = {least.cx, least.cy};
      return 0;
    }
    // A read-only edit control asks for its colours with this message too, so the record pane is
    // told apart by its handle. The brushes returned are the system's and must not be deleted.
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      if (reinterpret_cast<HWND>(lParam) == m_record) {
        // The record reads as text on white, though it cannot be edited.
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      if (reinterpret_cast<HWND>(lParam) == m_status && m_form && m_form->HasProblems())
        SetTextColor(dc, Color(ProblemColor));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case UzeWindows::HistoryGetReading:
      return m_form && m_form->Reading() ? 1 : 0;
    case WM_CLOSE:
      DestroyWindow(m_handle);
      return 0;
    case WM_DESTROY:
      KillTimer(m_handle, ReadTimerId);
      break;
    case WM_NCDESTROY:
      // What was read is let go with the window.
      m_form.reset();
      // Only a window run by RunHistoryWindow ends the message loop. For one opened from another
      // window, this would end the owner's loop as well.
      if (QuitWhenClosed) PostQuitMessage(0);
      break;
    default:
      break;
  }
  return TFormBase::WindowProc(message, wParam, lParam);
}

void ShowHistoryWindow(HWND owner) {
  static std::unique_ptr<THistoryWindow> open;
  // At most one window is open: a second request brings it forward. After closing, the object
  // remains with its form released, and the next request replaces it.
  if (open && open->Form() != nullptr && IsWindow(open->Handle())) {
    if (IsIconic(open->Handle())) ShowWindow(open->Handle(), SW_RESTORE);
    SetForegroundWindow(open->Handle());
    return;
  }
  open.reset();
  open = std::make_unique<THistoryWindow>(std::vector<std::string>{}, owner);
  open->Show();
}

int RunHistoryWindow(const std::vector<std::string>& paths) {
  THistoryWindow window(paths, nullptr);
  // Set before the loop starts, since the loop ends only through the quit message that
  // WM_NCDESTROY then posts. Its code, 0, becomes the return value.
  window.QuitWhenClosed = true;
  window.Show();
  MSG message{};
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchOne(message);
  return static_cast<int>(message.wParam);
}

}  // namespace Win32Ui
