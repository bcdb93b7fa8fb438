#pragma once
// The upgrade driver and the boot-loader path: RunUpgrade identifies the panel and takes the
// boot-loader path, or hands the UZE7 family to the service-mode sequence (upgrade/ServiceUpgrade.h).

#include <cstdint>
#include <optional>
#include <string>

#include "firmware/SectionMaps.h"
#include "upgrade/UpgradeUi.h"

extern std::optional<uint8_t> LastReply;  // last one-byte answer of the boot-loader exchanges

// The whole upgrade of the connected panel; every outcome is shown through ui.
void RunUpgrade(TUpgradeUi& ui);

// Edit1's text read as a decimal number; 1 when it is not one.
int32_t ReadPortNumber(const std::string& text);

// Boot-loader path stages. On failure each has reported, closed the port where it was open and
// switched Timer2 on.
bool LinkBootLoader(TUpgradeUi& ui, int32_t portNumber);
bool SendKernel(TUpgradeUi& ui);
bool DownloadFlash(TUpgradeUi& ui, int32_t portNumber, bool smallModel, int codeEnd);
void ConfigurePanel(TUpgradeUi& ui, int32_t portNumber, bool smallModel, bool t4Model,
                    const TSectionMap& sectionMap);
