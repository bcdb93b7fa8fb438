// The catalogue of panel models: which model an identity is upgraded as, and that its areas for
// people account for exactly the bytes its writes leave.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PanelModels.h"

namespace {

using panelmodels::EModel;

TEST(PanelModels, IdentityChoosesTheModelByExactPrefix) {
  const struct {
    const char* Identity;
    EModel Model;
  } cases[] = {
      {"UZE72   1.02", EModel::Uze7},  {"UZE7T4  1.02", EModel::Uze7},
      {"UZET4   2.06", EModel::T4},    {"UZER2   2.05", EModel::Large},
      {"UZE32   1.90", EModel::Small}, {"uzet4   2.06", EModel::Small},
      {"UZER   2.05", EModel::Small},  {"", EModel::Small},
  };
  for (const auto& c : cases)
    EXPECT_EQ(panelmodels::ModelOf(c.Identity), c.Model) << '"' << c.Identity << '"';
  for (const auto& model : panelmodels::Models())
    EXPECT_EQ(panelmodels::ModelOf(panelmodels::SampleIdentity(model.Model)), model.Model) << model.Name;
}

TEST(PanelModels, AreasCoverWhatTheWritesLeaveAndNothingElse) {
  for (const auto& model : panelmodels::Models()) {
    std::vector<int> owner(0x10000, -1);
    const auto areas = panelmodels::Areas(model.Model);
    for (std::size_t k = 0; k < areas.size(); ++k)
      for (auto a = areas[k].First; a <= areas[k].Last; ++a) {
        if (owner[a] != -1) ADD_FAILURE() << model.Name << ": two areas hold " << a;
        owner[a] = static_cast<int>(k);
      }
    std::vector<bool> written(0x10000, false);
    for (const auto& range : panelmodels::RangesWritten(panelmodels::ExpectedWrites(model.Model)))
      for (auto a = range.First; a <= range.Last; ++a) written[a] = true;
    std::size_t a = 0;
    while (a < written.size() && written[a] == (owner[a] >= 0)) ++a;
    EXPECT_EQ(a, written.size()) << model.Name << ": areas and writes differ first at " << a;
  }
}

}  // namespace
