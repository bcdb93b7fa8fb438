#include "firmware/ModelCatalogue.h"

namespace {

bool Begins(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

EPanelKind KindOfIdentity(std::string_view text) {
  if (Begins(text, "UZE7")) return EPanelKind::Uze7Family;
  if (Begins(text, "UZET4")) return EPanelKind::LargeT4;
  if (Begins(text, "UZER2")) return EPanelKind::LargeR2;
  return EPanelKind::Small;
}

EPanelKind BootLoaderKind(bool smallModel, bool t4Model) {
  if (smallModel) return EPanelKind::Small;
  return t4Model ? EPanelKind::LargeT4 : EPanelKind::LargeR2;
}

std::string KindFirmwareWords(EPanelKind kind) {
  switch (kind) {
    case EPanelKind::Uze7Family:
      return "the UZE7 family's firmware (over the service connector)";
    case EPanelKind::LargeR2:
      return "the large models' firmware, configured for a UZER2";
    case EPanelKind::LargeT4:
      return "the large models' firmware, configured for a UZET4";
    case EPanelKind::Small:
      break;
  }
  return "the small models' firmware";
}

TRecoveryModel CheckRecoveryModel(std::string_view typed) {
  TRecoveryModel checked;
  for (const char c : typed) {
    checked.Model += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string& model = checked.Model;
  if (model.empty()) {
    checked.Problem =
        "No model given: name the panel's model as its record shows it (UZER2, UZET4, UZE32, ...).";
    return checked;
  }
  for (const char c : model) {
    if (c < 0x21 || c > 0x7E) {
      checked.Problem =
          "\"" + std::string(typed) + "\" is not a model: it holds a character that is not printable.";
      return checked;
    }
  }
  if (model.size() > 5) {
    checked.Problem = "\"" + std::string(typed) +
                      "\" is not a model: a model is the identity's first five characters (UZER2, UZET4, "
                      "UZE32, ...).";
    return checked;
  }
  if (Begins(model, "UZE7")) {
    checked.Kind = EPanelKind::Uze7Family;
    checked.Problem =
        "A panel of the UZE7 family cannot be recovered: it takes its firmware through the programming "
        "mode of the firmware it runs, and has no boot loader to fall back on.";
    return checked;
  }
  // The large models by their exact names only: a shorter or misspelt name of one ("UZER",
  // "UZR2") would otherwise select the small image for a large panel.
  if (model == "UZER2" || model == "UZET4") {
    checked.Kind = KindOfIdentity(model);
    return checked;
  }
  checked.Kind = EPanelKind::Small;
  checked.NeedsFamilyConfirmation = true;
  return checked;
}

std::string SmallFamilyQuestion(const std::string& model) {
  return model + " is not a model this tool knows by name: it gets " + KindFirmwareWords(EPanelKind::Small) +
         ", which suits every boot-loader model but the UZER2 and the UZET4.";
}
