/*
 * Keeps a sorted, filtered table of recorded attempts while a loader reads the record files in
 * slices. ReadOn takes the attempts each slice touched and updates, for each attempt index, a sort
 * key, the filter values and an in-view flag; m_rows lists the visible indices in display order.
 * Sorting and filtering work on this state without reading files again. Export takes the visible
 * attempts, and is refused until reading has finished without problems.
 */
#include "forms/HistoryForm.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "records/RecordFile.h"

namespace Forms::History {

namespace {

constexpr int Margin = 8;
constexpr int RowHeight = 24;  // the filters' row
constexpr int StatusHeight = 20;

unsigned char Lower(char c) {
  return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
}

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// "1,234"
std::string Thousands(std::size_t count) {
  std::string digits = std::to_string(count);
  // Commas go in from the right, so the places still to come do not shift: "1234567" becomes
  // "1234,567", then "1,234,567".
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

std::string Plural(std::size_t count, const char* one, const char* many) {
  return Thousands(count) + " " + (count == 1 ? one : many);
}

// The newest first: by start, then by the place of the first line in the files.
bool Newer(const TAttempt& a, const TAttempt& b) {
  return a.Start != b.Start ? a.Start > b.Start : a.Order > b.Order;
}

}  // namespace

// The path's own extension wins over the chosen format, whatever its case. Only the path is
// lowered, so the extensions in ExportTypes have to be lower case to match.
EHistoryExport ExportFormatFor(const std::string& path, EHistoryExport chosen) {
  const auto endsWith = [&path](const std::string& extension) {
    if (path.size() < extension.size() + 1 || path[path.size() - extension.size() - 1] != '.') return false;
    for (std::size_t i = 0; i < extension.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(path[path.size() - extension.size() + i])) != extension[i])
        return false;
    }
    return true;
  };
  for (const TExportType& type : ExportTypes) {
    if (endsWith(type.Extension)) return type.Format;
  }
  return chosen;
}

TExportTarget ExportTargetFor(const std::string& path, EHistoryExport chosen) {
  const std::size_t name = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  // A dot counts only inside the file name, and not as the first character after a separator:
  // "/a.b/report" and "/a/.report" have no extension and get the chosen type's.
  const bool extension = dot != std::string::npos && (name == std::string::npos || dot > name + 1);
  if (extension) return {path, ExportFormatFor(path, chosen)};
  for (const TExportType& type : ExportTypes) {
    if (type.Format == chosen) return {path + "." + type.Extension, chosen};
  }
  return {path, chosen};
}

THistoryLayout LayoutHistory(int clientWidth, int clientHeight) {
  const int width = std::max(clientWidth, LeastClientWidth);
  const int height = std::max(clientHeight, LeastClientHeight);
  THistoryLayout layout{};
  // The filters left to right, each its label and its box; "Export..." at the right edge.
  constexpr int LabelWidths[FilterCount] = {34, 44, 58};
  constexpr int BoxWidths[FilterCount] = {110, 90, 170};
  int left = Margin;
  for (int i = 0; i < FilterCount; ++i) {
    layout.FilterLabels[i] = {left, Margin + 4, LabelWidths[i], 16};
    left += LabelWidths[i] + 4;
    layout.FilterBoxes[i] = {left, Margin, BoxWidths[i], RowHeight - 2};
    left += BoxWidths[i] + 16;
  }
  layout.ExportButton = {width - Margin - 96, Margin - 1, 96, RowHeight};
  // The table as wide as its columns and a scroll bar, at most two thirds of the width; the record
  // the rest.
  int columns = 0;
  for (const TColumn& column : Columns) columns += column.Width;
  const int top = Margin + RowHeight + Margin;
  const int below = height - Margin - StatusHeight - 4;
  const int room = width - 3 * Margin;
  // At a width of 1000 the room is 976, so the table gets at most 650 and the record the other 326
  // or more.
  const int tableWidth = std::min(columns + 22, room * 2 / 3);
  layout.Table = {Margin, top, tableWidth, below - top};
  layout.Record = {2 * Margin + tableWidth, top, room - tableWidth, below - top};
  layout.Status = {Margin, height - Margin - StatusHeight + 2, width - 2 * Margin, StatusHeight - 2};
  return layout;
}

// Compares letters without regard to case and digit runs by value, so "COM9" comes before "COM10".
// Returns -1, 0 or 1, and 0 only for identical texts.
int CompareNaturally(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (Digit(a[i]) && Digit(b[j])) {
      // Runs of digits by value: leading zeros aside, the longer run is the greater.
      std::size_t iEnd = i, jEnd = j;
      while (iEnd < a.size() && Digit(a[iEnd])) ++iEnd;
      while (jEnd < b.size() && Digit(b[jEnd])) ++jEnd;
      // The last digit is kept even when it is zero, so "000" compares as "0". Comparing lengths
      // and then digits needs no conversion, so a run too long for an integer type still works.
      std::size_t iFrom = i, jFrom = j;
      while (iFrom + 1 < iEnd && a[iFrom] == '0') ++iFrom;
      while (jFrom + 1 < jEnd && b[jFrom] == '0') ++jFrom;
      if (iEnd - iFrom != jEnd - jFrom) return iEnd - iFrom < jEnd - jFrom ? -1 : 1;
      if (const int digits = a.compare(iFrom, iEnd - iFrom, b, jFrom, jEnd - jFrom); digits != 0)
        return digits < 0 ? -1 : 1;
      i = iEnd;
      j = jEnd;
      continue;
    }
    if (const unsigned char x = Lower(a[i]), y = Lower(b[j]); x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  // Alike but for case or leading zeros: the plain comparison decides, for a stable order.
  const int plain = a.compare(b);
  return plain < 0 ? -1 : plain > 0 ? 1 : 0;
}

// Without given paths the default record file is used. When that has no path either, m_paths stays
// empty, m_noRecordFile holds the reason and the loader is still created, because the other
// methods use m_loader without a null check.
THistoryForm::THistoryForm(std::vector<std::string> paths, std::size_t blockBytes)
    : m_paths(std::move(paths)) {
  if (m_paths.empty()) {
    const std::string own = DefaultRecordPath();
    if (own.empty()) {
      m_noRecordFile = "No record file: the user's state folder is not known";
    } else {
      m_paths.push_back(own);
    }
  }
  m_loader = std::make_unique<THistoryLoader>(m_paths, blockBytes);
}

THistoryForm::~THistoryForm() = default;

bool THistoryForm::Reading() const {
  return !m_loader->Done();
}

int THistoryForm::PercentRead() const {
  if (!Reading()) return 100;
  const uint64_t total = m_loader->BytesTotal();
  if (total == 0) return 0;
  // Capped at 99 so that 100 appears only once the loader is done.
  return static_cast<int>(std::min<uint64_t>(99, m_loader->BytesRead() * 100 / total));
}

std::string THistoryForm::CaptionText() const {
  if (!Reading()) return Caption;
  return std::string(Caption) + " - reading " + std::to_string(PercentRead()) + "%";
}

std::size_t THistoryForm::AttemptCount() const {
  return m_loader->History().Attempts.size();
}

bool THistoryForm::HasProblems() const {
  return !m_noRecordFile.empty() || !m_loader->Problems().empty();
}

// Joins its parts with "; " in a fixed order: problems, missing files, the count, unread lines,
// the progress. An unknown record path replaces all of them.
std::string THistoryForm::StatusText() const {
  if (!m_noRecordFile.empty()) return m_noRecordFile;
  std::string text;
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
  for (const std::string& problem : m_loader->Problems()) add(problem);
  const std::vector<THistorySource>& sources = m_loader->Sources();
  std::size_t found = 0;
  for (const THistorySource& source : sources) {
    if (source.Found) {
      ++found;
    } else {
      add(source.Path + ": no such file");
    }
  }
  const std::size_t attempts = AttemptCount();
  if (attempts == 0 && !Reading()) {
    std::string names;
    for (const std::string& path : m_paths) names += (names.empty() ? "" : ", ") + path;
    add("No attempt recorded in " + names);
  } else {
    std::string counted = Plural(attempts, "attempt", "attempts") + " in " + Plural(found, "file", "files");
    if (m_rows.size() != attempts) counted = Thousands(m_rows.size()) + " of " + counted + " shown";
    add(counted);
  }
  if (const std::size_t unread = m_loader->UnreadCount(); unread > 0) {
    std::string where;
    for (const THistorySource& source : sources) {
      if (source.UnreadLines.empty()) continue;
      std::string lines;
      for (const std::size_t line : source.UnreadLines)
        lines += (lines.empty() ? "" : ", ") + std::to_string(line);
      where += (where.empty() ? "" : ", ") + source.Path +
               (source.UnreadLines.size() == 1 ? " line " : " lines ") + lines;
    }
    add(Plural(unread, "line", "lines") + " passed over (not a whole record)" +
        (where.empty() ? std::string() : ": " + where));
  }
  if (Reading()) add("reading " + std::to_string(PercentRead()) + "%");
  return text;
}

// These texts match what Cell shows for the same columns, so a filter's choice reads like the
// cells it selects. Change both together.
std::string THistoryForm::FilterText(EFilter filter, const TAttempt& attempt) const {
  switch (filter) {
    case EFilter::Port:
      return AttemptPortText(attempt);
    case EFilter::Model:
      return attempt.Model.empty() ? "-" : attempt.Model;
    case EFilter::Outcome:
      return AttemptOutcomeText(attempt);
  }
  return {};
}

// Gives the value's index in Texts, adding it on first sight, and counts one more attempt that has
// it. Entries are not removed, because OfAttempt and m_filterIds hold these indices.
uint32_t THistoryForm::Intern(EFilter filter, const std::string& value, bool& choicesChanged) {
  TFilterValues& values = m_values[Index(filter)];
  const auto found = std::find(values.Texts.begin(), values.Texts.end(), value);
  const auto id = static_cast<uint32_t>(found - values.Texts.begin());
  if (found == values.Texts.end()) {
    values.Texts.push_back(value);
    values.Counts.push_back(0);
    // SetFilter may have been given a value that no attempt had yet; the filter gets its id when
    // that value first turns up.
    if (m_filters[Index(filter)] == value) m_filterIds[Index(filter)] = id;
  }
  if (values.Counts[id]++ == 0) choicesChanged = true;
  return id;
}

// An empty filter lets everything through. A filter with a value but no id matches nothing, as no
// attempt read so far has had that value. OfAttempt must already be filled in for the attempt.
bool THistoryForm::Passes(std::size_t attempt) const {
  for (std::size_t i = 0; i < FilterCount; ++i) {
    if (m_filters[i].empty()) continue;
    if (!m_filterIds[i] || m_values[i].OfAttempt[attempt] != *m_filterIds[i]) return false;
  }
  return true;
}

// Builds the key for the current sort column only, so the keys are stale once m_sortColumn changes
// and Resort has to rebuild them. Before looks at Missing, then Number, then Text.
THistoryForm::TSortKey THistoryForm::KeyOf(const TAttempt& attempt) const {
  TSortKey key;
  switch (m_sortColumn) {
    case EColumn::When:
      // Before compares start times directly for this column; the number lets ReadOn notice that
      // an attempt's start has changed.
      key.Number = std::chrono::duration<double, std::milli>(attempt.Start.time_since_epoch()).count();
      break;
    case EColumn::Port:
      // COM ports by number, then devices by name.
      key.Missing = !attempt.Com && attempt.Device.empty() && attempt.RealPath.empty();
      // 1e12 lies above any 32-bit port number, so devices follow the COM ports and are ordered
      // among themselves by text.
      key.Number = attempt.Com ? *attempt.Com : 1e12;
      if (!attempt.Com) key.Text = AttemptPortText(attempt);
      break;
    case EColumn::Model:
      key.Missing = attempt.Model.empty();
      key.Text = attempt.Model;
      break;
    case EColumn::Version:
      key.Text = AttemptVersionText(attempt, " ");
      key.Missing = key.Text == "-";
      break;
    case EColumn::Outcome:
      key.Text = AttemptOutcomeText(attempt);
      break;
    case EColumn::Took:
      key.Missing = !attempt.Ended || !attempt.Seconds;
      key.Number = attempt.Seconds.value_or(0);
      break;
    case EColumn::Verified:
      key.Number = attempt.Verified ? 1 : 0;
      break;
    case EColumn::Computer:
      key.Missing = attempt.Host.empty();
      key.Text = attempt.Host;
      break;
  }
  return key;
}

bool THistoryForm::Before(std::size_t a, std::size_t b) const {
  const auto& attempts = m_loader->History().Attempts;
  const TSortKey& x = m_keys[a];
  const TSortKey& y = m_keys[b];
  if (m_sortColumn == EColumn::When)
    return m_ascending ? Newer(attempts[b], attempts[a]) : Newer(attempts[a], attempts[b]);
  // An attempt with no value goes last whether the order ascends or descends.
  if (x.Missing != y.Missing) return y.Missing;
  if (!x.Missing) {
    int order = x.Number < y.Number ? -1 : x.Number > y.Number ? 1 : CompareNaturally(x.Text, y.Text);
    if (order != 0) return m_ascending ? order < 0 : order > 0;
  }
  // Equal values, and two missing ones, fall back to the newest first in either direction.
  return Newer(attempts[a], attempts[b]);
}

// Reads one slice and folds the attempts it touched into the view. The result says how the rows
// changed: with Appended, the rows before RowsBefore have not moved and the new ones follow them;
// with Moved, any row may have a new place.
THistoryForm::TChange THistoryForm::ReadOn(std::chrono::milliseconds budget, std::size_t maxBytes) {
  TChange change;
  change.RowsBefore = m_rows.size();
  const bool wasReading = Reading();
  if (wasReading) m_loader->ReadOn(maxBytes, std::chrono::steady_clock::now() + budget);
  change.Finished = wasReading && !Reading();
  change.Touched = m_loader->TakeTouched();
  const std::vector<std::size_t>& touched = change.Touched;
  const auto& attempts = m_loader->History().Attempts;
  const std::size_t count = attempts.size();
  // The per-attempt arrays grow to the new count before the loop indexes them; UINT32_MAX marks an
  // attempt whose filter values have not been interned yet.
  m_inView.resize(count, false);
  m_keys.resize(count);
  for (TFilterValues& values : m_values) values.OfAttempt.resize(count, UINT32_MAX);

  std::vector<std::size_t> added;
  std::vector<bool> leaving(count, false);
  bool anyLeaving = false;
  for (const std::size_t attempt : touched) {
    const TAttempt& read = attempts[attempt];
    for (std::size_t i = 0; i < FilterCount; ++i) {
      TFilterValues& values = m_values[i];
      uint32_t& id = values.OfAttempt[attempt];
      if (id != UINT32_MAX && values.Counts[id]-- == 1) change.ChoicesChanged = true;
      id = Intern(static_cast<EFilter>(i), FilterText(static_cast<EFilter>(i), read), change.ChoicesChanged);
    }
    TSortKey key = KeyOf(read);
    const bool keySame = key.Missing == m_keys[attempt].Missing && key.Number == m_keys[attempt].Number &&
                         key.Text == m_keys[attempt].Text;
    m_keys[attempt] = std::move(key);
    const bool passes = Passes(attempt);
    if (m_inView[attempt]) {
      if (passes && keySame) {
        // The same row, in the same place, saying more (a line paired with its attempt).
        change.Updated = true;
        continue;
      }
      // A row whose key changed leaves as well, even if it still passes, and comes back through
      // added at its new place.
      leaving[attempt] = true;
      anyLeaving = true;
      m_inView[attempt] = false;
    }
    if (passes) added.push_back(attempt);
  }
  if (anyLeaving) {
    // The rows leave before any merge: their keys have already been replaced, and a row left at
    // its old place could break the sorted order the merge relies on.
    std::erase_if(m_rows, [&leaving](std::size_t attempt) { return leaving[attempt]; });
    change.Moved = true;
  }
  if (!added.empty()) {
    const auto before = [this](std::size_t a, std::size_t b) { return Before(a, b); };
    std::sort(added.begin(), added.end(), before);
    for (const std::size_t attempt : added) m_inView[attempt] = true;
    // When the first of the new rows does not belong before the last old one, the whole batch
    // follows at the end and no merge is needed.
    const bool after = m_rows.empty() || !Before(added.front(), m_rows.back());
    const auto middle = static_cast<std::ptrdiff_t>(m_rows.size());
    m_rows.insert(m_rows.end(), added.begin(), added.end());
    if (after) {
      change.Appended = !change.Moved;
    } else {
      std::inplace_merge(m_rows.begin(), m_rows.begin() + middle, m_rows.end(), before);
      change.Moved = true;
    }
  }
  if (change.Finished) {
    // Attempts that started at the same moment are ordered by their first line, which a file read
    // backwards may find late: once everything is read, the order is made whole.
    const auto before = [this](std::size_t a, std::size_t b) { return Before(a, b); };
    if (!std::is_sorted(m_rows.begin(), m_rows.end(), before)) {
      std::stable_sort(m_rows.begin(), m_rows.end(), before);
      change.Moved = true;
    }
  }
  // The final sort can move rows after a batch was marked as appended; Moved then takes
  // precedence.
  if (change.Moved) change.Appended = false;
  return change;
}

std::string THistoryForm::Cell(std::size_t row, EColumn column) const {
  const TAttempt& attempt = AttemptAt(row);
  switch (column) {
    case EColumn::When:
      return MinuteText(attempt.Start);
    case EColumn::Port:
      return AttemptPortText(attempt);
    case EColumn::Model:
      return attempt.Model.empty() ? "-" : attempt.Model;
    case EColumn::Version:
      return AttemptVersionText(attempt, VersionArrow);
    case EColumn::Outcome:
      return AttemptOutcomeText(attempt);
    case EColumn::Took:
      return AttemptTookText(attempt);
    case EColumn::Verified:
      return attempt.Verified ? "yes" : "no";
    case EColumn::Computer:
      return attempt.Host.empty() ? "-" : attempt.Host;
  }
  return {};
}

const TAttempt& THistoryForm::AttemptAt(std::size_t row) const {
  return m_loader->History().Attempts.at(m_rows.at(row));
}

// Gives the row that shows an attempt, or nullopt when a filter hides it or ReadOn has not yet
// taken it in. m_inView answers that without a search.
std::optional<std::size_t> THistoryForm::RowOfAttempt(std::size_t attempt) const {
  if (attempt >= m_inView.size() || !m_inView[attempt]) return std::nullopt;
  const auto found = std::find(m_rows.begin(), m_rows.end(), attempt);
  if (found == m_rows.end()) return std::nullopt;
  return static_cast<std::size_t>(found - m_rows.begin());
}

// Rebuilds the keys of hidden attempts too, because SetFilter sorts newly shown rows without
// building keys.
void THistoryForm::Resort() {
  const auto& attempts = m_loader->History().Attempts;
  for (std::size_t i = 0; i < m_keys.size(); ++i) m_keys[i] = KeyOf(attempts[i]);
  std::stable_sort(m_rows.begin(), m_rows.end(),
                   [this](std::size_t a, std::size_t b) { return Before(a, b); });
}

void THistoryForm::SortBy(EColumn column, bool ascending) {
  m_sortColumn = column;
  m_ascending = ascending;
  Resort();
}

std::vector<std::string> THistoryForm::Choices(EFilter filter) const {
  const TFilterValues& values = m_values[Index(filter)];
  std::vector<std::string> choices;
  for (std::size_t id = 0; id < values.Texts.size(); ++id) {
    // A text whose count fell to zero stays in Texts to keep the ids valid, but is no longer
    // offered.
    if (values.Counts[id] > 0) choices.push_back(values.Texts[id]);
  }
  std::sort(choices.begin(), choices.end(),
            [](const std::string& a, const std::string& b) { return CompareNaturally(a, b) < 0; });
  return choices;
}

// Rebuilds the rows from the attempts taken in so far; the filter's text and id must be set before
// Passes is asked. A value not seen yet leaves the table empty until Intern meets it.
void THistoryForm::SetFilter(EFilter filter, const std::string& value) {
  const std::size_t i = Index(filter);
  m_filters[i] = value == AllChoice ? std::string() : value;
  const std::vector<std::string>& texts = m_values[i].Texts;
  const auto found = std::find(texts.begin(), texts.end(), m_filters[i]);
  m_filterIds[i] = found == texts.end() ? std::nullopt : std::optional<uint32_t>(found - texts.begin());
  m_rows.clear();
  for (std::size_t attempt = 0; attempt < m_inView.size(); ++attempt) {
    m_inView[attempt] = Passes(attempt);
    if (m_inView[attempt]) m_rows.push_back(attempt);
  }
  std::stable_sort(m_rows.begin(), m_rows.end(),
                   [this](std::size_t a, std::size_t b) { return Before(a, b); });
}

std::string THistoryForm::RecordText(std::size_t row) const {
  std::string text;
  for (const THistoryLoader::TRecordLine& line : m_loader->RecordLines(m_rows.at(row))) {
    if (!text.empty()) text += "\n\n";
    text += line.File + "\n" + ReadableRecordLine(line.Text);
  }
  return text;
}

// Refuses while files are being read or when HasProblems says so, and gives the reason in why; on
// success why is emptied, so an old reason does not linger.
bool THistoryForm::MayExport(std::string& why) const {
  if (Reading()) {
    why = "The record files are still being read.";
    return false;
  }
  if (HasProblems()) {
    why = "A record file could not be read: an export would leave its attempts out.";
    return false;
  }
  why.clear();
  return true;
}

// The filters decide which attempts are exported, but the table's sort does not: a copy of m_rows
// is put newest first, and m_rows itself stays as shown.
std::vector<TAttempt> THistoryForm::ExportedAttempts() const {
  const auto& all = m_loader->History().Attempts;
  std::vector<std::size_t> order = m_rows;
  std::sort(order.begin(), order.end(),
            [&all](std::size_t a, std::size_t b) { return Newer(all[a], all[b]); });
  std::vector<TAttempt> attempts;
  attempts.reserve(order.size());
  for (const std::size_t attempt : order) attempts.push_back(all[attempt]);
  return attempts;
}

// Returns the reason when an export is refused, otherwise what WriteHistoryExport returns. Both
// checks come before the text is built, so a refused export never reaches the write.
std::string THistoryForm::Export(const std::string& path, EHistoryExport format) const {
  std::string why;
  if (!MayExport(why)) return why;
  if (const std::string refusal = HistoryExportRefusal(path, m_paths, m_loader->Sources()); !refusal.empty())
    return refusal;
  return WriteHistoryExport(path, HistoryExportText(format, ExportedAttempts()));
}

}  // namespace Forms::History
