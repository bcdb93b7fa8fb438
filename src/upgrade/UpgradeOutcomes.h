#pragma once
// How an upgrade attempt ends: one table of the outcomes, each with its name in the record, the
// terminal program's exit code and the words that say what it means. The record, the exit codes,
// the terminal program's closing lines and its --help read it; the README and
// docs/record-schema.md list it, and a test holds them to it.

enum class EUpgradeOutcome {
  Upgraded,             // the completion report
  PortNotOpened,        // a port preset could not open the port (its warning was shown)
  PanelNotIdentified,   // a failure before the jumpers: identity read, write of 0x69, close command
  TransferFailed,       // link, erase, kernel, flash image, UZE7 core block, loader, flash frames, end frame
  ConfigurationFailed,  // constants, EEPROM code, vector table, options, closing the programming session
  PanelDidNotComeBack,  // "Cannot communicate with panel!" after its restart
  WrongPanel,           // the restarted panel names a model that takes other firmware than was written
  VerifyFailed,         // --verify: a region read back differs from what was written, or could not be read
  Interrupted,          // abandoned by the front end (Ctrl-C, a signal, the terminal lost at a prompt)
  Error,                // an exception other than TRunAbandoned escaped the run (a fault of the program)
  NoReport,             // ended without any report (should not happen)
};

struct TOutcomeFacts {
  EUpgradeOutcome Outcome;
  const char* Name;   // the record's "outcome"
  int ExitCode;       // the terminal program's
  const char* Words;  // the closing line's ("COM1: link, kernel or flash failure: Writing error")
  // --help's explanation; a line feed continues it on the next line.
  const char* Help;
};

// In exit code order.
inline constexpr TOutcomeFacts OutcomeTable[] = {
    {EUpgradeOutcome::Upgraded, "upgraded", 0, "upgraded", "upgraded"},
    {EUpgradeOutcome::NoReport, "no-report", 1, "ended without a report",
     "the run ended without a report this program knows"},
    {EUpgradeOutcome::PortNotOpened, "port-not-opened", 3, "the port could not be opened",
     "the port could not be opened"},
    {EUpgradeOutcome::PanelNotIdentified, "panel-not-identified", 4, "panel not identified",
     "panel not identified"},
    {EUpgradeOutcome::TransferFailed, "transfer-failed", 5, "link, kernel or flash failure",
     "link, kernel or flash failure"},
    {EUpgradeOutcome::ConfigurationFailed, "configuration-failed", 6, "configuration failure",
     "configuration failure"},
    {EUpgradeOutcome::PanelDidNotComeBack, "panel-did-not-come-back", 7,
     "the panel did not come back after its restart", "the panel did not come back after its restart"},
    {EUpgradeOutcome::Error, "error", 9, "the program failed",
     "the program failed (an error inside it; the record has its text)"},
    {EUpgradeOutcome::VerifyFailed, "verify-failed", 10, "read-back verification failed",
     "read-back verification failed (--verify): a region differs from what was\n"
     "written or could not be read back"},
    {EUpgradeOutcome::WrongPanel, "wrong-panel", 11,
     "the panel is not the model its firmware was written for",
     "the restarted panel named a model that takes other firmware than was written:\n"
     "nothing configured; recover it as the model it named"},
    {EUpgradeOutcome::Interrupted, "interrupted", 130, "interrupted",
     "interrupted (Ctrl-C, SIGTERM): the port closed, nothing left half-sent; or the\n"
     "terminal was lost and then a prompt needed the technician"},
};

constexpr const TOutcomeFacts& FactsOf(EUpgradeOutcome outcome) {
  for (const TOutcomeFacts& facts : OutcomeTable) {
    if (facts.Outcome == outcome) return facts;
  }
  return OutcomeTable[1];  // NoReport's
}

constexpr const char* OutcomeName(EUpgradeOutcome outcome) {
  return FactsOf(outcome).Name;
}
