#pragma once
// The catalogue of panel models: what a model's identity says about the firmware it takes. The
// identity block's first characters decide the path (the UZE7 family's service-mode path, or the
// boot loader), the flash image (the large image for UZER2 and UZET4, the small one for any other
// boot-loader model) and the configuration (UZET4's option byte). The upgrade decides from the
// identity it reads, the recovery from a model the technician or a record names, and both check
// the identity the restarted panel reports against what was written.

#include <string>
#include <string_view>

enum class EPanelKind {
  Uze7Family,  // the service-mode path
  LargeR2,     // UZER2: the boot loader, the large image
  LargeT4,     // UZET4: the boot loader, the large image, its own options and version
  Small,       // any other boot-loader model: the small image
};

// The kind of panel whose identity (or model) begins with text, as the panel spells it
// (case-sensitive: the panel's own characters).
EPanelKind KindOfIdentity(std::string_view text);
// The boot-loader kind that the upgrade's flags describe.
EPanelKind BootLoaderKind(bool smallModel, bool t4Model);
// What a kind takes, in the technician's words: "the large models' firmware (UZER2)", ...
std::string KindFirmwareWords(EPanelKind kind);

// A model named for a recovery, checked against the catalogue.
struct TRecoveryModel {
  std::string Model;  // as typed, normalised to upper case
  EPanelKind Kind = EPanelKind::Small;
  std::string Problem;  // why it cannot be taken, in a sentence; empty when it can
  // A model the catalogue knows only as "some small model": it selects the small image on the
  // technician's word alone, so it is taken only once the technician has confirmed that family.
  bool NeedsFamilyConfirmation = false;
};

// The one check of a recovery's model, for both front ends: one to five printable characters,
// read case-insensitively and shown in upper case; UZER2 and UZET4 by their exact names; the UZE7
// family refused; anything else a small model, to be confirmed.
TRecoveryModel CheckRecoveryModel(std::string_view typed);
// The question that confirms a small model's family ("UZE32 is not a model this tool knows by
// name: ..."), lines separated by carriage returns.
std::string SmallFamilyQuestion(const std::string& model);
