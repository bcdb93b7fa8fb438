// Recovery of a boot-loader panel left halfway: the boot-loader path without the identification.

#include "upgrade/Recovery.h"

#include <array>
#include <stdexcept>

#include "firmware/ModelCatalogue.h"
#include "protocol/SERPROG.h"
#include "serial/Ports.h"
#include "serial/RunDevices.h"
#include "serial/SComm.h"
#include "upgrade/Upgrade.h"
#include "upgrade/UpgradeSteps.h"
#include "upgrade/UpgradeTexts.h"

void RunRecovery(TUpgradeUi& ui, const std::string& model) {
  const TRecoveryModel checked = CheckRecoveryModel(model);
  if (!checked.Problem.empty() || checked.Model != model) {
    // The front ends check the model (and confirm a small one) before they start a recovery.
    throw std::invalid_argument("a recovery was started with a model it does not take: " + model);
  }
  // Every open of the run reaches the device that the port number named at its first open.
  const TRunDevices runDevices;
  ui.PlaceTutorialBesideMain(false);
  ui.TutorialStep1AtStart();
  ui.SetStatusColor(TStatusColor::Navy);
  const int32_t port = ReadPortNumber(ui.PortText());
  CommClose(PanelComm);
  // Nothing of the panel's old firmware is known: its identity cannot be read.
  PanelVersion.clear();

  const bool t4Model = checked.Kind == EPanelKind::LargeT4;
  const bool smallModel = checked.Kind == EPanelKind::Small;
  RunBootLoaderPath(ui, port, smallModel, t4Model, [&model](TUpgradeUi& ui, const TBootLoaderEnd& end) {
    // What the panel holds now, as its identity block says after the restart; the image's version
    // when the block cannot be read.
    std::array<uint8_t, 12> identity{};
    std::string shownModel = model;
    std::string version = end.TargetVersion;
    if (ReadMem(identity.data(), 0, identity.size())) {
      shownModel = ShownIdentity(identity.data(), 5);
      version = ShownIdentity(identity.data() + 8, 4);
    }
    ReportCompletionAs(ui, CaptionRecovered, RecoveredText(shownModel, version), end.TargetVersion,
                       end.VerifiedBytes);
  });
}
