#pragma once
// The upgrade driver and the boot-loader path: RunUpgrade identifies the panel and takes the
// boot-loader path, or hands the UZE7 family to the service-mode sequence (upgrade/ServiceUpgrade.h).

#include <cstddef>
#include <cstdint>
#include <functional>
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

// How a boot-loader run that has written everything ends: the port still open, the programming
// session closed. The upgrade reports its completion; a recovery (upgrade/Recovery.h) its own.
struct TBootLoaderEnd {
  std::string TargetVersion;                 // the version the flash image carries
  std::optional<std::size_t> VerifiedBytes;  // when the read-back ran and matched
};
using TBootLoaderCompletion = std::function<void(TUpgradeUi&, const TBootLoaderEnd&)>;

// ConfigurePanel ending with complete instead of the upgrade's completion report.
void ConfigurePanel(TUpgradeUi& ui, int32_t portNumber, bool smallModel, bool t4Model,
                    const TSectionMap& sectionMap, const TBootLoaderCompletion& complete);
// The boot-loader path from the jumper step on (the port closed): jumper step, map check, link,
// kernel, flash image and configuration, ending with complete.
void RunBootLoaderPath(TUpgradeUi& ui, int32_t port, bool smallModel, bool t4Model,
                       const TBootLoaderCompletion& complete);
