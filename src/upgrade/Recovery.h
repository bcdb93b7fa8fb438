#pragma once
// Recovery of a boot-loader panel left halfway: an upgrade that stopped after the flash erase and
// before the whole image was downloaded leaves a panel with no firmware, which no longer answers in
// service mode, so a normal run ends at its identification. Its boot loader still takes a power-up
// with PRG and SERV fitted, so the recovery skips the identification and the service-mode writes
// that precede the jumper step, takes the model from the technician (or from the record of the
// unfinished attempt) and runs the jumper step, link, erase, kernel, flash and configuration as an
// upgrade of that model does. Its completion report says what the panel holds now.
//
// The UZE7 family cannot be recovered this way: its new firmware reaches the flash through the
// loader that the old firmware's programming mode takes in, and there is no boot loader to fall
// back on once the flash frames have begun (docs/user/recovery.md).

#include <string>

#include "upgrade/UpgradeUi.h"

// The whole recovery of the panel on the port that ui names, as a panel of model, which
// CheckRecoveryModel (firmware/ModelCatalogue.h) takes as it is (normalised, and confirmed by the
// technician when it is a small model); every outcome is shown through ui, as RunUpgrade's are.
// Once the panel has restarted, its identity must name a model of that kind, or the run stops
// before the configuration (WrongPanel). Throws std::invalid_argument for a model not so checked.
void RunRecovery(TUpgradeUi& ui, const std::string& model);
