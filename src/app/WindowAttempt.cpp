#include "app/WindowAttempt.h"

#include "app/LineTrace.h"
#include "upgrade/Recovery.h"
#include "upgrade/Upgrade.h"

void RunAttemptOfferingRecovery(TUpgradeUi& ui, const TWindowAttempt& attempt) {
  const bool traced = attempt.Traced;
  const TUpgradeRecord ended = attempt.Attempt(
      ui, [traced](TUpgradeUi& u) { traced ? RunUpgradeWithTrace(u) : RunUpgrade(u); }, std::nullopt);
  TUpgradeRecord last = ended;
  // A recovery that finds the restarted panel naming yet another model is offered once more, with
  // that model; the offers end there.
  for (int offers = 0; offers < 2; ++offers) {
    const std::optional<TRecoveryOffer> offer = RecoveryOfferAfter(last);
    if (!offer || !attempt.Ask(*offer)) return;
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
