#pragma once
// Every status text and notice that the upgrade procedures show, as the technician sees them
// (spelling, capitals and carriage returns included); the windows and the terminal show the same
// words. The port presets' warnings belong to serial/Ports.h, the map warnings to
// firmware/SectionMaps.h, the "Info..." notice to upgrade/InfoNotice.h.

#include <array>
#include <cstddef>
#include <string>

// --- Status line.
// Identification failures, reported on the status line alone.
inline constexpr char StatusReadingError[] = "Reading Error";  // the identity block
inline constexpr char StatusReadingErrorAt1[] = "Reading error!";
inline constexpr char StatusWritingError[] = "Writing error!";
// Boot-loader path.
inline constexpr char StatusKernel[] = "Downloading Kernel...";
inline constexpr char StatusFlash[] = "Downloading file...";
inline constexpr char StatusPanelReset[] = "Waiting for panel's reset...";
inline constexpr char StatusConstants[] = "Donwloading constants...";
inline constexpr char StatusEepromCode[] = "Downloading EEprom code...";  // both paths
inline constexpr char StatusVector[] = "Downloading vector...";
inline constexpr char StatusOptions[] = "Downloading options...";
// Service-mode sequence.
inline constexpr char StatusCore[] = "Downloading core files...";
inline constexpr char StatusFirmware[] = "Downloading firmware...";
inline constexpr char StatusServicePanelReset[] = "Waiting for panel reset...";
inline constexpr char StatusServiceConstants[] = "Downloading constants...";
inline constexpr char StatusServiceVector[] = "Downloading Vector data...";
inline constexpr char StatusServiceOptions[] = "Downloading Options...";
// Both paths.
inline constexpr char StatusVerifying[] = "Verifying...";  // --verify: the written regions read back
inline constexpr char StatusFactoryDefaults[] = "Factory defaults...";
inline constexpr char StatusUpgraded[] = "Panel's firmware upgraded";

// --- Dialog captions.
inline constexpr char CaptionError[] = "Error!";
inline constexpr char CaptionErrorPlain[] = "Error";  // a few reports of the boot-loader path
inline constexpr char CaptionWarning[] = "Warning!";
inline constexpr char CaptionCompletion[] = "Firmware upgrade completed";

// --- Prompts that need the technician's hands.
inline constexpr char PromptServJumper[] = "Put on SERV jumper before proceeding...";  // caption "Warning!"
inline constexpr char PromptPrgRemoval[] = "Remove program jumper (PRG)...";           // no caption
// The jumper instructions window's lines, top to bottom.
inline constexpr const char* JumperInstructionLines[] = {
    "Follow next steps:", "- Turn off the panel", "- Put on jumpers PRG and SERV", "- Power on the panel",
    "- Click on \"Continue...\" button (press Enter)"};
// The same lines as one text, separated by carriage returns, as the terminal prompts them.
inline constexpr auto JumperInstructionsJoined = [] {
  constexpr std::size_t size = [] {
    std::size_t count = 0;
    for (const char* line : JumperInstructionLines) count += std::char_traits<char>::length(line) + 1;
    return count;  // with the separators and the closing zero
  }();
  std::array<char, size> text{};
  std::size_t at = 0;
  for (const char* line : JumperInstructionLines) {
    if (at != 0) text[at++] = '\r';
    for (const char* c = line; *c != 0; ++c) text[at++] = *c;
  }
  return text;
}();
inline constexpr const char* JumperInstructionsText = JumperInstructionsJoined.data();

// --- Failure reports (dialogs).
// Shared, or of the boot-loader path.
inline constexpr char ReportPortNotOpened[] = "Cannot open serial port";  // after a preset's warning
inline constexpr char ReportCloseSession[] = "Error closing program session";
inline constexpr char ReportCodeTooBig[] = "Code size too big!";
inline constexpr char ReportLink[] = "Link error";
inline constexpr char ReportErase[] = "Error deleting flash";
inline constexpr char ReportKernel[] = "Error downloading Kernel!";
inline constexpr char ReportFlashBlock[] = "Writing error";
inline constexpr char ReportNoPanel[] = "Cannot communicate with panel!";  // both paths
inline constexpr char ReportConstants[] = "Cannot write EEPROM consts";
inline constexpr char ReportEeprom[] = "Cannot write EEPROM";
inline constexpr char ReportOptions[] = "Cannot write EEPROM options";
// Service-mode sequence.
inline constexpr char ReportProgrammingMode[] = "Cannot enter programming mode!";
inline constexpr char ReportCoreFiles[] = "Error writing core files!";
inline constexpr char ReportCoreFile[] = "Error writing core file!";
inline constexpr const char* ReportFlashFrame = StatusWritingError;  // the same words, in a dialog
inline constexpr char ReportEndFrame[] = "Error resetting panel!";
inline constexpr char ReportEepromCode[] = "Error writing EEPROM code!";
inline constexpr char ReportExitProgramming[] = "Cannot exit panel programming!";
// --verify, both paths: what was read back differs from what was written, or could not be read;
// region as the verification names it ("constants", "EEPROM code", ...), addresses as "0x0EA0"
// and bytes as two upper-case hex digits.
inline std::string HexAddress(unsigned address) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string text = "0x0000";
  for (int i = 5; i >= 2; --i, address >>= 4) text[static_cast<std::size_t>(i)] = Digits[address & 0xF];
  return text;
}
inline std::string ReportVerifyMismatch(const std::string& region, unsigned address, unsigned expected,
                                        unsigned read) {
  return "Verification failed!\r" + region + " differs at " + HexAddress(address) + ":\rwritten " +
         HexAddress(expected).substr(4) + ", read " + HexAddress(read).substr(4);
}
inline std::string ReportVerifyReadFailed(const std::string& region, unsigned address) {
  return "Verification failed!\rCannot read back " + region + " at " + HexAddress(address);
}

// The recovery's completion report (not a text of the upgrade itself): what the panel holds now,
// as its identity block says after the restart (model and version as read), then the same advice.
inline constexpr char CaptionRecovered[] = "Panel recovered";
inline std::string RecoveredText(const std::string& model, const std::string& version) {
  return "The panel (" + model + ") now runs firmware version " + version + ".\r\r" +
         "Download LCD strings and previously saved configuration\r\r" +
         "using UZE Unit software to complete panel's upgrade.";
}

// The restarted panel names a model that takes other firmware than was written (a recovery with
// the wrong model, another panel on the line): the run stops before the configuration. panelModel
// as the panel spells it; written and taken in the catalogue's words (KindFirmwareWords).
inline constexpr char CaptionWrongPanel[] = "Wrong panel model";
inline std::string ReportWrongPanel(const std::string& panelModel, const std::string& written,
                                    const std::string& taken, bool recoverable) {
  std::string text = "The panel now says it is a " + panelModel + ", which takes " + taken + ";\r" + written +
                     " was written.\r\rNothing was configured and no factory defaults were ordered.\r\r";
  if (recoverable) {
    text += "The panel's boot loader is still there: recover it as a " + panelModel +
            "\r(fit PRG and SERV as for an upgrade).";
  } else {
    text += "This tool cannot recover it: the panel's maker can.";
  }
  return text;
}

// The completion report's text.
inline std::string CompletionText(const std::string& fromVersion, const std::string& toVersion) {
  return "Panel upgraded from version " + fromVersion + " to version " + toVersion + ".\r\r" +
         "Download LCD strings and previously saved configuration\r\r" +
         "using UZE Unit software to complete panel's upgrade.";
}
