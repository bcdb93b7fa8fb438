#pragma once
// The windowed programs' record of an attempt: the user's state file (the one the recovery offer
// reads), and how the technician hears of a record that cannot be written there. The terminal
// program prints that as it runs; a window must not put a dialog of its own into the run's flow
// of dialogs, so the windows say it once the attempt has ended and shown its own report: once per
// attempt, in one notice through the notice hook, whichever toolkit shows it.

#include <cstdint>
#include <functional>
#include <optional>

#include "records/UpgradeRecord.h"
#include "upgrade/UpgradeUi.h"

inline constexpr char RecordNoticeCaption[] = "Upgrade record";
inline constexpr int32_t RecordNoticeHeight = 160;

// The attempt on the port that ui names, run by run and recorded in the user's state file. What
// could not be recorded goes to standard error at once and, after the attempt, to a notice
// (RecordNoticeCaption; its lines separated by carriage returns); not when a request to stop
// ended the attempt, as the program then closes. An escaping exception is rethrown once recorded
// and told.
TUpgradeRecord RunWindowRecordedAttempt(TUpgradeUi& ui, const std::function<void(TUpgradeUi&)>& run,
                                        const std::optional<TRecoveryRequest>& recovery = std::nullopt);
