#pragma once
// The windowed programs' offer to recover a panel left halfway: after an attempt that ended
// because the panel did not answer the identity read, the user's record file is asked whether the
// last unfinished attempt on the same port and device stopped after the flash erase; if so the
// technician is offered a recovery of that model (upgrade/Recovery.h). Both windowed programs show
// the offer with their own dialog (the Qt TfrmRecovery, the native one) and run the recovery
// through RunInterruptibleAttempt with the offer's request.

#include <optional>
#include <string>

#include "records/UpgradeRecord.h"

struct TRecoveryOffer {
  TRecoveryRequest Request;  // the model and the attempt it comes from
  std::string Caption;       // the dialog's caption
  std::string Text;          // its text, lines separated by carriage returns
};

// The dialog's words: caption, and the two buttons (accept, decline).
inline constexpr char RecoveryOfferCaption[] = "Recover panel?";
inline constexpr char RecoveryAcceptText[] = "Recover...";
inline constexpr char RecoveryDeclineText[] = "Cancel";

// The offer after the attempt ended: after an identification that went unanswered, from the
// records in recordFile (the user's state file when empty), when they vouch for it
// (VouchForRecovery of records/History.h); after a restarted panel named another model than the
// firmware written (WrongPanel), with the model it named. None otherwise. The text names the
// firmware the recovery writes; for a small model it also asks to confirm that family, which
// accepting the offer does.
std::optional<TRecoveryOffer> RecoveryOfferAfter(const TUpgradeRecord& ended,
                                                 const std::string& recordFile = "");
