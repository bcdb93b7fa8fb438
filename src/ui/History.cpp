/*
 * Shows the attempts of the record files in a sortable, filterable table with the selected
 * attempt's record beside it, and exports the attempts. The window's timer lets the form read a
 * slice; the form's answer goes to the model, which tells the view which rows are new or moved,
 * and then to the filter boxes, record pane and status line. Sorting and filtering run inside
 * KeepSelection and the model's Reset, so that the view learns of the new order before a row is
 * selected again. m_recordShown holds an attempt's index, not a row number, and so outlasts
 * reordering. m_selecting separates the window's own selections from the technician's.
 */
#include "ui/History.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QStandardPaths>

#include "ui/Controls.h"
#include "ui/Program.h"

namespace {

using namespace Forms::History;

// The slice of reading between two turns of the event loop: short enough for the table to scroll
// and the windows to answer while a large file is read.
constexpr std::chrono::milliseconds SliceBudget{10};

// The length is passed along, so a zero byte in a record does not cut the text short.
QString Text(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Utf8(const QString& text) {
  return text.toUtf8().toStdString();
}

// The families are tried in turn; the style hint asks for some monospaced font where none of them
// is installed. A size in pixels does not vary with the screen's DPI.
QFont RecordPaneFont() {
  QFont font;
  font.setFamilies({QString::fromLatin1(Forms::History::RecordFont.Face), QStringLiteral("Liberation Mono"),
                    QStringLiteral("DejaVu Sans Mono")});
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(Forms::History::RecordFont.PixelHeight);
  return font;
}

}  // namespace

// --- THistoryModel

THistoryModel::THistoryModel(THistoryForm& form) : m_form(form), m_rows(static_cast<int>(form.RowCount())) {}

// The table is flat, so a cell has no rows beneath it. The answer is m_rows and not the form's
// count: after a slice the form may hold more rows than the view has been told of.
int THistoryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_rows;
}

int THistoryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant THistoryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_rows || index.column() >= ColumnCount) return {};
  const TColumn& column = Columns[static_cast<std::size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return Text(m_form.Cell(static_cast<std::size_t>(index.row()), column.Id));
    case Qt::TextAlignmentRole:
      // The alignment travels in the QVariant as a plain int, the form in which Qt's views read
      // this role.
      return static_cast<int>(Qt::AlignVCenter | (column.RightAligned ? Qt::AlignRight : Qt::AlignLeft));
    default:
      return {};
  }
}

QVariant THistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
  const TColumn& column = Columns[static_cast<std::size_t>(section)];
  if (role == Qt::DisplayRole) return QString::fromLatin1(column.Heading);
  // A heading clicked first sorts the newest first by time, the smallest first by the others.
  if (role == Qt::InitialSortOrderRole)
    return column.Id == EColumn::When ? Qt::DescendingOrder : Qt::AscendingOrder;
  return {};
}

void THistoryModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= ColumnCount) return;
  const EColumn id = Columns[static_cast<std::size_t>(column)].Id;
  const bool ascending = order == Qt::AscendingOrder;
  // Nothing is reset when the form is in this order already, so the view keeps its selection and
  // scroll position.
  if (id == m_form.SortColumn() && ascending == m_form.SortAscending()) return;
  // The lambda refers to this call's local variables, so AroundReorder must run it before
  // returning and must not store it.
  const auto reorder = [&] { Reset([&] { m_form.SortBy(id, ascending); }); };
  if (AroundReorder) {
    AroundReorder(reorder);
  } else {
    reorder();
  }
}

// Tells the view of a change the form has already made, with m_rows still holding the old count
// for comparison. Rows that moved or vanished need a full reset, which drops the view's current
// row; appended rows leave it in place.
void THistoryModel::Changed(const THistoryForm::TChange& change) {
  const int rows = static_cast<int>(m_form.RowCount());
  if (change.Moved || rows < m_rows) {
    beginResetModel();
    m_rows = rows;
    endResetModel();
    return;
  }
  if (rows > m_rows) {
    // The range includes both ends: with 200 rows known and 250 in the form, rows 200 to 249 are
    // announced. m_rows changes between the two calls, as Qt expects of the count.
    beginInsertRows({}, m_rows, rows - 1);
    m_rows = rows;
    endInsertRows();
  }
  // The whole table is reported because the change does not say which rows differ; the view
  // redraws just those in sight. Without rows there is no last cell to name.
  if (change.Updated && m_rows > 0) emit dataChanged(index(0, 0), index(m_rows - 1, ColumnCount - 1));
}

// Unlike Changed, this runs the change itself between the two reset signals, and counts the rows
// only afterwards, since a filter may alter their number.
void THistoryModel::Reset(const std::function<void()>& change) {
  beginResetModel();
  change();
  m_rows = static_cast<int>(m_form.RowCount());
  endResetModel();
}

// --- THistoryWindow

THistoryWindow::THistoryWindow(std::vector<std::string> paths, QWidget* owner)
    : QWidget(owner, Qt::Window), m_form(std::move(paths)), m_model(m_form) {
  setWindowTitle(Text(m_form.CaptionText()));
  setAccessibleName(QString::fromLatin1(Caption));
  setMinimumSize(LeastClientWidth, LeastClientHeight);
  resize(ClientWidth, ClientHeight);
  const QFont font = Look::Font(TableFont);

  for (std::size_t i = 0; i < FilterCount; ++i) {
    QLabel& label = FilterLabels[i];
    QComboBox& box = FilterBoxes[i];
    // The controls are members as well as children of the window. They are destroyed as members
    // first and thereby leave the window's list of children, so Qt does not delete them a second
    // time.
    label.setParent(this);
    box.setParent(this);
    label.setText(QString::fromLatin1(Filters[i].Label));
    label.setBuddy(&box);
    label.setFont(font);
    box.setFont(font);
    // The label without its access key's mark names the box.
    box.setAccessibleName(
        QString::fromLatin1(Filters[i].Label).remove(QLatin1Char('&')).remove(QLatin1Char(':')));
    const EFilter filter = Filters[i].Id;
    // Chosen with the mouse or the keys (the list is filled with its signals blocked).
    connect(&box, &QComboBox::currentIndexChanged, this, [this, filter] { FilterChange(filter); });
  }
  FillChoices();

  ExportButton.setParent(this);
  ExportButton.setText(QString::fromLatin1(ExportCaption));
  ExportButton.setFont(font);
  connect(&ExportButton, &QPushButton::clicked, this, [this] { ExportClick(); });

  Table.setParent(this);
  Table.setAccessibleName(QStringLiteral("Attempts"));
  Table.setFont(font);
  Table.setModel(&m_model);
  Table.setSelectionBehavior(QAbstractItemView::SelectRows);
  Table.setSelectionMode(QAbstractItemView::SingleSelection);
  Table.setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table.setWordWrap(false);
  Table.setAlternatingRowColors(true);
  Table.verticalHeader()->hide();
  // Rows of one height: the view needs no row's size but those it shows.
  Table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  Table.verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 6);
  Table.horizontalHeader()->setHighlightSections(false);
  Table.horizontalHeader()->setStretchLastSection(true);
  for (int column = 0; column < ColumnCount; ++column)
    Table.setColumnWidth(column, Columns[static_cast<std::size_t>(column)].Width);
  // The indicator is set first because setSortingEnabled sorts at once by the column and order it
  // shows. AroundReorder is still empty then, which is why the model's sort can do without it.
  Table.horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
  Table.setSortingEnabled(true);
  // This must follow setModel, which gives the table a new selection model; a connection to the
  // earlier one would report nothing.
  connect(Table.selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
    // A row the technician picked (not one the window selected) stays selected while more is read.
    if (!m_selecting) m_picked = true;
    TableSelect();
  });
  m_model.AroundReorder = [this](const std::function<void()>& change) { KeepSelection(change); };

  Record.setParent(this);
  Record.setAccessibleName(QStringLiteral("Record"));
  Record.setReadOnly(true);
  Record.setLineWrapMode(QPlainTextEdit::NoWrap);
  Record.setFont(RecordPaneFont());

  Status.setParent(this);
  Status.setAccessibleName(QStringLiteral("Status"));
  Status.setFont(font);
  Status.setTextFormat(Qt::PlainText);

  // The first slice now, so that the first paint shows the newest attempts; the rest a slice at a
  // time, the window answering between slices.
  connect(&ReadTimer, &QTimer::timeout, this, [this] { ReadSlice(); });
  // An interval of 0 fires as soon as the event loop has dealt with the events waiting.
  ReadTimer.setInterval(0);
  ReadSlice();
  if (m_form.Reading()) ReadTimer.start();
  Table.setFocus();
}

THistoryWindow::~THistoryWindow() {
  // The form and the model are declared after the timer and so are destroyed before it; once
  // stopped, it cannot start a slice on them.
  ReadTimer.stop();
}

void THistoryWindow::ReadSlice() {
  const THistoryForm::TChange change = m_form.ReadOn(SliceBudget);
  // Moved rows lead to a model reset, which loses the current row, so the selection is restored
  // around it.
  if (change.Moved) {
    KeepSelection([&] { m_model.Changed(change); });
  } else {
    m_model.Changed(change);
  }
  if (change.ChoicesChanged || change.Finished) FillChoices();
  // A later slice can add to the attempt on show. TableSelect would not redraw it, as the selected
  // attempt is still the same, so the pane is refreshed here.
  if (m_recordShown &&
      std::find(change.Touched.begin(), change.Touched.end(), *m_recordShown) != change.Touched.end())
    ShowRecord();
  // The newest attempt is the current row until the technician picks another.
  if (!m_picked && m_model.rowCount() > 0 && Table.currentIndex().row() != 0) Select(0);
  if (!m_form.Reading()) ReadTimer.stop();
  ShowState();
}

void THistoryWindow::ShowState() {
  setWindowTitle(Text(m_form.CaptionText()));
  std::string status = m_form.StatusText();
  if (!m_exported.empty()) status += "; " + m_exported;
  Status.setText(Text(status));
  // The colour is set both ways on each call, so the line returns to the window's own text colour
  // once the form reports no problems.
  QPalette colors = Status.palette();
  colors.setColor(QPalette::WindowText,
                  m_form.HasProblems() ? Look::Color(ProblemColor) : palette().color(QPalette::WindowText));
  Status.setPalette(colors);
  std::string why;
  ExportButton.setEnabled(m_form.MayExport(why));
  ExportButton.setToolTip(Text(why));
}

void THistoryWindow::FillChoices() {
  for (std::size_t i = 0; i < FilterCount; ++i) {
    QComboBox& box = FilterBoxes[i];
    // Not while its list is open: the technician is choosing. The end of the reading fills it.
    if (box.view() != nullptr && box.view()->isVisible()) continue;
    // Clearing and refilling change the current index. Unblocked, those signals would reach
    // FilterChange, and the first item added would replace the filter with an empty one.
    const QSignalBlocker quiet(box);
    box.clear();
    box.addItem(QString::fromLatin1(AllChoice));
    for (const std::string& choice : m_form.Choices(Filters[i].Id)) box.addItem(Text(choice));
    const std::string& value = m_form.FilterValue(Filters[i].Id);
    // An empty value means no filter and belongs to the first item. With the choices "A" and "B"
    // after it, the value "B" is found at 2; a missing one gives -1.
    const int at = value.empty() ? 0 : box.findText(Text(value), Qt::MatchExactly);
    if (at >= 0) {
      box.setCurrentIndex(at);
    } else {
      // The value chosen is no longer found: it stays chosen, and shown.
      box.addItem(Text(value));
      box.setCurrentIndex(box.count() - 1);
    }
  }
}

void THistoryWindow::FilterChange(EFilter filter) {
  // The filter's number is used as the index of its box, so the Filters table must list the
  // filters in the order of the enum.
  const QComboBox& box = FilterBoxes[static_cast<std::size_t>(filter)];
  // Index 0 is the item for all, and -1 means no item is current; both become the empty string,
  // which FillChoices reads back as no filter.
  const std::string value = box.currentIndex() <= 0 ? std::string() : Utf8(box.currentText());
  KeepSelection([&] { m_model.Reset([&] { m_form.SetFilter(filter, value); }); });
  ShowState();
}

// Turns the row into the attempt's index, since sorting and filtering change which attempt a row
// holds. Without a current cell the row is -1, and the result is empty.
std::optional<std::size_t> THistoryWindow::SelectedAttempt() const {
  const int row = Table.currentIndex().row();
  if (row < 0 || row >= m_model.rowCount()) return std::nullopt;
  return m_form.AttemptIndexAt(static_cast<std::size_t>(row));
}

// While the flag is set, the table's signal neither counts as a pick nor updates the record, so
// TableSelect is called explicitly once it is cleared. The flag ends up false whatever it was
// before, so a caller must not rely on it staying set.
void THistoryWindow::Select(int row) {
  m_selecting = true;
  Table.selectionModel()->setCurrentIndex(m_model.index(row, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  m_selecting = false;
  TableSelect();
}

void THistoryWindow::KeepSelection(const std::function<void()>& change) {
  // The rows are shown anew: the attempt whose record is shown is selected again where it went.
  const int scrolled = Table.verticalScrollBar()->value();
  // Should the current row change while the rows are replaced, TableSelect must not overwrite
  // m_recordShown, which is needed below to find the attempt again.
  m_selecting = true;
  change();
  m_selecting = false;
  // The scroll position is restored before selecting, because selecting a row may scroll to bring
  // it into view, and restoring afterwards would undo that.
  Table.verticalScrollBar()->setValue(scrolled);
  // If attempt 7 was in row 2 and the sort put it in row 40, m_recordShown is still 7 and the
  // lookup gives 40. An attempt that the filter hides gives no row.
  const std::optional<std::size_t> row = m_recordShown ? m_form.RowOfAttempt(*m_recordShown) : std::nullopt;
  if (row) {
    Select(static_cast<int>(*row));
  } else if (!m_picked && m_model.rowCount() > 0) {
    Select(0);
  } else {
    // The picked attempt is hidden, or there are no rows. The reset left no current row, so this
    // forgets the attempt and empties the pane; m_picked stays set, so no other row is chosen in
    // its place.
    TableSelect();
  }
}

void THistoryWindow::TableSelect() {
  if (m_selecting) return;
  const std::optional<std::size_t> attempt = SelectedAttempt();
  // An attempt that merely changed rows is not drawn again, so the record pane keeps its scroll
  // position and marked text.
  if (attempt == m_recordShown) return;
  m_recordShown = attempt;
  ShowRecord();
}

void THistoryWindow::ShowRecord() {
  // RecordText takes a row, so the attempt's present row is looked up each time.
  const std::optional<std::size_t> row = m_recordShown ? m_form.RowOfAttempt(*m_recordShown) : std::nullopt;
  Record.setPlainText(row ? Text(m_form.RecordText(*row)) : QString());
}

void THistoryWindow::ExportClick() {
  std::string why;
  if (!m_form.MayExport(why)) return;
  QFileDialog dialog(this, QString::fromLatin1(ExportTitle));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  QStringList filters;
  for (const TExportType& type : ExportTypes) filters << QString::fromLatin1(type.Name);
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(QString::fromLatin1(ExportTypes[0].Extension));
  // The filters stand in the order of ExportTypes, so one index serves both. An unknown filter
  // gives -1, which is raised to 0, the first type. The suffix is added to names typed without
  // one.
  connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, filters](const QString& filter) {
    const auto at = static_cast<std::size_t>(std::max<qsizetype>(0, filters.indexOf(filter)));
    dialog.setDefaultSuffix(QString::fromLatin1(ExportTypes[at].Extension));
  });
  dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  dialog.selectFile(QStringLiteral("uze-history.csv"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const std::string path = dialog.selectedFiles().front().toLocal8Bit().toStdString();
  const auto chosen =
      static_cast<std::size_t>(std::max<qsizetype>(0, filters.indexOf(dialog.selectedNameFilter())));
  // From here on the path and format come from the target, not from the dialog's answers, so that
  // the file written and the one named in the status line agree.
  const TExportTarget target = ExportTargetFor(path, ExportTypes[chosen].Format);
  // A hundred thousand attempts take a moment.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const std::string failed = m_form.Export(target.Path, target.Format);
  // Override cursors stack, so each one set needs its restore. It comes before the failure check
  // so that the message box appears with the normal cursor.
  QApplication::restoreOverrideCursor();
  if (!failed.empty()) {
    QMessageBox::warning(this, QString::fromLatin1(ExportTitle), Text(failed));
    return;
  }
  const std::size_t count = m_form.RowCount();
  // Reached after a successful export; a failed one leaves the note of the previous export in the
  // status line.
  m_exported =
      std::to_string(count) + (count == 1 ? " attempt" : " attempts") + " exported to " + target.Path;
  ShowState();
}

void THistoryWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No Qt layout manages the controls, so each needs its rectangle set here. Qt also delivers a
  // resize event before the first showing, which places them initially.
  const THistoryLayout layout = LayoutHistory(width(), height());
  for (std::size_t i = 0; i < FilterCount; ++i) {
    FilterLabels[i].setGeometry(ToQRect(layout.FilterLabels[i]));
    FilterBoxes[i].setGeometry(ToQRect(layout.FilterBoxes[i]));
  }
  ExportButton.setGeometry(ToQRect(layout.ExportButton));
  Table.setGeometry(ToQRect(layout.Table));
  Record.setGeometry(ToQRect(layout.Record));
  Status.setGeometry(ToQRect(layout.Status));
}

void THistoryWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Under ShowHistoryWindow closing also deletes the window, but Qt defers that to the event
    // loop, so returning from here is still valid.
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ShowHistoryWindow(QWidget* owner) {
  // The pointer turns null when the window is destroyed, whether by closing or along with its
  // owner, and the next call then builds a new one that reads afresh.
  static QPointer<THistoryWindow> open;
  if (open == nullptr) {
    open = new THistoryWindow({}, owner);
    open->setAttribute(Qt::WA_DeleteOnClose);
  }
  open->show();
  open->raise();
  open->activateWindow();
}

int RunHistoryWindow(int argc, char* argv[], const std::vector<std::string>& paths) {
  PrepareApplication();
  QApplication application(argc, argv);
  QCoreApplication::setApplicationName(QString::fromLatin1(Forms::ApplicationTitle));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(Forms::DesktopEntryName));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/icon.png")));
  // The window lives on the stack, so it must not be given WA_DeleteOnClose. Declared after the
  // application, it is destroyed before it, as Qt requires of widgets.
  THistoryWindow window(paths);
  window.show();
  return application.exec();
}
