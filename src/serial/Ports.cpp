#include "serial/Ports.h"

#include "hooks/AppHooks.h"

TComm PanelComm;
TComm* ActiveComm = nullptr;

namespace {

struct TPortPreset {
  uint8_t BaudIndex;
  uint8_t ParityIndex;
  uint8_t FlowIndex;
  const char* WarningCaption;
  const char* WarningText;
};

// All presets: 8 data bits, 1 stop bit, queues of 2048 bytes.
constexpr TPortPreset ServicePreset = {6, 2, 1, "Attenzione!", "Impossibile accedere alla porta seriale"};
constexpr TPortPreset LinkPreset = {8, 0, 0, "Warning!", "Cannot open serial port!"};
constexpr TPortPreset FastPreset = {9, 2, 0, "Warning!", "Impossibile accedere alla porta seriale"};

constexpr uint8_t EightDataBits = 4;
constexpr uint8_t OneStopBit = 0;
constexpr uint16_t PresetQueueSize = 2048;
constexpr int32_t NoticeHeight = 130;

bool OpenWithPreset(int32_t portNumber, const TPortPreset& preset) {
  PanelComm.PortNumber = portNumber;
  PanelComm.BaudIndex = preset.BaudIndex;
  PanelComm.ParityIndex = preset.ParityIndex;
  PanelComm.ByteSizeIndex = EightDataBits;
  PanelComm.StopBitsIndex = OneStopBit;
  PanelComm.FlowIndex = preset.FlowIndex;
  PanelComm.InQueueSize = PresetQueueSize;
  PanelComm.OutQueueSize = PresetQueueSize;
  PanelComm.ErrorText.clear();
  // Set before opening, whether the open then succeeds or not.
  ActiveComm = &PanelComm;
  // CommOpen closes a device still open in PanelComm first.
  if (CommOpen(PanelComm)) {
    // The run's reply windows are short (0.05 s for a link probe): its thread is woken ahead of
    // other work while the port is open, where the system lets it (given back by ClosePort).
    CommPlatform(PanelComm).KeepReplyWindows(true);
    return true;
  }
  ShowNotice(preset.WarningCaption, preset.WarningText, NoticeHeight);
  return false;
}

}  // namespace

bool OpenServicePort(int32_t portNumber) {
  // The service-mode sequence goes on with the port still open from the identification, whatever
  // preset opened it.
  if (PanelComm.Handle != -1) return true;
  return OpenWithPreset(portNumber, ServicePreset);
}

bool OpenLinkPort(int32_t portNumber) {
  return OpenWithPreset(portNumber, LinkPreset);
}

bool OpenFastPort(int32_t portNumber) {
  return OpenWithPreset(portNumber, FastPreset);
}

void ClosePort() {
  if (ActiveComm == nullptr) return;
  CommClose(*ActiveComm);
  CommPlatform(*ActiveComm).KeepReplyWindows(false);
}

void CommEscape(int function) {
  // The result is ignored: a closed record's handle makes the call fail without effect, and a
  // pseudo-terminal has no modem lines.
  if (ActiveComm != nullptr) CommPlatform(*ActiveComm).Escape(ActiveComm->Handle, function);
}

void ResetPanelComm(TSerialPlatform* platform) {
  PanelComm = TComm{};
  PanelComm.Platform = platform;
  ActiveComm = nullptr;
}
