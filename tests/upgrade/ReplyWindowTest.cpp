// Every kind of reply window, measured from the end of the request on the wire: the simulated
// panel runs with wire time and answers one exchange late, counted from the request's last byte,
// just inside or just outside the window. Inside, the run goes on (a second fault ends it at the
// next exchange, which the panel must have taken); outside, the stage ends with its own report.
// A window that started when the request was handed to the port instead would spend the request's
// own wire time (81 ms of a 71-byte service frame, 0.57 s of the loader frame) and fail the inside
// cases.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UpgradeRig.h"

namespace {

using panelsim::EExchange;
using panelsim::EFault;
using panelsim::TFault;
using panelsim::TMatch;

constexpr int ErrorHeight = 130;

struct TWindowRow {
  const char* Name = "";
  const char* Model = "UZER2";
  TMatch Late{};               // the exchange answered at the edge of its window
  double Window = 0;           // seconds, from the request's last byte on the wire
  double AnswerWire = 0;       // seconds the answer itself takes on the wire
  double Margin = 0;           // how far inside or outside the answer comes
  std::vector<TFault> Also{};  // faults that set the scene
  TNotice OwnReport{};         // the stage's report when the answer is late
  TFault Stop{};               // ends a run that went on, at the next exchange
  TNotice StopReport{};
  // A run that went on has taken this many of these (0: the reports alone tell the cases apart).
  EExchange Reached = EExchange::None;
  uint64_t ReachedCount = 0;
};

[[maybe_unused]] void PrintTo(const TWindowRow& row, std::ostream* out) {
  *out << row.Name;
}

TNotice Error(const char* text) {
  return {"Error!", text, ErrorHeight};
}

// Seconds that n characters take at a preset's speed: 8 data bits and one stop bit, even parity at
// 9600 and 38400, none at 19200.
double Wire(std::size_t n, int baud) {
  const int bits = baud == 19200 ? 10 : 11;
  return static_cast<double>(n) * bits / baud;
}

TFault NoAnswer(TMatch match) {
  return {match, EFault::NoAnswer};
}

TMatch At(EExchange kind, uint32_t index) {
  TMatch match{kind};
  match.Index = index;
  return match;
}

TMatch WriteAt(uint16_t address) {
  TMatch match{EExchange::ServiceWrite};
  match.Address = address;
  return match;
}

const std::vector<TWindowRow> Rows = {
    // The first 64-byte frame of the core block: a 71-byte request at 9600 baud.
    {.Name = "ServiceFrame",
     .Model = "UZE72",
     .Late = WriteAt(0xF780),
     .Window = 0.3,
     .AnswerWire = Wire(6, 9600),
     .Margin = 0.05,
     .OwnReport = Error("Error writing core files!"),
     .Stop = NoAnswer(TMatch{EExchange::LoaderFrame}),
     .StopReport = Error("Error writing core file!"),
     .Reached = EExchange::LoaderFrame,
     .ReachedCount = 1},
    // The 31st and last link probe, the 30 before it unanswered.
    {.Name = "LinkProbe",
     .Late = At(EExchange::LinkProbe, 30),
     .Window = 0.05,
     .AnswerWire = Wire(1, 19200),
     .Margin = 0.02,
     .Also = {{.Match = {.Kind = EExchange::LinkProbe, .Count = 30}, .Kind = EFault::NoAnswer}},
     .OwnReport = Error("Link error"),
     .Stop = NoAnswer(TMatch{EExchange::Erase}),
     .StopReport = Error("Error deleting flash"),
     .Reached = EExchange::Erase,
     .ReachedCount = 1},
    // The erase (the panel's erase time is set to 0: the whole wait is the fault's).
    {.Name = "Erase",
     .Late = TMatch{EExchange::Erase},
     .Window = 1.0,
     .AnswerWire = Wire(1, 19200),
     .Margin = 0.05,
     .OwnReport = Error("Error deleting flash"),
     .Stop = NoAnswer(At(EExchange::KernelByte, 0)),
     .StopReport = Error("Error downloading Kernel!"),
     .Reached = EExchange::KernelByte,
     .ReachedCount = 1},
    // The echo of the kernel frame's last byte; the 0xAA after it ends a run that went on.
    {.Name = "KernelByte",
     .Late = At(EExchange::KernelByte, 713),
     .Window = 0.1,
     .AnswerWire = Wire(1, 19200),
     .Margin = 0.03,
     .OwnReport = Error("Error downloading Kernel!"),
     .Stop = NoAnswer(TMatch{EExchange::KernelAccept}),
     .StopReport = {"Error", "Error downloading Kernel!", ErrorHeight}},
    {.Name = "FlashBlock",
     .Late = At(EExchange::FlashBlock, 0),
     .Window = 0.5,
     .AnswerWire = Wire(1, 38400),
     .Margin = 0.05,
     .OwnReport = Error("Writing error"),
     .Stop = NoAnswer(At(EExchange::FlashBlock, 1)),
     .StopReport = Error("Writing error"),
     .Reached = EExchange::FlashBlock,
     .ReachedCount = 2},
    // The 2000-byte loader frame at 38400 baud.
    {.Name = "LoaderFrame",
     .Model = "UZE72",
     .Late = TMatch{EExchange::LoaderFrame},
     .Window = 1.5,
     .AnswerWire = Wire(1, 38400),
     .Margin = 0.05,
     .OwnReport = Error("Error writing core file!"),
     .Stop = NoAnswer(At(EExchange::FlashFrame, 0)),
     .StopReport = Error("Writing error!"),
     .Reached = EExchange::FlashFrame,
     .ReachedCount = 1},
    {.Name = "FlashFrame",
     .Model = "UZE72",
     .Late = At(EExchange::FlashFrame, 0),
     .Window = 0.5,
     .AnswerWire = Wire(1, 38400),
     .Margin = 0.05,
     .OwnReport = Error("Writing error!"),
     .Stop = NoAnswer(At(EExchange::FlashFrame, 1)),
     .StopReport = Error("Writing error!"),
     .Reached = EExchange::FlashFrame,
     .ReachedCount = 2},
    // The end frame, after all 424 flash frames; a run that went on reaches the constants, the
    // sixth service write of the run.
    {.Name = "EndFrame",
     .Model = "UZE72",
     .Late = TMatch{EExchange::EndFrame},
     .Window = 0.5,
     .AnswerWire = Wire(1, 38400),
     .Margin = 0.05,
     .OwnReport = Error("Error resetting panel!"),
     .Stop = NoAnswer(WriteAt(0x6140)),
     .StopReport = Error("Error writing EEPROM code!"),
     .Reached = EExchange::ServiceWrite,
     .ReachedCount = 6},
};

class ReplyWindow : public ::testing::TestWithParam<std::tuple<TWindowRow, bool>> {};

TEST_P(ReplyWindow, StartsAtTheEndOfTheRequestOnTheWire) {
  const auto& [row, inside] = GetParam();
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity(row.Model, "1.05");
  config.Auto = true;
  config.WireTime = true;
  config.EraseSeconds = 0.0;
  config.RestartSeconds = 0.2;
  TUpgradeRig rig(config);
  TFastSleeps fastSleeps;  // the thread sleeps between stages are not under test here
  for (const TFault& fault : row.Also) rig.Panel.AddFault(fault);
  TFault late{row.Late, EFault::Late};
  late.Seconds = inside ? row.Window - row.Margin - row.AnswerWire : row.Window + row.Margin;
  rig.Panel.AddFault(late);
  rig.Panel.AddFault(row.Stop);

  rig.Run();

  ASSERT_FALSE(rig.Ui.Notices.empty());
  EXPECT_EQ(rig.Ui.Notices.back(), inside ? row.StopReport : row.OwnReport);
  if (row.ReachedCount == 0) return;
  if (inside) {
    EXPECT_EQ(rig.Panel.ExchangeCount(row.Reached), row.ReachedCount) << "the run went on";
  } else {
    EXPECT_LT(rig.Panel.ExchangeCount(row.Reached), row.ReachedCount) << "the stage ended the run";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfWindow, ReplyWindow,
                         ::testing::Combine(::testing::ValuesIn(Rows), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ReplyWindow::ParamType>& info) {
                           return std::string(std::get<0>(info.param).Name) +
                                  (std::get<1>(info.param) ? "JustInside" : "JustOutside");
                         });

}  // namespace
