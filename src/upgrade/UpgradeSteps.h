#pragma once
// What the boot-loader path (upgrade/Upgrade.h) and the service-mode sequence
// (upgrade/ServiceUpgrade.h) share: the panel's version as identified, the heights of their
// dialogs, the ways a run ends and the steps both paths take. Both include it; it includes neither.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware/ModelCatalogue.h"
#include "firmware/SectionMaps.h"
#include "protocol/Gauge.h"
#include "upgrade/UpgradeEvents.h"
#include "upgrade/UpgradeUi.h"
#include "upgrade/Verify.h"

extern std::string PanelVersion;  // characters 9 to 12 of the last identity read

inline constexpr int32_t ErrorHeight = 130;       // errors and one-line instructions
inline constexpr int32_t CompletionHeight = 200;  // the completion report

// Where a failed stage closes the port: the boot-loader stages close it before switching Timer2
// on, the service-mode sequence after; a port that is not open (or is left open) is not closed.
enum class TPortClosing { BeforeTimer2, AfterTimer2, None };

// Ends a run after its report: the port and Timer2, in the order given.
void EndRun(TUpgradeUi& ui, TPortClosing closing);
// Ends a run with outcome reported in a dialog (height ErrorHeight), then the port and Timer2 in
// the order given.
void FailStage(TUpgradeUi& ui, EUpgradeOutcome outcome, const std::string& caption, const std::string& text,
               TPortClosing closing);
// Ends a run with outcome reported on the status line alone, then the port and Timer2 in the
// order given.
void FailOnStatusLine(TUpgradeUi& ui, EUpgradeOutcome outcome, const std::string& text, TPortClosing closing);
// A preset could not open the port and has shown its own warning: "Cannot open serial port", then
// Timer2; the port is not open.
void FailPortNotOpened(TUpgradeUi& ui);
// A failure report after an open whose preset could not open the port: the report's own outcome,
// or PortNotOpened when the port was not opened.
inline EUpgradeOutcome UnlessNotOpened(bool opened, EUpgradeOutcome outcome) {
  return opened ? outcome : EUpgradeOutcome::PortNotOpened;
}

// After the restart, before the first configuration write: the identity that the restarted panel
// reported (panelModel as it spells it, printable; '?' first when its first character was not
// read) must name a model of the kind whose firmware
// was just written. True when it does; otherwise the run ends with WrongPanel, its report naming
// both, the port closed as given, and nothing configured.
bool RestartedPanelIsAsWritten(TUpgradeUi& ui, const std::string& panelModel, EPanelKind panelKind,
                               EPanelKind written, TPortClosing closing);
// Printable ASCII as is, anything else as '.', as the record shows an identity.
std::string ShownIdentity(const uint8_t* bytes, std::size_t count);

// The section maps' warnings, each as a notice, in order.
void ShowMapWarnings(const std::vector<TMapWarning>& warnings);
// Reports the end of a run whose map failed its checks, as the last of its warnings (already
// shown) said: TransferFailed. The caller ends the run.
void ReportMapFailure(const std::vector<TMapWarning>& warnings);

// Sets the status line's text and repaints it at once.
void ShowStatus(TUpgradeUi& ui, const std::string& text);
// Begins stage, then shows text as ShowStatus does.
void ShowStage(TUpgradeUi& ui, EUpgradeStage stage, const std::string& text);
// A notice that begins stage while it is up; afterStage begins once it is closed.
void ShowStageNotice(EUpgradeStage stage, const std::string& caption, const std::string& text,
                     EUpgradeStage afterStage);

// A modal prompt of the jumper steps: a visible tutorial steps aside while prompt runs and comes
// back beside the main window at STEP 3; then the main window is repainted.
void RunJumperPrompt(TUpgradeUi& ui, const std::function<void()>& prompt);
// After a modal prompt: a tutorial that was visible before it comes back beside the main window
// at STEP 3.
void ShowTutorialAfterPrompt(TUpgradeUi& ui, bool wasVisible);

// One block write of the configuration stages, its frames counted on gauge (may be nullptr).
bool WriteBlock(std::span<const uint8_t> bytes, uint16_t address, TGauge* gauge);

// The end of programming on both paths (stage FactoryDefaults): the status line red
// "Factory defaults...", FactoryDefaultsPauseMs, the
// factory-default byte 0xFF at 0x8000 (its acknowledgement is not looked at), then the command that
// ends the programming session. True when the panel echoed that command.
bool OrderFactoryDefaults(TUpgradeUi& ui);

// Read-back verification of the runs to come (--verify of both programs; off unless set). It adds
// read frames after the writes, so it is asked for, never assumed. The front ends set it once from
// their command line, before any run; the procedures' signatures stay those the windows call.
void SetReadBackVerification(bool on);
bool ReadBackVerification();

// When verification is on (stage Verification, "Verifying...", the main gauge): reads regions back
// after the path's last write, while the programming session is still open. Matched: true, with
// the bytes compared in verifiedBytes. Otherwise the run ends with VerifyFailed, the report naming
// the region and the first differing (or unread) address, and the port closed as given. When
// verification is off: true, verifiedBytes left empty, nothing sent.
bool VerifyWrittenRegions(TUpgradeUi& ui, const std::vector<TVerifyRegion>& regions, TPortClosing closing,
                          std::optional<std::size_t>& verifiedBytes);

// Closes the port, reports the completed upgrade from PanelVersion to targetVersion (with the bytes
// that the verification compared, when it ran) and returns the windows to idle.
void ReportCompletion(TUpgradeUi& ui, const std::string& targetVersion,
                      std::optional<std::size_t> verifiedBytes = std::nullopt);
// The same with the report's caption and text given (a recovery's): the run upgraded, naming
// announcedVersion.
void ReportCompletionAs(TUpgradeUi& ui, const std::string& caption, const std::string& text,
                        const std::string& announcedVersion, std::optional<std::size_t> verifiedBytes);
