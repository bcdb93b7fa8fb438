/*
 * Forwards stage and ending events synchronously to a single process-wide observer, and maps
 * stages to fixed names.
 */
#include "upgrade/UpgradeEvents.h"

namespace {

// Borrowed, never deleted here: an observer must be replaced before it is destroyed, or the next
// report calls a dead object.
TUpgradeObserver* Observer = nullptr;

}  // namespace

TUpgradeObserver* SetUpgradeObserver(TUpgradeObserver* observer) {
  // Saved before the overwrite, so the caller can chain to it or reinstall it afterwards.
  TUpgradeObserver* const old = Observer;
  Observer = observer;
  return old;
}

void ReportStage(EUpgradeStage stage) {
  // With no observer the event is dropped, not queued; one installed later never receives it.
  if (Observer != nullptr) Observer->StageBegins(stage);
}

void ReportEnding(const TUpgradeEnding& ending) {
  if (Observer != nullptr) Observer->RunEnds(ending);
}

const char* StageName(EUpgradeStage stage) {
  // Without a default label, compilers can warn when a new stage lacks its name.
  switch (stage) {
    case EUpgradeStage::Identification:
      return "identification";
    case EUpgradeStage::Jumpers:
      return "jumpers";
    case EUpgradeStage::Link:
      return "link";
    case EUpgradeStage::Kernel:
      return "kernel";
    case EUpgradeStage::Flash:
      return "flash";
    case EUpgradeStage::Release:
      return "release";
    case EUpgradeStage::PrgRemoval:
      return "prg-removal";
    case EUpgradeStage::Restart:
      return "restart";
    case EUpgradeStage::Constants:
      return "constants";
    case EUpgradeStage::EepromCode:
      return "eeprom-code";
    case EUpgradeStage::VectorTable:
      return "vector-table";
    case EUpgradeStage::Options:
      return "options";
    case EUpgradeStage::FactoryDefaults:
      return "factory-defaults";
    case EUpgradeStage::Completion:
      return "completion";
    case EUpgradeStage::ServJumper:
      return "serv-jumper";
    case EUpgradeStage::ProgrammingMode:
      return "programming-mode";
    case EUpgradeStage::Core:
      return "core";
    case EUpgradeStage::Firmware:
      return "firmware";
    case EUpgradeStage::Verification:
      return "verification";
  }
  // Reached only by values outside the enumerators, such as a cast integer.
  return "";
}
