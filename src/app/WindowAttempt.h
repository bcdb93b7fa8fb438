#pragma once
// What a start request runs in both windowed programs: the attempt and, when the records show that
// it ended at the identity read of a panel left halfway, the offer to recover that panel (the
// program's own dialog); accepted, the recovery as a recorded attempt of its own on the same port.
// Both attempts run inside the one start request, so the windows start nothing else meanwhile. With
// the window thread given, they run on a worker beside it (app/WindowThread.h) while the windows
// answer throughout; a prompt that a stop closed then ends the attempt at once, and an offer that a
// stop closed counts as declined.

#include <functional>
#include <optional>

#include "app/RecoveryOffer.h"
#include "app/WindowThread.h"
#include "records/UpgradeRecord.h"
#include "upgrade/UpgradeUi.h"

struct TWindowAttempt {
  // One recorded attempt of run, a recovery's request passed for its record: RunInterruptibleAttempt
  // with the program's sleep, or RunWindowRecordedAttempt. Returns the record (Attempt "" when nothing ran).
  std::function<TUpgradeRecord(TUpgradeUi& ui, const std::function<void(TUpgradeUi&)>& run,
                               const std::optional<TRecoveryRequest>& recovery)>
      Attempt;
  // Shows the offer modally; true when the technician accepted it.
  std::function<bool(const TRecoveryOffer&)> Ask;
  // The runs in the line trace (RunWithTrace), when one runs.
  bool Traced = false;
  // The windows' thread, when the attempts are to run beside it; nullptr runs them in place.
  TWindowThread* Window = nullptr;
};

void RunAttemptOfferingRecovery(TUpgradeUi& ui, const TWindowAttempt& attempt);
