#pragma once
// uze-upgrade-cli --history: the record files' attempts as a table for the technician, newest
// first, as JSON for scripts, or exported as CSV or JSON Lines. Reads the files only: no port is
// opened and nothing is recorded.

#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "records/History.h"
#include "records/HistoryExport.h"  // HistoryCsv, the export both programs write

// The widest line of the table: it fits an 80-column terminal without wrapping.
inline constexpr int HistoryTableWidth = 79;

// The attempts, in their order, as the table's lines (a heading, then one line per attempt):
// when (local time, or UTC when utc), the computer it was made on, port, model, version before ->
// after (as read back, else as announced), outcome ("never ended" for an attempt whose closing line
// is missing), time taken, verified.
std::string HistoryTable(const std::vector<TAttempt>& attempts, bool utc = false);

// Prints the history of the record files that options name (--record FILE or FOLDER, as often as
// given, else the user's state file), merged (THistoryReader), or writes its export; returns the
// exit code.
int RunHistory(const TCliOptions& options);
