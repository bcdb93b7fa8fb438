#include "app/WindowAttempt.h"

#include "app/Interrupt.h"
#include "app/LineTrace.h"
#include "upgrade/Recovery.h"
#include "upgrade/Upgrade.h"

namespace {

// The attempt and the offer after it, with ask the offer's way to the technician.
void RunAttempts(TUpgradeUi& ui, const TWindowAttempt& attempt,
                 const std::function<bool(const TRecoveryOffer&)>& ask) {
  const bool traced = attempt.Traced;
  const TUpgradeRecord ended = attempt.Attempt(
      ui, [traced](TUpgradeUi& u) { traced ? RunUpgradeWithTrace(u) : RunUpgrade(u); }, std::nullopt);
  TUpgradeRecord last = ended;
  // A recovery that finds the restarted panel naming yet another model is offered once more, with
  // that model; the offers end there.
  for (int offers = 0; offers < 2; ++offers) {
    const std::optional<TRecoveryOffer> offer = RecoveryOfferAfter(last);
    if (!offer || !ask(*offer)) return;
    const std::string model = offer->Request.Model;
    const auto recover = [model](TUpgradeUi& u) { RunRecovery(u, model); };
    last = attempt.Attempt(
        ui,
        [traced, recover](TUpgradeUi& u) {
          if (traced) {
            RunWithTrace(u, recover, "recovery");
          } else {
            recover(u);
          }
        },
        offer->Request);
  }
}

}  // namespace

void RunAttemptOfferingRecovery(TUpgradeUi& ui, const TWindowAttempt& attempt) {
  if (attempt.Window == nullptr) {
    RunAttempts(ui, attempt, attempt.Ask);
    return;
  }
  TWindowThread& window = *attempt.Window;
  // The stop is flagged before any window is closed for it: a prompt that returns with the flag
  // set was closed by the stop, and the run ends there (a safe point) instead of going on.
  RunBesideWindows(
      window, ui,
      [&](TUpgradeUi& carried) {
        RunAttempts(carried, attempt, [&](const TRecoveryOffer& offer) {
          bool accepted = false;
          window.Prompt([&] { accepted = attempt.Ask(offer); });
          return accepted && !Interrupted();
        });
      },
      &ThrowIfInterrupted);
}
