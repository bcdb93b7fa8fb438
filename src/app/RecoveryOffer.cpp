#include "app/RecoveryOffer.h"

#include "records/History.h"
#include "records/RecordFile.h"
#include "upgrade/Recovery.h"
#include "upgrade/UpgradeTexts.h"

namespace {

// Where the stopped attempt got to, in the technician's words.
std::string WhereItStopped(const TAttempt& attempt) {
  if (!attempt.Ended) return "never ended after the flash erase was ordered (the program was stopped)";
  if (attempt.LastStage == "link") return "stopped while the flash was erased";
  if (attempt.LastStage == "kernel") return "stopped after the flash erase, at the kernel";
  return "stopped during the flash download";
}

}  // namespace

std::optional<TRecoveryOffer> RecoveryOfferAfter(const TUpgradeRecord& ended, const std::string& recordFile) {
  // Only an identity read that went unanswered on a port that opened: a panel left halfway is silent.
  if (ended.Outcome != EUpgradeOutcome::PanelNotIdentified || !ended.Failure ||
      ended.Failure->Text != StatusReadingError || !ended.PortNumber) {
    return std::nullopt;
  }
  const THistory history = ReadHistory(recordFile.empty() ? DefaultRecordPath() : recordFile);
  const TAttemptPlace place{.Com = ended.PortNumber,
                            .Device = ended.Device.Path,
                            .RealPath = ended.Device.RealPath,
                            .ById = ended.Device.ById};
  const std::optional<TAttempt> attempt = RecoverableAttempt(history, place);
  if (!attempt || !RecoveryModelProblem(attempt->Model).empty()) return std::nullopt;

  const std::string port = "COM" + std::to_string(*ended.PortNumber);
  TRecoveryOffer offer;
  offer.Request = {attempt->Model, attempt->Attempt};
  offer.Caption = RecoveryOfferCaption;
  offer.Text = "The panel on " + port + " does not answer.\r\r" + "An upgrade of a " + attempt->Model +
               " panel on " + port + " (" + MinuteText(attempt->Start) + ") " + WhereItStopped(*attempt) +
               ": the panel may have no firmware.\r\r" +
               "Recover it: fit the PRG and SERV jumpers as for an upgrade and download the firmware again.";
  return offer;
}
