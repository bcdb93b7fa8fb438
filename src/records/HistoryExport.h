#pragma once
// The history's attempts in the words every reader of it shows (the terminal program's table, the
// History window) and its exports: CSV for a spreadsheet, JSON Lines for a database. One code for
// both programs, so that the window's "Export..." writes what `uze-upgrade-cli --history --export`
// writes of the same attempts.

#include <optional>
#include <string>
#include <vector>

#include "records/History.h"

// COMn; for a device given by its path, the device it led to (ttyUSB0), else the path's last name;
// "-" when neither is known.
std::string AttemptPortText(const TAttempt& attempt);
// Before, arrow, after; after as read from the panel, else as the completion report named it (the
// service-mode path reads back only part of the identity); "?" for a version not known, "-" when
// neither is.
std::string AttemptVersionText(const TAttempt& attempt, const std::string& arrow = " -> ");
// Minutes and seconds ("4:07"); hours and minutes from an hour on ("1h02"), at most five characters;
// "-" for an attempt that never ended.
std::string AttemptTookText(const TAttempt& attempt);
// The outcome in the history's words: "never ended" without a closing line, "recovered" for a
// recovery that completed (its version before is not known).
std::string AttemptOutcomeText(const TAttempt& attempt);

// The attempts as CSV for a spreadsheet (RFC 4180: a header row, CRLF line ends, a field quoted
// when it holds a comma, a quote or a line break): the table's columns, whole and in UTC (the
// start as a record time, the seconds taken), then the attempt id, the program and the failure
// text (its line breaks as line feeds).
std::string HistoryCsv(const std::vector<TAttempt>& attempts);

enum class EHistoryExport { Csv, JsonLines };
// "csv" and "jsonl", the names the command line gives them; none for another name.
std::optional<EHistoryExport> HistoryExportNamed(const std::string& name);
// The attempts, in their order, as format says: HistoryCsv or HistoryJsonLines.
std::string HistoryExportText(EHistoryExport format, const std::vector<TAttempt>& attempts);

// Why an export may not be written to path, if it may not: it would replace a record file just
// read (one of sources), or land, as a .jsonl file, in a folder of record files given (one of
// given), where the next reading would take it for a record file. "" when it may be written.
std::string HistoryExportRefusal(const std::string& path, const std::vector<std::string>& given,
                                 const std::vector<THistorySource>& sources);
// Writes text to the file at path, replaced when it exists, byte for byte; "" when written, else
// why not.
std::string WriteHistoryExport(const std::string& path, const std::string& text);
