// The History window's description, without a toolkit: two computers' record files (an attempt
// copied into both, a torn line, a record of the first version, unknown versions, a recovery, an
// attempt that never ended) read as the window reads them, then sorted by each column, filtered,
// the record of an attempt, the export; the rows while the files are read a slice at a time; how
// texts compare, where the export goes, where the controls lie.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "HistoryOffice.h"
#include "forms/HistoryForm.h"

namespace {

using namespace Forms::History;
using namespace historyoffice;
namespace fs = std::filesystem;

// The attempt of each row, by the letter of its id ('f' for the record without one).
std::string Letters(const THistoryForm& form) {
  // Follows the rows as the form shows them, after filter and sort, so one short string checks
  // both which attempts are there and their order.
  std::string letters;
  for (std::size_t row = 0; row < form.RowCount(); ++row) {
    const std::string& id = form.AttemptAt(row).Attempt;
    letters += id.empty() ? 'f' : id[0];
  }
  return letters;
}

// Reads to the end by repeated calls, since a single ReadOn may return with the files unfinished.
// Most tests need this first: until then the rows cover only what has been read.
void ReadAll(THistoryForm& form) {
  while (form.Reading()) form.ReadOn(std::chrono::milliseconds(1000));
}

std::string FileText(const std::string& path) {
  // Binary, so that line ends are not translated and an export is compared byte for byte.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(HistoryForm, SortsByEveryColumnEitherWayTheUnknownLast) {
  const TOffice office;
  THistoryForm form(office.Paths());
  ReadAll(form);
  // Checked before the first SortBy, so it is the order the form starts with.
  EXPECT_EQ(Letters(form), "gcbaef") << "newest first at the start";
  EXPECT_EQ(form.SortColumn(), EColumn::When);
  EXPECT_FALSE(form.SortAscending());
  // Descending is not the ascending order read backwards. Attempts alike in the column stay newest
  // first either way, and those without a value stay last. By port, g and a are both on COM1, b
  // and e both on COM2: ascending gives "gabefc", descending "cfbega", with g before a and b
  // before e in both.
  const struct {
    EColumn Column;
    bool Ascending;
    const char* Rows;
  } cases[] = {
      {EColumn::When, true, "feabcg"},
      {EColumn::When, false, "gcbaef"},
      // COM1 to COM10 by number; alike, the newest first.
      {EColumn::Port, true, "gabefc"},
      {EColumn::Port, false, "cfbega"},
      // No model (the port did not open): last, either way.
      {EColumn::Model, true, "cagbfe"},
      {EColumn::Model, false, "fgbcae"},
      // "2.05 → 2.11" before "2.05 → ?"; "2.10" after "2.05"; the version before unknown after the
      // known ones; none at all last.
      {EColumn::Version, true, "acbfge"},
      {EColumn::Version, false, "gfcbae"},
      {EColumn::Outcome, true, "cegbaf"},
      {EColumn::Outcome, false, "afbgec"},
      // An attempt that never ended took no time: last.
      {EColumn::Took, true, "efgbac"},
      {EColumn::Took, false, "abgfec"},
      {EColumn::Verified, true, "gcbefa"},
      {EColumn::Verified, false, "agcbef"},
      // The record of the first version names no computer: last.
      {EColumn::Computer, true, "cbagef"},
      {EColumn::Computer, false, "gecbaf"},
  };
  for (const auto& c : cases) {
    // Each sort starts from what the last one left, so the expected rows also show that the
    // outcome does not depend on the earlier order.
    form.SortBy(c.Column, c.Ascending);
    EXPECT_EQ(Letters(form), c.Rows) << Columns[static_cast<std::size_t>(c.Column)].Heading
                                     << (c.Ascending ? " ascending" : " descending");
  }
}

TEST(HistoryForm, CellsSayWhatTheTerminalTableSays) {
  const TOffice office;
  THistoryForm form(office.Paths());
  ReadAll(form);
  // The rows stand in the form's first order, newest first, because they are compared by position.
  // The bytes E2 86 92 are the arrow in UTF-8; the space after them also ends the hex escape,
  // which would otherwise take in a digit that follows.
  const struct {
    char Attempt;
    std::vector<std::string> Cells;  // but When
  } cases[] = {
      {'g', {"COM1", "UZER2", "? \xE2\x86\x92 2.11", "recovered", "0:40", "no", "laptop-7"}},
      {'c', {"COM10", "UZE32", "2.05 \xE2\x86\x92 ?", "never ended", "-", "no", "bench-pc"}},
      {'b', {"COM2", "UZER2", "2.05 \xE2\x86\x92 ?", "transfer-failed", "1:05", "no", "bench-pc"}},
      {'a', {"COM1", "UZE32", "2.05 \xE2\x86\x92 2.11", "upgraded", "4:10", "yes", "bench-pc"}},
      {'e', {"COM2", "-", "-", "port-not-opened", "0:01", "no", "laptop-7"}},
      {'f', {"COM3", "UZET4", "2.10 \xE2\x86\x92 2.13", "upgraded", "0:05", "no", "-"}},
  };
  // Has to stop the test when the counts differ, since the loop uses the form's row number as an
  // index into cases.
  ASSERT_EQ(form.RowCount(), std::size(cases));
  for (std::size_t row = 0; row < form.RowCount(); ++row) {
    const auto& c = cases[row];
    SCOPED_TRACE(std::string(1, c.Attempt));
    // When is left out of the table and compared with MinuteText of the attempt's own start.
    EXPECT_EQ(form.Cell(row, EColumn::When), MinuteText(form.AttemptAt(row).Start));
    std::vector<std::string> cells;
    for (const EColumn column : {EColumn::Port, EColumn::Model, EColumn::Version, EColumn::Outcome,
                                 EColumn::Took, EColumn::Verified, EColumn::Computer})
      cells.push_back(form.Cell(row, column));
    EXPECT_EQ(cells, c.Cells);
  }
  // An attempt copied into both files counts once, which gives 6. The passed-over line is named by
  // file and number, so that someone can look it up.
  const std::string status = form.StatusText();
  EXPECT_EQ(status,
            "6 attempts in 2 files; 1 line passed over (not a whole record): " + office.Bench + " line 7");
  EXPECT_EQ(form.CaptionText(), Caption);
  // A torn line is mentioned in the status but does not count as a problem.
  EXPECT_FALSE(form.HasProblems());
}

TEST(HistoryForm, FiltersByPortModelAndOutcome) {
  const TOffice office;
  THistoryForm form(office.Paths());
  ReadAll(form);
  // The ports are offered by number, COM10 after COM3, and each of them once although COM1 and
  // COM2 have two attempts.
  EXPECT_EQ(form.Choices(EFilter::Port), (std::vector<std::string>{"COM1", "COM2", "COM3", "COM10"}));
  // An attempt without a model is offered as "-", the text its cell shows, and choosing that finds
  // it again.
  EXPECT_EQ(form.Choices(EFilter::Model), (std::vector<std::string>{"-", "UZE32", "UZER2", "UZET4"}));
  EXPECT_EQ(form.Choices(EFilter::Outcome),
            (std::vector<std::string>{"never ended", "port-not-opened", "recovered", "transfer-failed",
                                      "upgraded"}));
  const struct {
    std::string Port, Model, Outcome;
    const char* Rows;
  } cases[] = {
      {"", "", "", "gcbaef"},
      {"COM1", "", "", "ga"},
      {"", "UZE32", "", "ca"},
      {"", "", "never ended", "c"},
      {"COM2", "", "transfer-failed", "b"},
      {"", "-", "", "e"},
      {AllChoice, AllChoice, "upgraded", "af"},
      {"COM9", "", "", ""},
  };
  // All three filters are set for each case, so none is left over from the case before. They apply
  // together: COM2 has b and e, and "transfer-failed" leaves b. A port that no attempt used gives
  // no rows.
  for (const auto& c : cases) {
    form.SetFilter(EFilter::Port, c.Port);
    form.SetFilter(EFilter::Model, c.Model);
    form.SetFilter(EFilter::Outcome, c.Outcome);
    EXPECT_EQ(Letters(form), c.Rows) << c.Port << "/" << c.Model << "/" << c.Outcome;
  }
  // Filtered, then sorted: the filter stays.
  form.SetFilter(EFilter::Port, "");
  form.SetFilter(EFilter::Outcome, "upgraded");
  form.SortBy(EColumn::When, true);
  EXPECT_EQ(Letters(form), "fa");
  // The first 26 characters are the counts; what follows about the line passed over is checked
  // elsewhere.
  EXPECT_EQ(form.StatusText().substr(0, 26), "2 of 6 attempts in 2 files");
}

TEST(HistoryForm, TheRecordOfAnAttemptIsItsLinesOnceEach) {
  const TOffice office;
  THistoryForm form(office.Paths());
  ReadAll(form);
  // Leaves two rows, so that RecordText(0) is the record of a and RecordText(1) that of f.
  form.SetFilter(EFilter::Outcome, "upgraded");
  form.SortBy(EColumn::When, false);
  ASSERT_EQ(Letters(form), "af");
  // a's lines are in both files: shown once, from the first file that holds them.
  const std::size_t newline = office.ALines.find('\n');
  // Each line stands under the path of its file, with an empty line between the two. ALines holds
  // two lines, each with its newline. The second substr skips the first line and drops the last
  // newline: for "ab\ncd\n" newline is 2 and the size 6, so it takes 6 - 2 - 2 = 2 characters,
  // "cd".
  EXPECT_EQ(form.RecordText(0),
            office.Bench + "\n" + ReadableRecordLine(office.ALines.substr(0, newline)) + "\n\n" +
                office.Bench + "\n" +
                ReadableRecordLine(office.ALines.substr(newline + 1, office.ALines.size() - newline - 2)));
  EXPECT_NE(form.RecordText(1).find("\"schema_version\": 1"), std::string::npos) << form.RecordText(1);
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // text begins with the path of the laptop's file and then the record.
  EXPECT_EQ(form.RecordText(1).rfind(office.Laptop + "\n{", 0), 0u) << form.RecordText(1);
}

TEST(HistoryForm, ExportsWhatTheTerminalProgramExports) {
  const TOffice office;
  // Read and ordered without the form, as the measure for what the form exports.
  const std::vector<TAttempt> all = NewestFirst(ReadHistoryFiles(office.Paths()).History);
  THistoryForm form(office.Paths(), 64);
  std::string why;
  // With slices this small and a limit of 1, the call returns before the files are read through,
  // which the assertion below makes sure of.
  form.ReadOn(std::chrono::milliseconds(1000), 1);
  ASSERT_TRUE(form.Reading());
  EXPECT_FALSE(form.MayExport(why));
  const std::string csv = (office.Dir.Path() / "office.csv").string();
  EXPECT_EQ(form.Export(csv, EHistoryExport::Csv), "The record files are still being read.");
  // The refusal comes before the file is created, so no empty or partial export is left behind.
  EXPECT_FALSE(fs::exists(csv));
  ReadAll(form);
  EXPECT_TRUE(form.MayExport(why)) << why;

  // Sorted otherwise, the export is still newest first, as the terminal program writes it.
  form.SortBy(EColumn::Model, true);
  EXPECT_EQ(form.Export(csv, EHistoryExport::Csv), "");
  // The sort by model does not reach the file, while a filter does, as the COM1 export further
  // down shows.
  EXPECT_EQ(FileText(csv), HistoryCsv(all));
  const std::string jsonl = (office.Dir.Path() / "office-export.json").string();
  EXPECT_EQ(form.Export(jsonl, EHistoryExport::JsonLines), "");
  EXPECT_EQ(FileText(jsonl), HistoryJsonLines(all));
  // The filters' attempts only.
  form.SetFilter(EFilter::Port, "COM1");
  EXPECT_EQ(form.Export(csv, EHistoryExport::Csv), "");
  std::vector<TAttempt> com1;
  // copy_if keeps the order of all, so the two attempts on COM1 are still newest first, as the
  // export must write them.
  std::copy_if(all.begin(), all.end(), std::back_inserter(com1),
               [](const TAttempt& a) { return a.Com == 1; });
  ASSERT_EQ(com1.size(), 2u);
  // The same file as before: the new export replaces the old content as a whole and does not add
  // to it.
  EXPECT_EQ(FileText(csv), HistoryCsv(com1));
  // Never over a record file read, nor as a record file into a folder read.
  const std::string before = FileText(office.Bench);
  // Refused by path even though the format is Csv, and the bytes of the record file are compared
  // before and after.
  EXPECT_EQ(form.Export(office.Bench, EHistoryExport::Csv),
            office.Bench + " is a record file read here: write the export elsewhere");
  EXPECT_EQ(FileText(office.Bench), before);
  // This form was given the folder, not single files, so a new .jsonl in it would be taken for a
  // record file at the next reading. The form above, given its files by name, could export into
  // the same folder.
  THistoryForm folder({office.Dir.Path().string()});
  ReadAll(folder);
  const std::string inside = (office.Dir.Path() / "export.jsonl").string();
  EXPECT_NE(folder.Export(inside, EHistoryExport::JsonLines).find("would be read as a record file"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(inside));
}

// Read a few bytes at a time, the rows are at every moment the attempts read so far, in their
// order; a slice that only adds older attempts adds them at the end, and says so.
TEST(HistoryForm, RowsWhileTheFilesAreReadASliceAtATime) {
  const TOffice office;
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filtered" : "all");
    THistoryForm form(office.Paths(), 16);
    if (filtered) form.SetFilter(EFilter::Outcome, "upgraded");
    // Holds the indexes of the attempts, not row numbers, so that an attempt can be followed from
    // one slice to the next.
    std::vector<std::size_t> rows;
    int slices = 0, appended = 0;
    while (form.Reading()) {
      // The change tells a view how much to redraw. Appended promises that the old rows kept their
      // places and that new ones follow; with neither Appended nor Moved the rows are as they
      // were. Only when Moved is set may the order differ, and then the old rows are not compared.
      const THistoryForm::TChange change = form.ReadOn(std::chrono::milliseconds(1000), 1);
      ++slices;
      std::vector<std::size_t> now;
      for (std::size_t row = 0; row < form.RowCount(); ++row) now.push_back(form.AttemptIndexAt(row));
      // The count is that from before this call, the place where appended rows begin.
      EXPECT_EQ(change.RowsBefore, rows.size());
      if (change.Appended) {
        ++appended;
        // Appended without a new row would be a false report, so at least one more is demanded. It
        // also keeps the comparison in the next line within the bounds of now.
        EXPECT_GT(now.size(), rows.size());
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), now.begin())) << "rows kept their places";
      } else if (!change.Moved) {
        EXPECT_EQ(now, rows) << "nothing moved";
      }
      // The newest first among those read.
      for (std::size_t row = 1; row < form.RowCount(); ++row) {
        const TAttempt& above = form.AttemptAt(row - 1);
        const TAttempt& below = form.AttemptAt(row);
        // Two attempts may have the same start; then the higher Order stands above. The strict
        // comparison also rules out the same attempt in two neighbouring rows.
        EXPECT_TRUE(above.Start > below.Start || (above.Start == below.Start && above.Order > below.Order));
      }
      rows = now;
    }
    // Makes sure the files were really read in many small steps. If one slice took in everything,
    // the checks in the loop would prove little.
    EXPECT_GT(slices, 20);
    // Likewise, the branch for appended rows must have been taken at least once, filtered or not.
    EXPECT_GT(appended, 0);
    EXPECT_EQ(Letters(form), filtered ? "af" : "gcbaef");
    EXPECT_EQ(form.PercentRead(), 100);
  }
}

TEST(HistoryForm, WhatIsReadAndWhatIsNotIsSaid) {
  const TRecordDir dir;
  const std::string missing = (dir.Path() / "gone.jsonl").string();
  THistoryForm none({missing});
  ReadAll(none);
  // The missing file is named as the cause, and the status still says that nothing was recorded;
  // reading ends normally with no rows.
  EXPECT_EQ(none.StatusText(), missing + ": no such file; No attempt recorded in " + missing);
  EXPECT_EQ(none.RowCount(), 0u);

  const std::string big = (dir.Path() / "big.jsonl").string();
  {
    // The block ends the life of the stream, which writes out and closes the file before the form
    // opens it.
    std::ofstream out(big, std::ios::binary);
    // The line is repeated only for its length: the file has to be much longer than one slice of
    // 1024, so that the share read lies strictly between 0 and 100.
    for (int i = 0; i < 200; ++i) out << Started('a', "09:00", "bench-pc", 1);
  }
  THistoryForm reading({big}, 1024);
  reading.ReadOn(std::chrono::milliseconds(1000), 1);
  ASSERT_TRUE(reading.Reading());
  const int percent = reading.PercentRead();
  EXPECT_GT(percent, 0);
  EXPECT_LT(percent, 100);
  // Built from the percentage asked for above, with no ReadOn in between, so caption, status and
  // PercentRead must agree on one state.
  EXPECT_EQ(reading.CaptionText(), std::string(Caption) + " - reading " + std::to_string(percent) + "%");
  EXPECT_NE(reading.StatusText().find("reading " + std::to_string(percent) + "%"), std::string::npos);
}

TEST(HistoryForm, TextsCompareAsPeopleReadThem) {
  // Runs of digits compare by value, so "2.9" comes before "2.10" and COM2 before COM10. Case
  // matters only when nothing else differs: "laptop-7" stands before "Laptop-8" because 7 is less
  // than 8, yet after "LAPTOP-7". Texts that differ only in case are thus not equal.
  const struct {
    const char *A, *B;
    int Order;
  } cases[] = {
      {"COM2", "COM10", -1},
      {"COM10", "COM9", 1},
      {"2.9", "2.10", -1},
      {"2.05", "2.5", -1},
      {"laptop-7", "LAPTOP-7", 1},
      {"laptop-7", "Laptop-8", -1},
      {"", "a", -1},
      {"ttyUSB1", "ttyUSB1", 0},
      {"UZE32", "UZER2", -1},
      {"never ended", "port-not-opened", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareNaturally(c.A, c.B), c.Order) << c.A << " / " << c.B;
    // The reverse must give the opposite sign. A sort relies on this: a comparison that put both
    // texts before each other would break std::sort's precondition.
    EXPECT_EQ(CompareNaturally(c.B, c.A), -c.Order) << c.B << " / " << c.A;
  }
}

TEST(HistoryForm, TheExportGoesWhereItsNameSays) {
  // A known ending, in capitals or not, decides the format over the one chosen. Without an ending
  // the chosen format adds its own. An ending it does not know, ".txt", stays and the chosen
  // format holds. The dot in the folder "/home/t.d" is not an ending, so that name gets ".csv".
  const struct {
    const char* Typed;
    EHistoryExport Chosen;
    TExportTarget Target;
  } cases[] = {
      {"office", EHistoryExport::Csv, {"office.csv", EHistoryExport::Csv}},
      {"office", EHistoryExport::JsonLines, {"office.jsonl", EHistoryExport::JsonLines}},
      {"/home/t/office.CSV", EHistoryExport::JsonLines, {"/home/t/office.CSV", EHistoryExport::Csv}},
      {"C:\\Users\\t\\office.jsonl",
       EHistoryExport::Csv,
       {"C:\\Users\\t\\office.jsonl", EHistoryExport::JsonLines}},
      {"office.txt", EHistoryExport::JsonLines, {"office.txt", EHistoryExport::JsonLines}},
      {"/home/t.d/office", EHistoryExport::Csv, {"/home/t.d/office.csv", EHistoryExport::Csv}},
  };
  for (const auto& c : cases) EXPECT_EQ(ExportTargetFor(c.Typed, c.Chosen), c.Target) << c.Typed;
}

TEST(HistoryForm, TheControlsLieSideBySideWithinTheWindow) {
  // The last size, 100 by 100, is below the least one. The layout does not shrink that far: it is
  // laid out as for the least size and may reach beyond the window.
  for (const auto& [width, height] :
       {std::pair{ClientWidth, ClientHeight}, std::pair{LeastClientWidth, LeastClientHeight},
        std::pair{1600, 1000}, std::pair{100, 100}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const THistoryLayout layout = LayoutHistory(width, height);
    std::vector<Forms::TRect> all = {layout.ExportButton, layout.Table, layout.Record, layout.Status};
    all.insert(all.end(), layout.FilterLabels.begin(), layout.FilterLabels.end());
    all.insert(all.end(), layout.FilterBoxes.begin(), layout.FilterBoxes.end());
    // The limits the controls are held to, raised to the least size for the same reason.
    const int w = std::max(width, LeastClientWidth), h = std::max(height, LeastClientHeight);
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_GE(all[i].Left, 0);
      EXPECT_GE(all[i].Top, 0);
      EXPECT_LE(all[i].Right(), w) << i;
      EXPECT_LE(all[i].Bottom(), h) << i;
      EXPECT_GT(all[i].Width, 0) << i;
      // Starts at i + 1, so each pair is compared once and no control with itself.
      for (std::size_t j = i + 1; j < all.size(); ++j) {
        const bool apart = all[i].Right() <= all[j].Left || all[j].Right() <= all[i].Left ||
                           all[i].Bottom() <= all[j].Top || all[j].Bottom() <= all[i].Top;
        // Two areas are apart when one ends before the other begins, in either direction. Right
        // and Bottom are the first pixel outside, so controls that touch are still apart.
        EXPECT_TRUE(apart) << i << " and " << j;
      }
    }
    EXPECT_EQ(layout.Table.Top, layout.Record.Top);
    EXPECT_LT(layout.Table.Right(), layout.Record.Left);
    // Holds for the smallest window too, so the table keeps a usable height at each size tried.
    EXPECT_GT(layout.Table.Height, 200);
  }
}
