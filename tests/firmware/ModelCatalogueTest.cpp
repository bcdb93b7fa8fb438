// The model catalogue: what an identity selects, and what a recovery's model may be.

#include <gtest/gtest.h>

#include <string>

#include "firmware/ModelCatalogue.h"

namespace {

TEST(ModelCatalogue, AnIdentitySelectsItsKindByItsOwnCharacters) {
  const struct {
    const char* Identity;
    EPanelKind Kind;
  } cases[] = {
      {"UZER2   2.05", EPanelKind::LargeR2},
      {"UZET4   2.04", EPanelKind::LargeT4},
      {"UZE72   1.02", EPanelKind::Uze7Family},
      {"UZE7", EPanelKind::Uze7Family},
      {"UZE32   1.90", EPanelKind::Small},
      {"uzer2   2.05", EPanelKind::Small},  // the panel's spelling counts
      {"UZER", EPanelKind::Small},
      {"", EPanelKind::Small},
  };
  for (const auto& c : cases) EXPECT_EQ(KindOfIdentity(c.Identity), c.Kind) << c.Identity;
  EXPECT_EQ(BootLoaderKind(true, false), EPanelKind::Small);
  EXPECT_EQ(BootLoaderKind(false, false), EPanelKind::LargeR2);
  EXPECT_EQ(BootLoaderKind(false, true), EPanelKind::LargeT4);
}

TEST(ModelCatalogue, ARecoveryTakesLargeModelsByNameRefusesTheUze7FamilyAndAsksForSmallOnes) {
  const struct {
    const char* Typed;
    const char* Model;  // as normalised
    EPanelKind Kind;
    bool Refused;
    bool Confirm;
  } cases[] = {
      {"UZER2", "UZER2", EPanelKind::LargeR2, false, false},
      {"uzer2", "UZER2", EPanelKind::LargeR2, false, false},  // a lower-case slip is the same model
      {"UzEt4", "UZET4", EPanelKind::LargeT4, false, false},
      {"UZE32", "UZE32", EPanelKind::Small, false, true},
      {"uze32", "UZE32", EPanelKind::Small, false, true},
      {"UZER", "UZER", EPanelKind::Small, false, true},  // not a large model's name: small, to be confirmed
      {"UZR2", "UZR2", EPanelKind::Small, false, true},
      {"X", "X", EPanelKind::Small, false, true},
      {"UZE72", "UZE72", EPanelKind::Uze7Family, true, false},
      {"uze71", "UZE71", EPanelKind::Uze7Family, true, false},
      {"UZE7", "UZE7", EPanelKind::Uze7Family, true, false},
      {"", "", EPanelKind::Small, true, false},
      {"UZER22", "UZER22", EPanelKind::Small, true, false},
      {"UZ R2", "UZ R2", EPanelKind::Small, true, false},
  };
  for (const auto& c : cases) {
    const TRecoveryModel checked = CheckRecoveryModel(c.Typed);
    SCOPED_TRACE(std::string("\"") + c.Typed + "\": " + checked.Problem);
    EXPECT_EQ(checked.Model, c.Model);
    EXPECT_EQ(!checked.Problem.empty(), c.Refused);
    EXPECT_EQ(checked.NeedsFamilyConfirmation, c.Confirm);
    if (!c.Refused || c.Kind == EPanelKind::Uze7Family) {
      EXPECT_EQ(checked.Kind, c.Kind);
    }
  }
  // The question names the model and the image family it selects.
  const std::string question = SmallFamilyQuestion("UZR2");
  EXPECT_NE(question.find("UZR2"), std::string::npos) << question;
  EXPECT_NE(question.find(KindFirmwareWords(EPanelKind::Small)), std::string::npos) << question;
}

}  // namespace
