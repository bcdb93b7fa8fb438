/*
 * Runs one recorded attempt and gathers the recorder's complaints in a local string, which becomes
 * a single notice whether the attempt returns or throws.
 */
#include "app/WindowRecord.h"

#include <iostream>
#include <string>

#include "app/Interrupt.h"
#include "hooks/AppHooks.h"
#include "records/RecordFile.h"
#include "upgrade/Upgrade.h"

TUpgradeRecord RunWindowRecordedAttempt(TUpgradeUi& ui, const std::function<void(TUpgradeUi&)>& run,
                                        const std::optional<TRecoveryRequest>& recovery) {
  std::string untold;
  const TRecordTargets targets{{DefaultRecordPath()}, [&untold](const std::string& message) {
                                 std::cerr << message << std::endl;
                                 // The first message gets no separator: "a" then "b" gives "a\rb".
                                 untold += (untold.empty() ? "" : "\r") + message;
                               }};
  // Told after the attempt, its report shown and its record closed, and only there.
  const auto tell = [&untold] {
    if (!untold.empty() && !Interrupted()) ShowNotice(RecordNoticeCaption, untold, RecordNoticeHeight);
  };
  TUpgradeRecord record;
  try {
    record = RunRecordedUpgrade(ui, "uze-upgrade", ReadPortNumber(ui.PortText()), run, targets, recovery);
  } catch (...) {
    // Told before the rethrow, since the exception skips the call below.
    tell();
    throw;
  }
  tell();
  return record;
}
