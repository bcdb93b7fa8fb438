// Noise on the line in every stage of both upgrade paths: answers corrupted on their way back,
// requests corrupted on their way out, and random bytes arriving at random moments, before answers
// and between them. Whatever the noise does, the tool either completes and the panel holds exactly
// the upgrade, or it stops with the report of the stage it was in; it never reports success
// otherwise, and bytes from the line never change what it writes.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ReliabilityExpect.h"
#include "UpgradeRig.h"
#include "serial/Ports.h"

namespace {

using namespace reliability;
using panelsim::EExchange;

enum class ENoise {
  CorruptAnswers,        // every byte from the panel corrupted with the row's probability
  CorruptRequests,       // every byte to the panel corrupted with the row's probability
  RandomBytes,           // 1 to 4 random bytes from the panel, at random moments
  BytesWhileRestarting,  // random bytes in answer to every poll of a restarting panel
};

// Where the noise begins: with the run, or in a later stage.
enum class EFrom {
  Start,
  FlashDownload,  // the first flash block (boot loader) or flash frame (UZE7)
  Restart,        // the panel's restart before the EEPROM and configuration writes
};

struct TNoiseRow {
  const char* Name = "";
  EModel Model = EModel::Small;
  ENoise Kind = ENoise::CorruptAnswers;
  EFrom From = EFrom::Start;
  double Rate = 0.0;  // Corrupt*: per byte; RandomBytes: mean seconds between bursts
  uint32_t Seed = 1;
};

[[maybe_unused]] void PrintTo(const TNoiseRow& row, std::ostream* out) {
  *out << row.Name;
}

const TNoiseRow NoiseRows[] = {
    {"AnswersCorruptedSmall1", EModel::Small, ENoise::CorruptAnswers, EFrom::Start, 0.001, 1},
    {"AnswersCorruptedSmall2", EModel::Small, ENoise::CorruptAnswers, EFrom::Start, 0.001, 2},
    {"AnswersCorruptedSmall3", EModel::Small, ENoise::CorruptAnswers, EFrom::Start, 0.001, 3},
    {"AnswersCorruptedSmallFlash", EModel::Small, ENoise::CorruptAnswers, EFrom::FlashDownload, 0.002, 4},
    {"AnswersCorruptedLargeConfig", EModel::Large, ENoise::CorruptAnswers, EFrom::Restart, 0.002, 5},
    {"AnswersCorruptedUze7a", EModel::Uze7, ENoise::CorruptAnswers, EFrom::Start, 0.001, 6},
    {"AnswersCorruptedUze7b", EModel::Uze7, ENoise::CorruptAnswers, EFrom::Start, 0.001, 7},
    {"AnswersCorruptedUze7Flash", EModel::Uze7, ENoise::CorruptAnswers, EFrom::FlashDownload, 0.003, 8},
    {"AnswersCorruptedUze7Eeprom", EModel::Uze7, ENoise::CorruptAnswers, EFrom::Restart, 0.002, 9},
    {"RequestsCorruptedSmall", EModel::Small, ENoise::CorruptRequests, EFrom::Start, 0.0005, 10},
    {"RequestsCorruptedSmallConfig", EModel::Small, ENoise::CorruptRequests, EFrom::Restart, 0.001, 11},
    {"RequestsCorruptedUze7", EModel::Uze7, ENoise::CorruptRequests, EFrom::Start, 0.0005, 12},
    {"RequestsCorruptedUze7Eeprom", EModel::Uze7, ENoise::CorruptRequests, EFrom::Restart, 0.001, 13},
    {"RandomBytesSmall1", EModel::Small, ENoise::RandomBytes, EFrom::Start, 0.3, 14},
    {"RandomBytesSmall2", EModel::Small, ENoise::RandomBytes, EFrom::Start, 0.3, 15},
    {"RandomBytesSmallFlash", EModel::Small, ENoise::RandomBytes, EFrom::FlashDownload, 0.5, 16},
    {"RandomBytesLargeConfig", EModel::Large, ENoise::RandomBytes, EFrom::Restart, 1.0, 17},
    {"RandomBytesUze7", EModel::Uze7, ENoise::RandomBytes, EFrom::Start, 0.3, 18},
    {"RandomBytesUze7Flash", EModel::Uze7, ENoise::RandomBytes, EFrom::FlashDownload, 0.3, 19},
    {"RandomBytesUze7Eeprom", EModel::Uze7, ENoise::RandomBytes, EFrom::Restart, 1.0, 20},
};

// Whether a log entry of the panel marks the stage where a row's noise begins.
bool Begins(EFrom from, const panelsim::TLogEntry& entry) {
  switch (from) {
    case EFrom::Start:
      return true;
    case EFrom::FlashDownload:
      return entry.Kind == EExchange::FlashBlock || entry.Kind == EExchange::FlashFrame;
    case EFrom::Restart:
      return entry.State == panelsim::EState::Restarting;
  }
  return false;
}

// Sends bursts of 1 to 4 random bytes from the panel at random moments, once started, until
// destroyed.
class TNoiseBursts {
 public:
  TNoiseBursts(panelsim::TPanelSim& panel, uint32_t seed, double meanGapSeconds)
      : m_thread([this, &panel, seed, meanGapSeconds] {
          std::mt19937 random(seed);
          std::uniform_real_distribution<double> gap(0.0, 2.0 * meanGapSeconds);
          std::uniform_int_distribution<int> length(1, 4), byte(0, 255);
          std::unique_lock lock(m_mutex);
          while (!m_stop) {
            m_wake.wait_for(lock, std::chrono::duration<double>(gap(random)));
            if (m_stop) break;
            if (!m_started) continue;
            panelsim::TBytes burst(static_cast<std::size_t>(length(random)));
            for (auto& b : burst) b = static_cast<uint8_t>(byte(random));
            panel.SendNoise(burst);
          }
        }) {}
  ~TNoiseBursts() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  TNoiseBursts(const TNoiseBursts&) = delete;
  TNoiseBursts& operator=(const TNoiseBursts&) = delete;

  void Start() {
    std::lock_guard lock(m_mutex);
    m_started = true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  bool m_started = false;
  std::thread m_thread;  // last: starts once the members above exist
};

// What the technician was told at the end of a run.
struct TReport {
  bool StatusLine = false;  // identification reports on the status line, without a dialog
  std::string Caption;
  std::string Text;
  bool operator==(const TReport&) const = default;
};

[[maybe_unused]] void PrintTo(const TReport& report, std::ostream* out) {
  *out << (report.StatusLine ? "status line " : "dialog ") << '"' << report.Caption << "\" \"" << report.Text
       << '"';
}

TReport Dialog(const std::string& text, const std::string& caption = "Error!") {
  return {false, caption, text};
}
TReport OnStatusLine(const std::string& text) {
  return {true, "", text};
}

// The reports the tool may give when it stops in a stage. The stage is told by the status line
// when the report came and, where one status covers several steps, by the last request the panel
// took (nullptr when that cannot be relied on: every report of that status is allowed then).
std::vector<TReport> AllowedReports(EModel model, const std::string& status, const panelsim::TLogEntry* last,
                                    std::size_t kernelBytesTaken) {
  const auto lastIs = [last](EExchange kind, std::optional<uint16_t> address = std::nullopt) {
    return last == nullptr || (last->Kind == kind && (!address || FrameAddress(last->Bytes) == *address));
  };
  std::vector<TReport> allowed;
  const auto allowIf = [&allowed](bool condition, TReport report) {
    if (condition) allowed.push_back(std::move(report));
  };

  if (model == EModel::Uze7) {
    if (status == IdlePrompt) {
      allowIf(lastIs(EExchange::ServiceRead, 0x0000), OnStatusLine("Reading Error"));
      allowIf(lastIs(EExchange::ServiceWrite, 0xF00A), Dialog("Cannot enter programming mode!"));
    } else if (status == "Downloading core files...") {
      const bool coreStart = lastIs(EExchange::ServiceWrite, 0xF00B);
      allowIf(lastIs(EExchange::ServiceWrite) && (last == nullptr || !coreStart),
              Dialog("Error writing core files!"));
      allowIf(lastIs(EExchange::LoaderFrame) || coreStart, Dialog("Error writing core file!"));
    } else if (status == "Downloading firmware...") {
      allowed.push_back(Dialog("Writing error!"));
    } else if (status.empty()) {
      allowed.push_back(Dialog("Error resetting panel!"));
    } else if (status == "Waiting for panel reset...") {
      allowed.push_back(Dialog("Cannot communicate with panel!"));
    } else if (status == "Downloading constants..." || status == "Downloading EEprom code..." ||
               status == "Downloading Vector data..." || status == "Downloading Options...") {
      allowed.push_back(Dialog("Error writing EEPROM code!"));
    } else if (status == "Factory defaults...") {
      allowed.push_back(Dialog("Cannot exit panel programming!"));
    }
    return allowed;
  }

  if (status == IdlePrompt) {
    allowIf(lastIs(EExchange::ServiceRead, 0x0000), OnStatusLine("Reading Error"));
    allowIf(lastIs(EExchange::ServiceRead, 0x0001), OnStatusLine("Reading error!"));
    allowIf(lastIs(EExchange::ServiceWrite, 0x0001), OnStatusLine("Writing error!"));
    allowIf(lastIs(EExchange::Command), Dialog("Error closing program session"));
    allowIf(lastIs(EExchange::LinkProbe), Dialog("Link error"));
    allowIf(lastIs(EExchange::Erase), Dialog("Error deleting flash"));
  } else if (status == "Downloading Kernel...") {
    allowed.push_back(Dialog("Error downloading Kernel!"));
    // After the last byte's echo only the closing 0xAA can be missing.
    allowIf(last == nullptr || kernelBytesTaken == KernelFrameSize,
            Dialog("Error downloading Kernel!", "Error"));
  } else if (status == "Downloading file...") {
    allowed.push_back(Dialog("Writing error"));
  } else if (status == "Waiting for panel's reset...") {
    allowed.push_back(Dialog("Cannot communicate with panel!"));
  } else if (status == "Donwloading constants...") {
    allowed.push_back(Dialog("Cannot write EEPROM consts"));
  } else if (status == "Downloading EEprom code..." || status == "Downloading vector...") {
    allowed.push_back(Dialog("Cannot write EEPROM"));
  } else if (status == "Downloading options...") {
    allowIf(lastIs(EExchange::ServiceWrite, 0x7FFF) || lastIs(EExchange::ServiceWrite, 0x02F1),
            Dialog("Cannot write EEPROM options"));
    allowIf(lastIs(EExchange::ServiceWrite, 0x01FC), Dialog("Cannot write EEPROM options", "Error"));
    allowIf(lastIs(EExchange::ServiceWrite, 0x7FFB), Dialog("Cannot write EEPROM"));
  } else if (status == "Factory defaults...") {
    allowed.push_back(Dialog("Error closing program session"));
  }
  return allowed;
}

bool IsErrorCaption(const std::string& caption) {
  return caption == "Error!" || caption == "Error";
}

// One run with the row's noise, checked whatever its outcome.
void RunWithNoise(const TNoiseRow& row) {
  panelsim::TConfig config = PanelConfig(row.Model);
  config.WireTime = row.Kind == ENoise::RandomBytes;  // exchanges take their time: more to hit
  TUpgradeRig rig(config);
  const TFastSleeps fastSleeps;

  // Every notice with the status line as it was when the notice came up.
  std::vector<std::pair<TNotice, std::string>> notices;
  rig.Ui.OnNotice = [&](const TNotice& notice) { notices.emplace_back(notice, rig.Ui.StatusText); };
  bool reached = false;
  {
    TNoiseBursts bursts(rig.Panel, row.Seed, row.Rate);
    const auto start = [&row, &bursts, &panel = rig.Panel] {
      if (row.Kind == ENoise::CorruptAnswers)
        panel.SetNoise({.FromPanelErrorRate = row.Rate, .Seed = row.Seed});
      if (row.Kind == ENoise::CorruptRequests)
        panel.SetNoise({.ToPanelErrorRate = row.Rate, .Seed = row.Seed});
      if (row.Kind == ENoise::RandomBytes) bursts.Start();
    };
    auto started = std::make_shared<std::atomic<bool>>(row.From == EFrom::Start);
    if (row.From == EFrom::Start) start();
    rig.Panel.SetObserver([started, start, from = row.From](const panelsim::TLogEntry& entry) {
      if (!started->load() && Begins(from, entry)) {
        started->store(true);
        start();
      }
    });
    rig.Run();
    rig.Panel.Stop();  // no more observer calls nor bursts into it; what it holds stays readable
    reached = started->load();
  }

  EXPECT_LT(PanelComm.Handle, 0) << "the port is closed";
  EXPECT_EQ(rig.Ui.Timer2Enables, 1) << "the run ended once";
  EXPECT_LT(rig.LastRunSeconds(), 120.0);
  if (row.Kind != ENoise::CorruptRequests) {
    // (Corrupted requests reach the panel corrupted, by the row's own doing.)
    EXPECT_TRUE(EverythingSentIsPayload(rig.Panel, row.Model));
  }

  const bool completed = !rig.Ui.Notices.empty() && rig.Ui.Notices.back() == CompletionNotice(row.Model);
  if (completed) {
    EXPECT_EQ(rig.Ui.Notices, CompletedRunNotices(row.Model));
    EXPECT_TRUE(PanelUpgraded(rig.Panel, row.Model)) << "reported as upgraded";
    std::printf("%s: completed\n", row.Name);
  } else {
    for (const auto& notice : rig.Ui.Notices)
      EXPECT_NE(notice.Caption, "Firmware upgrade completed") << "success reported, then something else";

    // One report, of the stage the run was in.
    std::vector<std::pair<TNotice, std::string>> errors;
    for (const auto& entry : notices)
      if (IsErrorCaption(entry.first.Caption)) errors.push_back(entry);
    EXPECT_LE(errors.size(), 1u);
    const TReport report = errors.empty() ? OnStatusLine(rig.Ui.StatusText)
                                          : Dialog(errors.front().first.Text, errors.front().first.Caption);
    const std::string stage = errors.empty() ? IdlePrompt : errors.front().second;
    const auto panelLog = rig.Panel.Log();
    const std::size_t kernelBytes = rig.Panel.ExchangeCount(EExchange::KernelByte);
    const panelsim::TLogEntry* last = row.Kind == ENoise::CorruptRequests ? nullptr : LastRequest(panelLog);
    const auto allowed = AllowedReports(row.Model, stage, last, kernelBytes);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), report), allowed.end())
        << ::testing::PrintToString(report) << " with the status line at \"" << stage << "\"";
    std::printf("%s: stopped with \"%s\" (status line \"%s\")\n", row.Name, report.Text.c_str(),
                stage.c_str());
  }

  if (!reached) ADD_FAILURE() << "the run never reached the stage where the noise begins";
}

class LineNoise : public ::testing::TestWithParam<TNoiseRow> {};

TEST_P(LineNoise, CompletesExactlyOrStopsWithTheStagesOwnReport) {
  RunWithNoise(GetParam());
}

INSTANTIATE_TEST_SUITE_P(BothPaths, LineNoise, ::testing::ValuesIn(NoiseRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// Random bytes answering the polls of a restarting panel: each spoils a poll, the next poll
// discards them, and the upgrade completes exactly once the panel is up.
void RunWithNoiseWhileRestarting(EModel model) {
  panelsim::TConfig config = PanelConfig(model);
  config.RestartSeconds = 1.5;  // several polls go unanswered
  TUpgradeRig rig(config);
  const TFastSleeps fastSleeps;
  auto injected = std::make_shared<std::atomic<int>>(0);
  auto random = std::make_shared<std::mt19937>(static_cast<uint32_t>(model) + 100);
  rig.Panel.SetObserver([&panel = rig.Panel, injected, random](const panelsim::TLogEntry& entry) {
    if (entry.Direction != panelsim::EDirection::ToPanel || entry.State != panelsim::EState::Restarting)
      return;
    panelsim::TBytes burst(1 + (*random)() % 8);
    for (auto& b : burst) b = static_cast<uint8_t>((*random)());
    panel.SendNoise(burst);
    ++*injected;
  });

  rig.Run();
  rig.Panel.Stop();

  EXPECT_LT(PanelComm.Handle, 0);
  EXPECT_GE(injected->load(), 2) << "noise answered the polls";
  EXPECT_EQ(rig.Ui.Notices, CompletedRunNotices(model));
  EXPECT_TRUE(PanelUpgraded(rig.Panel, model));
  EXPECT_TRUE(EverythingSentIsPayload(rig.Panel, model));
}

class NoiseWhileRestarting : public ::testing::TestWithParam<EModel> {};

TEST_P(NoiseWhileRestarting, IsDiscardedAndTheUpgradeCompletes) {
  RunWithNoiseWhileRestarting(GetParam());
}

INSTANTIATE_TEST_SUITE_P(BothPaths, NoiseWhileRestarting, ::testing::Values(EModel::Small, EModel::Uze7),
                         [](const auto& info) { return std::string(ModelName(info.param)); });

}  // namespace
