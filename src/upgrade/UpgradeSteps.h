#pragma once
// Steps shared by the boot-loader path and the service-mode sequence.

#include <string>

#include "upgrade/UpgradeUi.h"

// After a modal prompt: a tutorial that was visible before it comes back beside the main window
// at STEP 3.
void ShowTutorialAfterPrompt(TUpgradeUi& ui, bool wasVisible);

// Closes the port, reports the completed upgrade and returns the windows to idle.
void ReportCompletion(TUpgradeUi& ui, const std::string& targetVersion);
