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

// The model as the record shows it: the identity's first five characters ("UZER2", "UZET4",
// "UZE32"). Empty when this tool can recover a panel of that model; otherwise why not, in a
// sentence for the technician.
std::string RecoveryModelProblem(const std::string& model);

// The whole recovery of the panel on the port that ui names, as a panel of model (which
// RecoveryModelProblem accepts); every outcome is shown through ui, as RunUpgrade's are.
void RunRecovery(TUpgradeUi& ui, const std::string& model);
