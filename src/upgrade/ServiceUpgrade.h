#pragma once
// The service-mode sequence of the UZE7 family: core block and loader over the service connector,
// the flash image in checksummed frames at 38,400 baud, then the EEPROM contents.

#include <cstdint>

#include "firmware/SectionMaps.h"
#include "upgrade/UpgradeUi.h"

// The whole sequence, called by RunUpgrade with the service port still open from the
// identification of the panel on port portNumber.
void RunServiceUpgrade(TUpgradeUi& ui, int32_t portNumber);

// Its stages, in the order RunServiceUpgrade runs them. On failure each has reported, switched
// Timer2 on and then closed the port where it was open.
// At 9600 baud: programming mode (0x00 at 0xF00A), ServiceCoreBlock at 0xF780, its first byte at
// 0xF00B. Opens the service port unless it is still open.
bool SendServiceCore(TUpgradeUi& ui, int32_t portNumber);
// At 38,400 baud: the 2000-byte loader frame, answered by the sum of ServiceLoader; then 5000 ms.
bool SendServiceLoader(TUpgradeUi& ui, int32_t portNumber);
// The code region of ServiceFlashImage up to codeEnd in 130-byte frames, each answered by its sum.
bool SendFlashFrames(TUpgradeUi& ui, int codeEnd);
// The end frame that restarts the panel, answered by 0x01.
bool SendEndFrame(TUpgradeUi& ui);
// At 9600 baud once the panel has restarted: constants, overlay code, VectorTable and options.
bool WriteServiceEeprom(TUpgradeUi& ui, int32_t portNumber, const TSectionMap& sectionMap);
