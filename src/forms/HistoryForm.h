#pragma once
// The History window, for both toolkits: what `uze-upgrade-cli --history` lists, as a table newest
// first, sortable by any column, filtered by port, model and outcome, the selected attempt's whole
// record beside it, and "Export..." to the terminal program's CSV and JSON Lines. The record files
// are read a slice at a time (THistoryLoader, newest first), the table showing what is read so far,
// so that a service office's files of a hundred thousand attempts open at once. The views hold a
// THistoryForm and show its rows by number (a virtual table): nothing here knows a toolkit.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forms/Forms.h"
#include "records/HistoryExport.h"
#include "records/HistoryLoader.h"

namespace Forms::History {

// The title, as the Start menu's entry names the window; while the files are read it says how far.
inline constexpr char Caption[] = "UZE Unit Firmware Upgrade History";
// Sizable; this big at first, never smaller than the least size.
inline constexpr int ClientWidth = 1120, ClientHeight = 600;
inline constexpr int LeastClientWidth = 720, LeastClientHeight = 320;

enum class EColumn { When, Port, Model, Version, Outcome, Took, Verified, Computer };
inline constexpr int ColumnCount = 8;
struct TColumn {
  EColumn Id;
  const char* Heading;
  int Width;
  bool RightAligned;
};
inline constexpr std::array<TColumn, ColumnCount> Columns = {{
    {EColumn::When, "When", 116, false},
    {EColumn::Port, "Port", 72, false},
    {EColumn::Model, "Model", 58, false},
    {EColumn::Version, "Version", 96, false},
    {EColumn::Outcome, "Outcome", 166, false},
    {EColumn::Took, "Took", 50, true},
    {EColumn::Verified, "Verified", 58, false},
    {EColumn::Computer, "Computer", 120, false},
}};
// Between the versions before and after.
inline constexpr char VersionArrow[] = " \xE2\x86\x92 ";  // " → "

enum class EFilter { Port, Model, Outcome };
inline constexpr int FilterCount = 3;
struct TFilterLook {
  EFilter Id;
  const char* Label;  // '&' before the access key, as both toolkits mark it
};
inline constexpr std::array<TFilterLook, FilterCount> Filters = {{
    {EFilter::Port, "&Port:"},
    {EFilter::Model, "&Model:"},
    {EFilter::Outcome, "O&utcome:"},
}};
// The first choice of each filter: every attempt.
inline constexpr char AllChoice[] = "All";

inline constexpr char ExportCaption[] = "&Export...";
inline constexpr char ExportTitle[] = "Export the history";
struct TExportType {
  EHistoryExport Format;
  const char* Name;     // as the save dialog lists it
  const char* Pattern;  // "*.csv"
  const char* Extension;
};
inline constexpr std::array<TExportType, 2> ExportTypes = {{
    {EHistoryExport::Csv, "CSV for a spreadsheet (*.csv)", "*.csv", "csv"},
    {EHistoryExport::JsonLines, "JSON Lines for a database (*.jsonl)", "*.jsonl", "jsonl"},
}};
// The format a file of the save dialog is written in: the one its name ends in (".csv", ".jsonl",
// in any case), else the one chosen in the dialog.
EHistoryExport ExportFormatFor(const std::string& path, EHistoryExport chosen);
// Where the export goes and how: a name without an extension gets the chosen format's; a name that
// ends in one of the two is written in that format (ExportFormatFor).
struct TExportTarget {
  std::string Path;
  EHistoryExport Format;
  bool operator==(const TExportTarget&) const = default;
};
TExportTarget ExportTargetFor(const std::string& path, EHistoryExport chosen);

inline constexpr TFontLook TableFont = Arial(13);
inline constexpr TFontLook RecordFont{"Courier New", 12};
inline constexpr TRgb ProblemColor = Maroon;  // the status line when a file could not be read

// Where the controls lie in a client area of that size (not less than the least size): the filters
// and "Export..." along the top, the table and the record below them side by side, the status line
// at the bottom.
struct THistoryLayout {
  std::array<TRect, FilterCount> FilterLabels, FilterBoxes;
  TRect ExportButton, Table, Record, Status;
};
THistoryLayout LayoutHistory(int clientWidth, int clientHeight);

// Texts compared as people read them: without regard to case, runs of digits by their value
// ("COM2" before "COM10", "2.9" before "2.10").
int CompareNaturally(const std::string& a, const std::string& b);

// The window's content: the files read so far, the rows in the order shown, the sort, the filters.
class THistoryForm {
 public:
  // The record files and folders given (as --record gives them), or none for the user's own file;
  // read blockBytes at a time (THistoryLoader).
  explicit THistoryForm(std::vector<std::string> paths,
                        std::size_t blockBytes = THistoryLoader::DefaultBlockBytes);
  ~THistoryForm();
  THistoryForm(const THistoryForm&) = delete;
  THistoryForm& operator=(const THistoryForm&) = delete;

  const std::vector<std::string>& Paths() const { return m_paths; }

  // What a slice of reading changed, for the view.
  struct TChange {
    std::size_t RowsBefore = 0;
    bool Appended = false;  // rows were added after the last one, the others kept their places
    bool Moved = false;     // rows came, went or moved among the others: show them all again
    bool Updated = false;   // rows kept their places but say more
    bool ChoicesChanged = false;
    bool Finished = false;             // the reading ended with this slice
    std::vector<std::size_t> Touched;  // the attempts whose lines were read (their records grew)
  };
  // Reads on for about budget (THistoryLoader::ReadOn) and puts the attempts read in their rows.
  TChange ReadOn(std::chrono::milliseconds budget, std::size_t maxBytes = SIZE_MAX);
  bool Reading() const;
  // How much of the files has been read, 0 to 100.
  int PercentRead() const;
  // The title: Caption, and while reading "Caption - reading 42%".
  std::string CaptionText() const;
  // What was read, and what was not: attempts and files, how many the filters show, lines passed
  // over, files that could not be read.
  std::string StatusText() const;
  // A file or folder could not be read: the history leaves attempts out (ProblemColor).
  bool HasProblems() const;

  std::size_t RowCount() const { return m_rows.size(); }
  std::string Cell(std::size_t row, EColumn column) const;
  const TAttempt& AttemptAt(std::size_t row) const;
  std::size_t AttemptIndexAt(std::size_t row) const { return m_rows.at(row); }
  std::optional<std::size_t> RowOfAttempt(std::size_t attempt) const;
  std::size_t AttemptCount() const;

  // Rows by column, in either direction; attempts with nothing in that column go last either way,
  // and those alike newest first. The newest first by default (When, descending).
  void SortBy(EColumn column, bool ascending);
  EColumn SortColumn() const { return m_sortColumn; }
  bool SortAscending() const { return m_ascending; }

  // A filter's choices (but AllChoice): the values in that column of every attempt read, naturally
  // sorted.
  std::vector<std::string> Choices(EFilter filter) const;
  // Shows only the attempts with that value in the column ("" or AllChoice: all).
  void SetFilter(EFilter filter, const std::string& value);
  const std::string& FilterValue(EFilter filter) const { return m_filters[Index(filter)]; }

  // The record of the attempt on row: each of its lines, the file it is from above it, laid out
  // for reading (ReadableRecordLine).
  std::string RecordText(std::size_t row) const;

  // Whether "Export..." may write now; when not, why.
  bool MayExport(std::string& why) const;
  // The attempts the filters show, newest first, as the terminal program's --export orders them.
  std::vector<TAttempt> ExportedAttempts() const;
  // Writes them to path as format says; "" when written, else why not (a record file read here, a
  // .jsonl file into a folder read, a file that cannot be written).
  std::string Export(const std::string& path, EHistoryExport format) const;

 private:
  struct TSortKey {
    bool Missing = false;
    double Number = 0;
    std::string Text;
  };
  static constexpr std::size_t Index(EFilter filter) { return static_cast<std::size_t>(filter); }
  TSortKey KeyOf(const TAttempt& attempt) const;
  bool Before(std::size_t a, std::size_t b) const;
  bool Passes(std::size_t attempt) const;
  std::string FilterText(EFilter filter, const TAttempt& attempt) const;
  uint32_t Intern(EFilter filter, const std::string& value, bool& choicesChanged);
  void Resort();

  std::vector<std::string> m_paths;
  std::unique_ptr<THistoryLoader> m_loader;
  std::string m_noRecordFile;  // why no file is read at all, when so
  std::vector<std::size_t> m_rows;
  std::vector<bool> m_inView;
  std::vector<TSortKey> m_keys;  // each attempt's, for the sort column
  // Each filter's values: the texts, how many attempts have each, and each attempt's.
  struct TFilterValues {
    std::vector<std::string> Texts;
    std::vector<std::size_t> Counts;
    std::vector<uint32_t> OfAttempt;
  };
  std::array<TFilterValues, FilterCount> m_values;
  std::array<std::string, FilterCount> m_filters;
  std::array<std::optional<uint32_t>, FilterCount> m_filterIds;  // none: no attempt has it
  EColumn m_sortColumn = EColumn::When;
  bool m_ascending = false;
};

}  // namespace Forms::History
