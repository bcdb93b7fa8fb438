// Recovery of a boot-loader panel left halfway: the boot-loader path without the identification.

#include "upgrade/Recovery.h"

#include <array>

#include "protocol/SERPROG.h"
#include "serial/Ports.h"
#include "serial/SComm.h"
#include "upgrade/Upgrade.h"
#include "upgrade/UpgradeSteps.h"
#include "upgrade/UpgradeTexts.h"

namespace {

bool Begins(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Printable ASCII as is, anything else as '.', as the record shows an identity.
std::string Shown(const uint8_t* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
  }
  return text;
}

}  // namespace

std::string RecoveryModelProblem(const std::string& model) {
  if (model.empty())
    return "No model given: name the panel's model as its record shows it (UZER2, UZET4, UZE32, ...).";
  if (model.size() > 5) {
    return "\"" + model +
           "\" is not a model: a model is the identity's first five characters (UZER2, UZET4, UZE32, ...).";
  }
  for (const char c : model) {
    if (c < 0x21 || c > 0x7E)
      return "\"" + model + "\" is not a model: it holds a character that is not printable.";
  }
  if (Begins(model, "UZE7")) {
    return "A panel of the UZE7 family cannot be recovered: it takes its firmware through the programming "
           "mode of the firmware it runs, and has no boot loader to fall back on.";
  }
  return {};
}

void RunRecovery(TUpgradeUi& ui, const std::string& model) {
  ui.PlaceTutorialBesideMain(false);
  ui.TutorialStep1AtStart();
  ui.SetStatusColor(TStatusColor::Navy);
  const int32_t port = ReadPortNumber(ui.PortText());
  CommClose(PanelComm);
  // Nothing of the panel's old firmware is known: its identity cannot be read.
  PanelVersion.clear();

  const bool t4Model = Begins(model, "UZET4");
  const bool smallModel = !t4Model && !Begins(model, "UZER2");
  RunBootLoaderPath(ui, port, smallModel, t4Model, [&model](TUpgradeUi& ui, const TBootLoaderEnd& end) {
    // What the panel holds now, as its identity block says after the restart; the image's version
    // when the block cannot be read.
    std::array<uint8_t, 12> identity{};
    std::string shownModel = model;
    std::string version = end.TargetVersion;
    if (ReadMem(identity.data(), 0, identity.size())) {
      shownModel = Shown(identity.data(), 5);
      version = Shown(identity.data() + 8, 4);
    }
    ReportCompletionAs(ui, CaptionRecovered, RecoveredText(shownModel, version), end.TargetVersion,
                       end.VerifiedBytes);
  });
}
