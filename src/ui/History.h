#pragma once
// The History window (Qt): a view of forms/HistoryForm.h. The attempts of the record files in a
// virtual table (a model that asks the form for the rows shown), read a slice at a time on the
// window thread, the filters and "Export..." above it, the selected attempt's record beside it.
//
//   ShowHistoryWindow(owner)  from the main window: a window of its own beside it, not modal
//   RunHistoryWindow(...)     uze-upgrade --history: the History window alone

#include <QAbstractTableModel>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "forms/HistoryForm.h"

// The rows of a THistoryForm as Qt's views ask for them, by number: nothing is copied.
class THistoryModel final : public QAbstractTableModel {
 public:
  explicit THistoryModel(Forms::History::THistoryForm& form);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // A click on a heading (QTableView's sorting).
  void sort(int column, Qt::SortOrder order) override;

  // The form's rows changed (a slice read, a filter): the view is told as little as needs be.
  void Changed(const Forms::History::THistoryForm::TChange& change);
  // The rows are shown anew (a sort, a filter), around what changes them.
  void Reset(const std::function<void()>& change);
  // Runs a sort that a heading's click asks for (the window keeps its selection around it).
  std::function<void(const std::function<void()>&)> AroundReorder;

 private:
  Forms::History::THistoryForm& m_form;
  int m_rows = 0;  // as the view knows them
};

class THistoryWindow final : public QWidget {
 public:
  // The record files and folders (none: the user's own file). owner: the window it belongs to.
  explicit THistoryWindow(std::vector<std::string> paths, QWidget* owner = nullptr);
  ~THistoryWindow() override;

  Forms::History::THistoryForm& Form() { return m_form; }
  THistoryModel& Model() { return m_model; }

  // Handlers.
  void ExportClick();
  void FilterChange(Forms::History::EFilter filter);
  void TableSelect();

  // The controls.
  std::array<QLabel, Forms::History::FilterCount> FilterLabels;
  std::array<QComboBox, Forms::History::FilterCount> FilterBoxes;
  QPushButton ExportButton;
  QTableView Table;
  QPlainTextEdit Record;
  QLabel Status;
  QTimer ReadTimer;  // a slice of reading each time it fires, until everything is read

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ReadSlice();
  void ShowState();
  void FillChoices();
  void ShowRecord();
  // Runs change, which reorders the rows, keeping the selected attempt selected.
  void KeepSelection(const std::function<void()>& change);
  // The current row's attempt, as the view shows the rows.
  std::optional<std::size_t> SelectedAttempt() const;
  void Select(int row);

  Forms::History::THistoryForm m_form;
  THistoryModel m_model;
  std::optional<std::size_t> m_recordShown;  // the attempt selected, whose record is shown
  bool m_picked = false;                     // the technician picked a row
  bool m_selecting = false;                  // the window itself changes the rows or the selection
  std::string m_exported;                    // what the last export wrote, for the status line
};

// Opens the History window of the user's record file beside owner (the main window), not modal; a
// second call while it is open brings it to the front.
void ShowHistoryWindow(QWidget* owner);

// uze-upgrade --history: the application and the History window of paths (none: the user's own
// record file) alone; returns the exit code when it is closed.
int RunHistoryWindow(int argc, char* argv[], const std::vector<std::string>& paths);
