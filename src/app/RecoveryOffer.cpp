#include "app/RecoveryOffer.h"

#include "firmware/ModelCatalogue.h"
#include "records/History.h"
#include "records/RecordFile.h"
#include "upgrade/UpgradeTexts.h"

namespace {

// The firmware that a recovery as model writes, in words that tell a small model's family apart.
std::string WhatItWrites(const TRecoveryModel& model) {
  if (model.NeedsFamilyConfirmation) return SmallFamilyQuestion(model.Model);
  return "The recovery writes " + KindFirmwareWords(model.Kind) + ".";
}

// The restarted panel named another model than the firmware written: the offer takes the
// model it named, which the panel itself vouches for.
std::optional<TRecoveryOffer> OfferForTheNamedModel(const TUpgradeRecord& ended, const std::string& port) {
  if (!ended.IdentityAfter || ended.IdentityAfter->First != 0 || ended.IdentityAfter->Bytes.size() < 5) {
    return std::nullopt;
  }
  const std::string named(ended.IdentityAfter->Bytes.begin(), ended.IdentityAfter->Bytes.begin() + 5);
  const TRecoveryModel model = CheckRecoveryModel(named);
  if (!model.Problem.empty() || model.Model != named) return std::nullopt;
  TRecoveryOffer offer;
  offer.Request = {model.Model, ended.Attempt};
  offer.Caption = RecoveryOfferCaption;
  offer.Text =
      "The panel on " + port + " says it is a " + model.Model +
      ", and other firmware was written into it.\r\r" + WhatItWrites(model) +
      "\r\rRecover it: fit the PRG and SERV jumpers as for an upgrade and download the firmware again.";
  return offer;
}

}  // namespace

std::optional<TRecoveryOffer> RecoveryOfferAfter(const TUpgradeRecord& ended, const std::string& recordFile) {
  if (!ended.PortNumber) return std::nullopt;
  const std::string port = "COM" + std::to_string(*ended.PortNumber);
  if (ended.Outcome == EUpgradeOutcome::WrongPanel) return OfferForTheNamedModel(ended, port);

  // Otherwise only an identity read that went unanswered on a port that opened: a panel left
  // halfway is silent.
  if (ended.Outcome != EUpgradeOutcome::PanelNotIdentified || !ended.Failure ||
      ended.Failure->Text != StatusReadingError) {
    return std::nullopt;
  }
  const THistory history = ReadHistory(recordFile.empty() ? DefaultRecordPath() : recordFile);
  const TAttemptPlace place{.Com = ended.PortNumber,
                            .Device = ended.Device.Path,
                            .RealPath = ended.Device.RealPath,
                            .ById = ended.Device.ById,
                            .Identity = ended.Device.Identity,
                            .Host = HostName()};
  const std::optional<TAttempt> attempt = RecoverableAttempt(history, place);
  if (!attempt) return std::nullopt;
  const TRecoveryModel model = CheckRecoveryModel(attempt->Model);
  if (!model.Problem.empty()) return std::nullopt;

  TRecoveryOffer offer;
  offer.Request = {model.Model, attempt->Attempt};
  offer.Caption = RecoveryOfferCaption;
  offer.Text = "The panel on " + port + " does not answer.\r\r" + "An upgrade of a " + model.Model +
               " panel on " + port + " (" + MinuteText(attempt->Start) + ") " + WhereItStopped(*attempt) +
               ": the panel may have no firmware.\r\r" + WhatItWrites(model) + "\r\r" +
               "Recover it: fit the PRG and SERV jumpers as for an upgrade and download the firmware again.";
  return offer;
}
