// Recovery of a boot-loader panel left halfway, through the real serial layer and the records: an
// upgrade cut in the middle of the flash download, the next run that cannot identify the panel,
// the offer that the records then make, and the recovery that leaves the panel as a whole upgrade
// does, byte for byte.

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "BootLoaderExpect.h"
#include "RecordFiles.h"
#include "UpgradeRig.h"
#include "app/RecoveryOffer.h"
#include "firmware/ModelCatalogue.h"
#include "records/History.h"
#include "records/UpgradeRecord.h"
#include "upgrade/Recovery.h"
#include "upgrade/Upgrade.h"
#include "upgrade/UpgradeTexts.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using panelsim::EExchange;

struct TRecoveryCase {
  const char* Model;
  const char* Version;  // before the cut upgrade
  std::string TargetVersion;
};

[[maybe_unused]] void PrintTo(const TRecoveryCase& c, std::ostream* out) {
  *out << c.Model;
}

panelsim::TConfig ConfigOf(const TRecoveryCase& c) {
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity(c.Model, c.Version);
  config.Auto = true;
  return config;
}

TUpgradeRecord Recorded(TUpgradeRig& rig, const std::function<void(TUpgradeUi&)>& run, const TRecordDir& dir,
                        const std::optional<TRecoveryRequest>& recovery = std::nullopt) {
  return RunRecordedUpgrade(rig.Ui, "uze-upgrade", 1, run, TRecordTargets{{dir.RecordFile().string()}, {}},
                            recovery);
}

std::vector<json> LinesOfAttempt(const TRecordDir& dir, const std::string& attempt) {
  std::vector<json> lines;
  for (const std::string& line : FileLines(dir.RecordFile())) {
    json parsed = json::parse(line);
    if (parsed["attempt"] == attempt) lines.push_back(std::move(parsed));
  }
  return lines;
}

class Recovery : public ::testing::TestWithParam<TRecoveryCase> {};

TEST_P(Recovery, RestoresAPanelCutInTheFlashDownloadAsAWholeUpgradeLeavesIt) {
  const TRecoveryCase& c = GetParam();
  const TRecordDir dir;
  TUpgradeRig rig(ConfigOf(c));
  rig.Panel.AddFault(
      {.Match = {.Kind = EExchange::FlashBlock, .Index = 200}, .Kind = panelsim::EFault::NoAnswer});

  // The cut upgrade: its progress lines tell who the panel was and that the erase was ahead.
  const TUpgradeRecord cut = Recorded(rig, &RunUpgrade, dir);
  ASSERT_EQ(cut.Outcome, EUpgradeOutcome::TransferFailed);
  ASSERT_FALSE(rig.Panel.FirmwareWhole());
  std::vector<std::string> progress;
  for (const json& line : LinesOfAttempt(dir, cut.Attempt)) {
    if (line["kind"] != "progress") continue;
    progress.push_back(line["stage"]);
    EXPECT_EQ(line["model"], c.Model);
  }
  EXPECT_EQ(progress, (std::vector<std::string>{"jumpers", "link"}));

  // The next normal run cannot identify the panel; the records offer its recovery.
  const TUpgradeRecord unanswered = Recorded(rig, &RunUpgrade, dir);
  ASSERT_EQ(unanswered.Outcome, EUpgradeOutcome::PanelNotIdentified);
  EXPECT_EQ(rig.Ui.StatusText, "Reading Error");
  const std::optional<TRecoveryOffer> offer = RecoveryOfferAfter(unanswered, dir.RecordFile().string());
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->Request.Model, c.Model);
  EXPECT_EQ(offer->Request.FromAttempt, cut.Attempt);
  EXPECT_NE(offer->Text.find(std::string("An upgrade of a ") + c.Model + " panel on COM1"), std::string::npos)
      << offer->Text;

  // The recovery.
  rig.Ui.Notices.clear();
  const std::size_t identityReadsBefore = rig.Panel.ExchangeCount(EExchange::ServiceRead);
  const std::size_t writesBefore = rig.Panel.ExchangeCount(EExchange::ServiceWrite);
  const std::string model = offer->Request.Model;
  const TUpgradeRecord recovered = Recorded(
      rig, [&model](TUpgradeUi& ui) { RunRecovery(ui, model); }, dir, offer->Request);
  std::this_thread::sleep_for(100ms);  // anything still on its way reaches the panel
  ASSERT_EQ(recovered.Outcome, EUpgradeOutcome::Upgraded)
      << (recovered.Failure ? recovered.Failure->Text : "");
  EXPECT_TRUE(rig.Panel.FirmwareWhole());
  EXPECT_EQ(rig.Panel.Version(), c.TargetVersion);

  // Byte for byte what a whole upgrade of the same panel leaves.
  TUpgradeRig whole(ConfigOf(c));
  whole.Run();
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(whole.Ui.Notices.back().Caption, "Firmware upgrade completed");
  EXPECT_TRUE(bootloadertest::SameBytes(rig.Panel.Flash(), whole.Panel.Flash()));
  EXPECT_TRUE(bootloadertest::SameBytes(rig.Panel.Memory(), whole.Panel.Memory()));

  // No identification: the run's first exchange is the boot-loader link; the one read of the
  // service mode before the restart is none, after it the identity block it reports.
  const auto firstWrite = rig.Panel.ExchangeCount(EExchange::ServiceWrite) - writesBefore;
  EXPECT_EQ(firstWrite, whole.Panel.ExchangeCount(EExchange::ServiceWrite) - 1)
      << "every write of the configuration, none of the identification's (0x69 at 1)";
  EXPECT_GT(rig.Panel.ExchangeCount(EExchange::ServiceRead), identityReadsBefore);

  // What the technician reads: what the panel holds now.
  ASSERT_FALSE(rig.Ui.Notices.empty());
  EXPECT_EQ(rig.Ui.Notices.back().Caption, "Panel recovered");
  EXPECT_EQ(rig.Ui.Notices.back().Text, RecoveredText(c.Model, c.TargetVersion));
  EXPECT_EQ(rig.Ui.Notices.back().Height, 200);

  // The record: a recovery of that model from the cut attempt, its stages from the jumper step.
  EXPECT_EQ(recovered.Model, c.Model);
  EXPECT_EQ(recovered.VersionBefore, "");
  EXPECT_EQ(recovered.VersionAfter, c.TargetVersion);
  ASSERT_FALSE(recovered.Stages.empty());
  EXPECT_EQ(recovered.Stages.front().Name, "jumpers");
  const json closing = json::parse(RecordJsonLine(recovered));
  EXPECT_EQ(closing["recovery"], (json{{"model", c.Model}, {"from_attempt", cut.Attempt}}));
  EXPECT_FALSE(closing["payloads"].empty());

  // Nothing is left to recover, and the offer is not made again.
  const THistory history = ReadHistory(dir.RecordFile().string());
  EXPECT_FALSE(LastUnfinishedAttempt(history, {.Com = 1, .Device = ""}).has_value());
  EXPECT_FALSE(RecoveryOfferAfter(unanswered, dir.RecordFile().string()).has_value());
}

INSTANTIATE_TEST_SUITE_P(BootLoaderModels, Recovery,
                         ::testing::Values(TRecoveryCase{"UZER2", "2.05", "2.11"},
                                           TRecoveryCase{"UZET4", "2.04", "2.13"},
                                           TRecoveryCase{"UZE32", "1.90", "2.11"}),
                         [](const auto& info) { return std::string(info.param.Model); });

// An attempt killed in the flash download leaves its started and progress lines only: they alone
// make the offer.
TEST(RecoveryOffer, ComesFromTheProgressLinesOfAnAttemptThatNeverEnded) {
  const TRecordDir dir;
  TUpgradeRig rig(ConfigOf({"UZER2", "2.05", "2.11"}));
  rig.Panel.AddFault(
      {.Match = {.Kind = EExchange::FlashBlock, .Index = 200}, .Kind = panelsim::EFault::NoAnswer});
  const TUpgradeRecord cut = Recorded(rig, &RunUpgrade, dir);
  // As if the program had been killed: the closing line never written.
  std::vector<std::string> lines = FileLines(dir.RecordFile());
  ASSERT_EQ(json::parse(lines.back())["kind"], "ended");
  lines.pop_back();
  {
    std::ofstream rewrite(dir.RecordFile(), std::ios::trunc);
    for (const std::string& line : lines) rewrite << line << "\n";
  }
  const TUpgradeRecord unanswered = Recorded(rig, &RunUpgrade, dir);
  const auto offer = RecoveryOfferAfter(unanswered, dir.RecordFile().string());
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->Request.Model, "UZER2");
  EXPECT_EQ(offer->Request.FromAttempt, cut.Attempt);
  EXPECT_NE(offer->Text.find("never ended"), std::string::npos) << offer->Text;
}

// No offer where nothing was erased, where the failure was not a silent panel, or for the UZE7.
TEST(RecoveryOffer, IsMadeOnlyAfterAnEraseAndASilentPanel) {
  {
    // The link failed: the flash was never erased, and the panel answers anyway.
    const TRecordDir dir;
    TUpgradeRig rig(ConfigOf({"UZER2", "2.05", "2.11"}));
    rig.Panel.AddFault(
        {.Match = {.Kind = EExchange::LinkProbe, .Count = 0}, .Kind = panelsim::EFault::NoAnswer});
    const TUpgradeRecord linkFailed = Recorded(rig, &RunUpgrade, dir);
    ASSERT_EQ(linkFailed.Failure->Text, "Link error");
    TUpgradeRecord silent = linkFailed;
    silent.Outcome = EUpgradeOutcome::PanelNotIdentified;
    silent.Failure = TFailureRecord{true, "", "Reading Error"};
    EXPECT_FALSE(RecoveryOfferAfter(silent, dir.RecordFile().string()).has_value());
  }
  {
    // A cut flash download, then a failure that is not the silent identity read.
    const TRecordDir dir;
    TUpgradeRig rig(ConfigOf({"UZE32", "1.90", "2.11"}));
    rig.Panel.AddFault(
        {.Match = {.Kind = EExchange::FlashBlock, .Index = 10}, .Kind = panelsim::EFault::NoAnswer});
    TUpgradeRecord ended = Recorded(rig, &RunUpgrade, dir);
    ended.Outcome = EUpgradeOutcome::PortNotOpened;
    ended.Failure = TFailureRecord{true, "", "Reading Error"};
    EXPECT_FALSE(RecoveryOfferAfter(ended, dir.RecordFile().string()).has_value());
    ended.Outcome = EUpgradeOutcome::PanelNotIdentified;
    EXPECT_TRUE(RecoveryOfferAfter(ended, dir.RecordFile().string()).has_value());
    ended.Failure->Text = "Writing error!";
    EXPECT_FALSE(RecoveryOfferAfter(ended, dir.RecordFile().string()).has_value());
  }
}

// The panel says what it is once it has restarted, before anything is configured: a recovery
// given a model whose firmware is not the panel's, or an upgrade whose line was moved to another
// panel during the flash download, stops there with the boot loader still in place; the offer then
// names the model the panel named, and a recovery as that model leaves the panel as a whole
// upgrade does.
struct TWrongModelCase {
  TRecoveryCase Panel;
  const char* RecoverAs;     // typed by the technician
  const char* WrittenWords;  // the catalogue's words for what that writes
};

[[maybe_unused]] void PrintTo(const TWrongModelCase& c, std::ostream* out) {
  *out << c.Panel.Model << " as " << c.RecoverAs;
}

class WrongModelRecovery : public ::testing::TestWithParam<TWrongModelCase> {};

TEST_P(WrongModelRecovery, StopsBeforeTheFirstConfigurationWriteAndIsOfferedAsThePanelSays) {
  const TWrongModelCase& c = GetParam();
  const TRecordDir dir;
  TUpgradeRig rig(ConfigOf(c.Panel));
  rig.Panel.AddFault(
      {.Match = {.Kind = EExchange::FlashBlock, .Index = 200}, .Kind = panelsim::EFault::NoAnswer});
  const TUpgradeRecord cut = Recorded(rig, &RunUpgrade, dir);
  ASSERT_EQ(cut.Outcome, EUpgradeOutcome::TransferFailed);
  rig.Panel.ClearFaults();
  // The technician powers the panel up again: it stays silent.
  ASSERT_EQ(Recorded(rig, &RunUpgrade, dir).Outcome, EUpgradeOutcome::PanelNotIdentified);

  const TRecoveryModel typed = CheckRecoveryModel(c.RecoverAs);
  ASSERT_TRUE(typed.Problem.empty()) << typed.Problem;
  rig.Ui.Notices.clear();
  const auto writesBefore = rig.Panel.ExchangeCount(EExchange::ServiceWrite);
  const TUpgradeRecord wrong = Recorded(
      rig, [&typed](TUpgradeUi& ui) { RunRecovery(ui, typed.Model); }, dir,
      TRecoveryRequest{typed.Model, {}});
  std::this_thread::sleep_for(100ms);

  ASSERT_EQ(wrong.Outcome, EUpgradeOutcome::WrongPanel) << (wrong.Failure ? wrong.Failure->Text : "");
  EXPECT_EQ(rig.Panel.ExchangeCount(EExchange::ServiceWrite), writesBefore)
      << "no configuration write, no factory defaults";
  EXPECT_EQ(rig.Panel.ReadMemory(0x8000, 1), panelsim::TBytes{0x00});
  ASSERT_FALSE(rig.Ui.Notices.empty());
  const auto& report = rig.Ui.Notices.back();
  EXPECT_EQ(report.Caption, "Wrong panel model");
  EXPECT_NE(report.Text.find(std::string("says it is a ") + c.Panel.Model), std::string::npos) << report.Text;
  EXPECT_NE(report.Text.find(std::string(c.WrittenWords) + " was written"), std::string::npos) << report.Text;
  EXPECT_NE(report.Text.find(std::string("recover it as a ") + c.Panel.Model), std::string::npos)
      << report.Text;
  EXPECT_EQ(json::parse(RecordJsonLine(wrong))["outcome"], "wrong-panel");
  EXPECT_EQ(FactsOf(EUpgradeOutcome::WrongPanel).ExitCode, 11);

  // The offer names the model the panel named; accepted, the panel ends as a whole upgrade leaves it.
  const std::optional<TRecoveryOffer> offer = RecoveryOfferAfter(wrong, dir.RecordFile().string());
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->Request.Model, c.Panel.Model);
  EXPECT_EQ(offer->Request.FromAttempt, wrong.Attempt);
  const std::string model = offer->Request.Model;
  const TUpgradeRecord recovered = Recorded(
      rig, [&model](TUpgradeUi& ui) { RunRecovery(ui, model); }, dir, offer->Request);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(recovered.Outcome, EUpgradeOutcome::Upgraded)
      << (recovered.Failure ? recovered.Failure->Text : "");
  TUpgradeRig whole(ConfigOf(c.Panel));
  whole.Run();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(bootloadertest::SameBytes(rig.Panel.Flash(), whole.Panel.Flash()));
  EXPECT_TRUE(bootloadertest::SameBytes(rig.Panel.Memory(), whole.Panel.Memory()));
}

INSTANTIATE_TEST_SUITE_P(
    Models, WrongModelRecovery,
    ::testing::Values(TWrongModelCase{{"UZER2", "2.05", "2.11"}, "uze32", "the small models' firmware"},
                      TWrongModelCase{{"UZET4", "2.04", "2.13"},
                                      "UZER2",
                                      "the large models' firmware, configured for a UZER2"},
                      TWrongModelCase{{"UZE32", "1.90", "2.11"},
                                      "uzet4",
                                      "the large models' firmware, configured for a UZET4"}),
    [](const auto& info) { return std::string(info.param.Panel.Model) + "As" + info.param.RecoverAs; });

// The cable moved to another panel during the flash download: the restarted panel names another
// model, and the upgrade stops before it writes anything of the configuration.
TEST(SwappedPanel, StopsTheUpgradeBeforeTheConfigurationNamingBothModels) {
  const struct {
    const char* Model;
    const char* Version;
    const char* SwappedTo;
    const char* PanelWords;    // what the panel that answers takes
    const char* WrittenWords;  // what was written
  } cases[] = {
      {"UZER2", "2.05", "UZE32", "the small models' firmware",
       "the large models' firmware, configured for a UZER2"},
      {"UZE32", "1.90", "UZET4", "the large models' firmware, configured for a UZET4",
       "the small models' firmware"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Model) + " swapped to " + c.SwappedTo);
    const TRecordDir dir;
    TUpgradeRig rig(ConfigOf({c.Model, c.Version, ""}));
    auto swapped = std::make_shared<std::atomic<bool>>(false);
    rig.Panel.SetObserver(
        [&panel = rig.Panel, swapped, to = std::string(c.SwappedTo)](const panelsim::TLogEntry& entry) {
          if (entry.Kind == EExchange::FlashBlock && !swapped->exchange(true)) panel.SwapModel(to);
        });
    const TUpgradeRecord record = Recorded(rig, &RunUpgrade, dir);
    rig.Panel.Stop();
    ASSERT_TRUE(swapped->load());
    const std::size_t writesAfterIdentification =
        rig.Panel.ExchangeCount(EExchange::ServiceWrite) - 1;  // 0x69 at 1
    ASSERT_EQ(record.Outcome, EUpgradeOutcome::WrongPanel) << (record.Failure ? record.Failure->Text : "");
    EXPECT_EQ(writesAfterIdentification, 0u);
    ASSERT_FALSE(rig.Ui.Notices.empty());
    const std::string& text = rig.Ui.Notices.back().Text;
    EXPECT_EQ(text, ReportWrongPanel(c.SwappedTo, c.WrittenWords, c.PanelWords, true));
    EXPECT_EQ(record.Model, c.Model);
  }
}

// A recovery is one run on one device like an upgrade: COM1 re-pointed to another panel's line
// during the kernel download is refused at the fast line's open, and nothing reaches that panel.
TEST(RecoveryOneDevice, ACommNumberRepointedDuringTheKernelIsRefused) {
  TUpgradeRig rig(ConfigOf({"UZER2", "2.05", "2.11"}));
  panelsim::TPanelSim other(ConfigOf({"UZER2", "2.05", "2.11"}));
  rig.Panel.AddFault(
      {.Match = {.Kind = EExchange::FlashBlock, .Index = 200}, .Kind = panelsim::EFault::NoAnswer});
  rig.Run();
  rig.Panel.ClearFaults();
  rig.Run();
  ASSERT_EQ(rig.Ui.StatusText, "Reading Error");

  auto repointed = std::make_shared<std::atomic<bool>>(false);
  rig.Panel.SetObserver(
      [repointed, dir = rig.PortDir(), to = other.SlavePath()](const panelsim::TLogEntry& entry) {
        if (entry.Kind != EExchange::KernelByte || repointed->exchange(true)) return;
        const auto fresh = dir / "com1.new";
        std::error_code error;
        std::filesystem::create_symlink(to, fresh, error);
        std::filesystem::rename(fresh, dir / "com1", error);
      });
  rig.Ui.Notices.clear();
  RunRecovery(rig.Ui, "UZER2");
  ASSERT_TRUE(repointed->load());
  EXPECT_EQ(rig.Panel.ExchangeCount(EExchange::FlashBlock), 200u + 1u) << "the cut download's blocks only";
  for (const auto& entry : other.Log()) {
    EXPECT_NE(entry.Direction, panelsim::EDirection::ToPanel) << "the other panel received " << entry.Text;
  }
  ASSERT_FALSE(rig.Ui.Notices.empty());
  EXPECT_EQ(rig.Ui.Notices.back().Text, "Writing error");
}

}  // namespace
