#pragma once
// The course of a run as typed events: the stage it enters and how it ends. The procedures report
// them to the run's observer, beside the UI seam (whatever decorates the UI cannot lose them); the
// record is made of them, and the terminal program's exit code follows from the outcome.

#include <cstddef>
#include <optional>
#include <string>

#include "upgrade/UpgradeOutcomes.h"

// The stages, each beginning at what the technician sees (docs/record-schema.md, "Stages").
enum class EUpgradeStage {
  Identification,   // from the start request
  Jumpers,          // the jumper instructions are up
  Link,             // from their closing: boot-loader link and flash erase
  Kernel,           // "Downloading Kernel..."
  Flash,            // "Downloading file..."
  Release,          // the status line emptied: the panel released
  PrgRemoval,       // "Remove program jumper (PRG)..." is up
  Restart,          // from its closing, or "Waiting for panel reset...": the panel polled
  Constants,        // the constants
  EepromCode,       // the EEPROM overlay code
  VectorTable,      // the vector table
  Options,          // the options
  FactoryDefaults,  // "Factory defaults..." and the end of the programming session
  Completion,       // "Panel's firmware upgraded", while the report is up
  ServJumper,       // "Put on SERV jumper before proceeding..." is up
  ProgrammingMode,  // from its closing
  Core,             // "Downloading core files...": core block and loader frame
  Firmware,         // "Downloading firmware..."
  Verification,     // "Verifying...": the written regions read back (--verify)
};

// The stage's name in the record ("identification", "eeprom-code", ...).
const char* StageName(EUpgradeStage stage);

// How a run ended and the report that said so.
struct TUpgradeEnding {
  EUpgradeOutcome Outcome = EUpgradeOutcome::NoReport;
  bool OnStatusLine = false;       // the report is on the status line, else in a dialog
  std::string Caption{};           // the dialog's caption
  std::string Text{};              // the report's text
  std::string AnnouncedVersion{};  // Upgraded: the version that the completion report names
  // Upgraded after a read-back verification: the bytes read back and found as written.
  std::optional<std::size_t> VerifiedBytes{};
};

// Listens to the procedures' events: a stage begins just before what shows it; the ending is
// reported once, before its report is shown (after them, when the section map's warnings were the
// report).
class TUpgradeObserver {
 public:
  virtual ~TUpgradeObserver() = default;
  virtual void StageBegins(EUpgradeStage stage) = 0;
  virtual void RunEnds(const TUpgradeEnding& ending) = 0;
};

// Installs the observer of the runs to come (nullptr: none) and returns the one it replaces, which
// the new one may pass the events on to. The procedures run on one thread at a time.
TUpgradeObserver* SetUpgradeObserver(TUpgradeObserver* observer);

// What the procedures call: passed to the observer, if any.
void ReportStage(EUpgradeStage stage);
void ReportEnding(const TUpgradeEnding& ending);
