// The timing evidence that a failed test prints: a wait of the program that ended with nothing, set
// beside what the panel's log says of the same exchange, names the side that was late; a trace is
// put beside the panel whose COM number it opened, and only that one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TimingEvidence.h"

namespace {

using panelsim::EDirection;
using panelsim::EExchange;
using panelsim::TClock;
using timingevidence::EvidenceText;
using timingevidence::TPanelRecord;
using timingevidence::TTraceRecord;

// A time on the steady clock, in seconds.
TClock::time_point At(double seconds) {
  return TClock::time_point(
      std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds)));
}

// The trace of a program that sent one kernel byte (0x41) at 1000.010 on the steady clock, and
// gave up its 0.1 s wait for the echo at waitEnd.
TTraceRecord KernelByteTrace(int com, double waitEnd) {
  char wait[64];
  std::snprintf(wait, sizeof wait, "%12.6f wait 0.100 s: nothing came\n", waitEnd - 1000.0);
  return {"the program",
          "# Trace of the serial line, started 2026-01-01 00:00:00 UTC; times in seconds from then (steady "
          "clock 1000.000000 s)\n"
          "    0.001000 open COM" +
              std::to_string(com) +
              ": /tmp/ports/com1, handle 5\n"
              "    0.002000 settings 19200 8N1, DTR on, RTS off\n"
              "    0.010000 > 41\n" +
              wait + "    0.200000 notice \"Error!\": Error downloading Kernel!\n"};
}

struct TCase {
  const char* Name;
  double Taken;     // when the panel took the byte
  double Answered;  // when it sent the echo; 0: never
  bool Fault;       // a fault the test set kept the echo back
  double WaitEnd;   // when the program gave up
  double Stall;     // how late the panel's thread woke; 0: on time
  double StallAt;   // when it woke that late; 0: at Taken
  const char* Verdict;
};

TEST(TimingEvidence, AMissNamesTheSideThatWasLate) {
  const TCase cases[] = {
      {"echo sent late", 1000.0101, 1000.2000, false, 1000.1106, 0, 0,
       "Late: the panel (it answered 0.1899 s"},
      {"request taken late", 1000.1900, 1000.1901, false, 1000.1106, 0.18, 0,
       "Late: the panel (the request reached it 0.1795 s after it left the line)"},
      {"echo there before the program gave up", 1000.0101, 1000.0102, false, 1000.1106, 0, 0,
       "The answer was on the line 0.1004 s before the program gave up. Late: the program's side"},
      {"program woke late, request taken late", 1000.1900, 1000.1901, false, 1000.1706, 0.18, 0,
       "Late: both sides at once (the machine stalled them)."},
      {"program woke late with the echo there", 1000.0101, 1000.0102, false, 1000.1706, 0, 0,
       "Late: the program's side (its read, or the serial layer beneath it), which also woke late."},
      {"a fault", 1000.0101, 0, true, 1000.1106, 0, 0, "Not a timing miss: a fault the test set."},
      {"request taken after the program gave up", 1000.1250, 0, false, 1000.1106, 0.114, 0,
       "after it left the line, after the program had given up. Late: the panel."},
      // The echo decided on time, but the thread that puts it on the line at the end of its wire
      // time slept through the program's whole wait.
      {"echo held in the panel by its sleeping thread", 1000.0101, 1000.0102, false, 1000.1106, 0.13,
       1000.1400,
       "The panel's thread slept from 0.0090 to 0.1390, past the answer's wire time, so the answer left only "
       "then. Late: the panel."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPanelRecord panel{"COM1 (UZE32   2.05)", {1}, {}, {}, "nice -10 (was 0)"};
    panel.Log.push_back({At(c.Taken),
                         19200,
                         EDirection::ToPanel,
                         EExchange::KernelByte,
                         panelsim::EState::KernelLoad,
                         {0x41},
                         "kernel byte 34"});
    if (c.Fault)
      panel.Log.push_back({At(c.Taken),
                           19200,
                           EDirection::Event,
                           EExchange::KernelByte,
                           panelsim::EState::KernelLoad,
                           {},
                           "fault: no answer on kernel byte"});
    if (c.Answered > 0)
      panel.Log.push_back({At(c.Answered),
                           19200,
                           EDirection::FromPanel,
                           EExchange::KernelByte,
                           panelsim::EState::KernelLoad,
                           {0x41},
                           "echo"});
    if (c.Stall > 0)
      panel.Stalls.emplace_back(
          At(c.StallAt > 0 ? c.StallAt : c.Taken),
          std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(c.Stall)));
    const std::string text = EvidenceText({panel}, {KernelByteTrace(1, c.WaitEnd)});
    EXPECT_NE(text.find("miss 1: the program gave up a 0.100 s wait"), std::string::npos) << text;
    EXPECT_NE(text.find(c.Verdict), std::string::npos) << text;
    // The time line has both sides, in the order of their times.
    const std::size_t write = text.find("program [the program] > 41");
    const std::size_t taken = text.find("panel       -> kernel byte 34");
    ASSERT_NE(write, std::string::npos) << text;
    ASSERT_NE(taken, std::string::npos) << text;
    EXPECT_LT(write, taken) << text;
    if (c.Stall > 0) {
      EXPECT_NE(text.find("!! the panel's thread woke "), std::string::npos) << text;
    }
  }
}

// A trace on another clock (Wine's, 0.2 s behind here) is moved onto the panel's by its offset.
TEST(TimingEvidence, ATraceOnAnotherClockIsLinedUpByItsOffset) {
  TPanelRecord panel{"COM1 (UZE32   2.05)", {1}, {}, {}, "nice -10 (was 0)"};
  panel.Log.push_back({At(1000.0101),
                       19200,
                       EDirection::ToPanel,
                       EExchange::KernelByte,
                       panelsim::EState::KernelLoad,
                       {0x41},
                       "kernel byte 34"});
  panel.Log.push_back({At(1000.0102),
                       19200,
                       EDirection::FromPanel,
                       EExchange::KernelByte,
                       panelsim::EState::KernelLoad,
                       {0x41},
                       "echo"});
  TTraceRecord trace = KernelByteTrace(1, 1000.1106);
  const std::string header = "(steady clock 1000.000000 s)";
  trace.Text.replace(trace.Text.find(header), header.size(), "(steady clock 999.800000 s)");
  trace.ClockOffset = 0.2;
  const std::string text = EvidenceText({panel}, {trace});
  EXPECT_NE(text.find("The answer was on the line 0.1004 s before the program gave up"), std::string::npos)
      << text;
  trace.ClockOffset = 0;
  EXPECT_EQ(EvidenceText({panel}, {trace}).find("The answer was on the line"), std::string::npos)
      << "without the offset the program seems to give up before the panel had the request";
}

TEST(TimingEvidence, ATraceGoesBesideThePanelOfItsComNumberOnly) {
  TPanelRecord first{"COM1 (UZE32   2.05)", {1}, {}, {}, "nice -10 (was 0)"};
  first.Log.push_back({At(1000.0101),
                       19200,
                       EDirection::ToPanel,
                       EExchange::KernelByte,
                       panelsim::EState::KernelLoad,
                       {0x41},
                       "kernel byte 34"});
  TPanelRecord second = first;
  second.Name = "COM2 (UZE32   2.05)";
  second.Coms = {2};
  const std::string text = EvidenceText({first, second}, {KernelByteTrace(2, 1000.1106)});
  const std::size_t firstAt = text.find("--- COM1 (UZE32   2.05): its log (no trace of the program names");
  const std::size_t secondAt = text.find("--- COM2 (UZE32   2.05): its log beside the trace [the program]");
  ASSERT_NE(firstAt, std::string::npos) << text;
  ASSERT_NE(secondAt, std::string::npos) << text;
  EXPECT_EQ(text.find("program [the program]"), text.find("program [the program]", secondAt)) << text;
  EXPECT_EQ(EvidenceText({}, {KernelByteTrace(1, 1000.1106)}), "") << "no panel, no evidence";
}

}  // namespace
