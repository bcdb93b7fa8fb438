// The service-mode sequence of the UZE7 family: core block and loader over the service
// connector, the flash image in checksummed frames at 38,400 baud, then the EEPROM contents.

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "firmware/Payloads.h"
#include "firmware/SectionMaps.h"
#include "protocol/SERPROG.h"
#include "app/AppHooks.h"
#include "serial/Ports.h"
#include "serial/SComm.h"
#include "upgrade/Upgrade.h"
#include "upgrade/UpgradeSteps.h"

namespace {

constexpr int32_t ErrorHeight = 130;
constexpr std::size_t LoaderFrameSize = 2000;
constexpr std::size_t FlashFrameData = 128;
constexpr std::size_t FlashFrameSize = 130;
constexpr uint16_t ProgrammingModeAddress = 0xF00A;
constexpr uint16_t CoreStartAddress = 0xF00B;
constexpr uint16_t CoreBlockAddress = 0xF780;
constexpr uint16_t ServiceConstantsAddress = 0x6140;

// Ends the run: the dialog, then the idle-prompt timer, then the port.
void FailRun(TUpgradeUi& ui, const std::string& text) {
  ShowNotice("Error!", text, ErrorHeight);
  ui.EnableTimer2();
  ClosePort();
}

uint8_t Sum(const uint8_t* bytes, std::size_t count) {
  uint8_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

bool AnswerIs(std::string_view answer, uint8_t expected) {
  return answer.size() == 1 && static_cast<uint8_t>(answer[0]) == expected;
}

void Status(TUpgradeUi& ui, const std::string& text) {
  ui.SetStatusText(text);
  ui.RepaintStatus();
}

}  // namespace

bool JudgeLoaderAnswer(std::string_view answer, std::span<const uint8_t> loader) {
  return AnswerIs(answer, Sum(loader.data(), loader.size()));
}

bool JudgeFlashFrameAnswer(std::string_view answer, std::span<const uint8_t> frame) {
  return AnswerIs(answer, Sum(frame.data(), frame.size()));
}

bool JudgeEndFrameAnswer(std::string_view answer) {
  return AnswerIs(answer, 0x01);
}

void RunServiceUpgrade(TUpgradeUi& ui) {
  const int32_t port = ReadPortNumber(ui.PortText());

  // The technician fits the SERV jumper.
  const bool tutorialWasVisible = ui.TutorialVisible();
  ui.HideTutorial();
  ShowNotice("Warning!", "Put on SERV jumper before proceeding...", ErrorHeight);
  ShowTutorialAfterPrompt(ui, tutorialWasVisible);
  ui.RepaintMainWindow();

  // Nothing goes to the panel before the map has passed its checks.
  const TSectionMap sectionMap = SectionMapService();
  const int codeEnd = MapCodeEnd(sectionMap, 2);
  if (codeEnd > MaxCodeEnd) {
    ShowNotice("Error!", "Code size too big!", ErrorHeight);
    ui.EnableTimer2();
    return;
  }
  if (!CheckServiceMap(sectionMap)) return;

  // Core block, at 9600 baud.
  if (!OpenServicePort(port)) {
    ShowNotice("Error!", "Cannot open serial port", ErrorHeight);
    ui.EnableTimer2();
    return;
  }
  const uint8_t programmingMode = 0x00;
  if (!WriteMemBlocks(1, &programmingMode, ProgrammingModeAddress, nullptr)) {
    FailRun(ui, "Cannot enter programming mode!");
    return;
  }

  std::vector<uint8_t> work(std::max(static_cast<std::size_t>(codeEnd) + FlashFrameData, LoaderFrameSize),
                            0x00);
  const auto core = ServiceCoreBlock().Used();
  std::copy(core.begin(), core.end(), work.begin());
  ui.SetStatusText("Downloading core files...");
  WaitSeconds(TimeStamp(), 0.2);
  if (!WriteMemBlocks(static_cast<uint16_t>(core.size()), work.data(), CoreBlockAddress, &ui.Gauge())) {
    FailRun(ui, "Error writing core files!");
    return;
  }
  WaitSeconds(TimeStamp(), 0.5);
  WriteMemBlocks(1, work.data(), CoreStartAddress, nullptr);  // its outcome is not looked at
  WaitSeconds(TimeStamp(), 0.5);

  // Loader and flash, at 38,400 baud.
  ClosePort();
  OpenFastPort(port);  // a port that cannot be opened leaves the loader frame unanswered
  const auto loader = ServiceLoader().Used();
  std::fill(work.begin(), work.begin() + LoaderFrameSize, 0x00);
  std::copy(loader.begin(), loader.end(), work.begin());
  CommPurge(*ActiveComm);
  CommWrite(*ActiveComm, work.data(), static_cast<uint16_t>(LoaderFrameSize));
  if (!JudgeLoaderAnswer(CommReadChar(*ActiveComm, 1.5), loader)) {
    FailRun(ui, "Error writing core file!");
    return;
  }
  SleepMs(5000);

  Status(ui, "Downloading firmware...");
  ProcessMessages();
  // Positions 0..CodeEnd-1: the image; CodeEnd: 0xFF; past it: 0x00.
  std::fill(work.begin(), work.begin() + codeEnd + 1, 0xFF);
  std::fill(work.begin() + codeEnd + 1, work.end(), 0x00);
  CopyImageRange(ServiceFlashImage(), 0, static_cast<std::size_t>(codeEnd) - 1, work);
  TGauge& gauge = ui.Gauge();
  gauge.SetMax(codeEnd);
  gauge.SetProgress(0);

  std::array<uint8_t, FlashFrameSize> frame{};
  for (int position = 0; position < codeEnd;) {
    std::copy_n(work.begin() + position, FlashFrameData, frame.begin());
    frame[FlashFrameData] = 0x00;
    frame[FlashFrameData + 1] = 0x00;
    position += static_cast<int>(FlashFrameData);
    CommPurge(*ActiveComm);
    CommWrite(*ActiveComm, frame.data(), static_cast<uint16_t>(frame.size()));
    const std::string answer = CommReadChar(*ActiveComm, 0.5);
    gauge.SetProgress(position);
    gauge.RepaintNow();
    ProcessMessages();
    if (!JudgeFlashFrameAnswer(answer, frame)) {
      FailRun(ui, "Writing error!");
      return;
    }
  }
  gauge.SetProgress(0);
  ui.SetStatusText("");

  // The end frame restarts the panel; it goes without discarding pending input.
  std::array<uint8_t, FlashFrameSize> endFrame{};
  endFrame.back() = 0x01;
  CommWrite(*ActiveComm, endFrame.data(), static_cast<uint16_t>(endFrame.size()));
  const std::string endAnswer = CommReadChar(*ActiveComm, 0.5);
  ProcessMessages();
  if (!JudgeEndFrameAnswer(endAnswer)) {
    FailRun(ui, "Error resetting panel!");
    return;
  }

  // EEPROM contents, at 9600 baud once the panel is back.
  ClosePort();
  SleepMs(4000);
  if (!OpenServicePort(port)) {
    ShowNotice("Error!", "Cannot open serial port", ErrorHeight);
    ui.EnableTimer2();
    return;
  }
  Status(ui, "Waiting for panel reset...");
  if (!WaitPanelReady(1, 10)) {
    FailRun(ui, "Cannot communicate with panel!");
    return;
  }

  auto writeBlock = [&gauge](std::span<const uint8_t> bytes, uint16_t address) {
    return WriteMemBlocks(static_cast<uint16_t>(bytes.size()), bytes.data(), address, &gauge);
  };
  Status(ui, "Downloading constants...");
  if (!writeBlock(ServiceConstants().Bytes(), ServiceConstantsAddress)) {
    FailRun(ui, "Error writing EEPROM code!");
    return;
  }
  SleepMs(1000);
  Status(ui, "Downloading EEprom code...");
  if (!writeBlock(ServiceFlashOverlay().Used(), OverlayEepromBase)) {
    FailRun(ui, "Error writing EEPROM code!");
    return;
  }
  Status(ui, "Downloading Vector data...");
  TVectorTable table{};
  if (!BuildVectorTable(sectionMap, OverlayBaseService, std::nullopt, table)) {
    // The map does not fit the table; its notice has been shown.
    ui.EnableTimer2();
    ClosePort();
    return;
  }
  if (!writeBlock(table, VectorTableAddress)) {
    FailRun(ui, "Error writing EEPROM code!");
    return;
  }

  ui.SetStatusText("Downloading Options...");
  ProcessMessages();
  const uint8_t option7FFF[] = {0x00};
  const uint8_t options0113[] = {0x00, 0x25, 0xFF};
  const uint8_t option7FFB[] = {0xF0};
  if (!writeBlock(option7FFF, 0x7FFF) || !writeBlock(options0113, 0x0113) ||
      !writeBlock(option7FFB, 0x7FFB)) {
    FailRun(ui, "Error writing EEPROM code!");
    return;
  }

  // End of programming.
  ui.SetStatusColor(TStatusColor::Red);
  Status(ui, "Factory defaults...");
  SleepMs(2000);
  const uint8_t factoryDefaults = 0xFF;
  WriteMem(&factoryDefaults, 0x8000, 1);  // its acknowledgement is not looked at
  if (!SendCommand(60, 3)) {
    FailRun(ui, "Cannot exit panel programming!");
    return;
  }
  ReportCompletion(ui, "1.10");
}
