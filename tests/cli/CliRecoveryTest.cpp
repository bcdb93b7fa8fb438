// The terminal program's --recover, as a technician runs it: an upgrade cut in the middle of the
// flash download, the next run that cannot identify the panel, and the recovery that takes its
// model from the record and leaves the panel as a whole upgrade does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliRun.h"
#include "PanelModels.h"

namespace {

using nlohmann::json;
using panelsim::EExchange;

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CliRecovery, RecoversAPanelCutInTheFlashDownloadAsTheRecordNamesIt) {
  const auto& model = panelmodels::ModelInfo(panelmodels::EModel::Small);
  TCliBench bench;
  auto& panel = bench.AddPanel(model.Name, 1, model.SampleVersion);
  panel.AddFault(
      {.Match = {.Kind = EExchange::FlashBlock, .Index = 200}, .Kind = panelsim::EFault::NoAnswer});

  const TCliOutcome cut = bench.Run({"--port", "1", "--yes"});
  ASSERT_EQ(cut.ExitCode, 5) << cut.Out << cut.Err;
  const TCliOutcome silent = bench.Run({"--port", "1", "--yes"});
  ASSERT_EQ(silent.ExitCode, 4) << silent.Out << silent.Err;
  EXPECT_TRUE(Holds(silent.Out, "COM1: panel not identified: Reading Error")) << silent.Out;

  const TCliOutcome recovered = bench.Run({"--port", "1", "--yes", "--recover"});
  ASSERT_EQ(recovered.ExitCode, 0) << recovered.Out << recovered.Err;
  const std::vector<json> records = bench.StateRecords();
  ASSERT_EQ(records.size(), 3u);
  const std::string cutAttempt = records[0]["attempt"];
  EXPECT_TRUE(Holds(recovered.Out, std::string("COM1: recovering a ") + model.Name +
                                       " panel, the model of the unfinished attempt " + cutAttempt))
      << recovered.Out;
  EXPECT_TRUE(Holds(recovered.Out, "Panel recovered")) << recovered.Out;
  EXPECT_TRUE(Holds(recovered.Out, std::string("The panel (") + model.Name + ") now runs firmware version " +
                                       model.TargetVersion + "."))
      << recovered.Out;
  EXPECT_TRUE(Holds(recovered.Out, "COM1: upgraded\n")) << recovered.Out;
  EXPECT_EQ(panel.Version(), model.TargetVersion);
  EXPECT_TRUE(panel.Flash() == panelmodels::ExpectedFlash(model.Model)) << "flash";
  EXPECT_TRUE(panel.Memory() ==
              panelmodels::ExpectedMemory(model.Model, panelmodels::SampleIdentity(model.Model)))
      << "memory";

  const json& recovery = records[2];
  EXPECT_EQ(recovery["outcome"], "upgraded");
  EXPECT_EQ(recovery["recovery"], (json{{"model", model.Name}, {"from_attempt", cutAttempt}}));
  EXPECT_EQ(recovery["model"], model.Name);
  EXPECT_EQ(recovery["identity_before"], nullptr);
  EXPECT_EQ(recovery["versions"]["after"], model.TargetVersion);
  EXPECT_EQ(recovery["stages"].front()["name"], "jumpers");

  // Nothing is left unfinished on COM1: a second --recover has no model to take.
  // What reached the panel so far (the log may still take the end of the last run: count requests).
  const auto requests = [&panel] {
    return std::vector<std::size_t>{
        panel.ExchangeCount(EExchange::ServiceRead), panel.ExchangeCount(EExchange::ServiceWrite),
        panel.ExchangeCount(EExchange::Command), panel.ExchangeCount(EExchange::LinkProbe)};
  };
  const auto before = requests();
  const TCliOutcome again = bench.Run({"--port", "1", "--yes", "--recover"});
  EXPECT_EQ(again.ExitCode, 2);
  EXPECT_TRUE(Holds(again.Err, "COM1: no unfinished attempt with a known model")) << again.Err;
  EXPECT_EQ(requests(), before) << "nothing reached the panel";
}

// What --recover refuses, before anything reaches the panel.
TEST(CliRecovery, RefusesWhatCannotBeRecovered) {
  const struct {
    std::vector<std::string> Args;
    const char* Error;
  } cases[] = {
      {{"--recover=UZE72"}, "--recover: A panel of the UZE7 family cannot be recovered"},
      {{"--recover=UZER22"}, "--recover: \"UZER22\" is not a model"},
      {{"--recover="}, "--recover: No model given"},
      {{"--recover"}, "COM1: no unfinished attempt with a known model is recorded for COM1"},
      // A model the catalogue knows only as small is confirmed at the prompt: --yes does not answer
      // for a model typed on the command line, and a closed input does not confirm it.
      {{"--recover=UZR2"},
       "COM1: not recovered: the small models' firmware was not confirmed (--yes does not"},
  };
  for (const auto& c : cases) {
    TCliBench bench;
    auto& panel = bench.AddPanel("UZER2", 1);
    std::vector<std::string> args{"--port", "1", "--yes"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TCliOutcome run = bench.Run(args);
    EXPECT_EQ(run.ExitCode, 2) << c.Args[0] << ": " << run.Out << run.Err;
    EXPECT_TRUE(Holds(run.Err, c.Error)) << c.Args[0] << ": " << run.Err;
    EXPECT_TRUE(panel.Log().empty() || panel.ExchangeCount(EExchange::ServiceRead) == 0) << c.Args[0];
    EXPECT_TRUE(bench.StateLines().empty()) << c.Args[0] << ": nothing recorded";
  }
}

// A large panel recovered as a small model, confirmed at the prompt: the restarted panel says what it
// is, the run stops before the configuration with its own exit code, and the model it named recovers it.
TEST(CliRecovery, AWrongModelStopsBeforeTheConfigurationAndTheNamedOneRecovers) {
  const auto& large = panelmodels::ModelInfo(panelmodels::EModel::Large);
  TCliBench bench;
  auto& panel = bench.AddPanel(large.Name, 1, large.SampleVersion);
  panel.AddFault(
      {.Match = {.Kind = EExchange::FlashBlock, .Index = 200}, .Kind = panelsim::EFault::NoAnswer});
  ASSERT_EQ(bench.Run({"--port", "1", "--yes"}).ExitCode, 5);
  panel.ClearFaults();
  ASSERT_EQ(bench.Run({"--port", "1", "--yes"}).ExitCode, 4);  // the panel stays silent

  const auto writes = panel.ExchangeCount(EExchange::ServiceWrite);
  const TCliOutcome wrong = bench.Run({"--port", "1", "--yes", "--recover=uze32"}, "yes\n");
  EXPECT_EQ(wrong.ExitCode, 11) << wrong.Out << wrong.Err;
  EXPECT_TRUE(Holds(wrong.Out, "UZE32 is not a model this tool knows by name")) << wrong.Out;
  EXPECT_TRUE(Holds(wrong.Out, "Wrong panel model")) << wrong.Out;
  EXPECT_TRUE(Holds(wrong.Out, std::string("The panel now says it is a ") + large.Name)) << wrong.Out;
  EXPECT_TRUE(Holds(wrong.Out, "the small models' firmware was written")) << wrong.Out;
  EXPECT_TRUE(Holds(wrong.Out, "COM1: the panel is not the model its firmware was written for")) << wrong.Out;
  EXPECT_EQ(panel.ExchangeCount(EExchange::ServiceWrite), writes) << "nothing configured";
  ASSERT_EQ(bench.StateRecords().size(), 3u);
  EXPECT_EQ(bench.StateRecords()[2]["outcome"], "wrong-panel");
  EXPECT_EQ(bench.StateRecords()[2]["recovery"]["model"], "UZE32");

  const TCliOutcome recovered = bench.Run({"--port", "1", "--yes", std::string("--recover=") + large.Name});
  ASSERT_EQ(recovered.ExitCode, 0) << recovered.Out << recovered.Err;
  EXPECT_TRUE(panel.Flash() == panelmodels::ExpectedFlash(large.Model)) << "flash";
  EXPECT_TRUE(panel.Memory() ==
              panelmodels::ExpectedMemory(large.Model, panelmodels::SampleIdentity(large.Model)))
      << "memory";
}

}  // namespace
