// The trace of the line: what it writes for each call, and a trace of whole upgrades against the
// simulated panel whose bytes, each way and in order, are exactly the bytes the panel logged.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakePlatform.h"
#include "PortConditions.h"
#include "PtyLine.h"
#include "ScopedEnv.h"
#include "SerialTestUtil.h"
#include "UpgradeRig.h"
#include "serial/Ports.h"
#include "serial/RunDevices.h"
#include "serial/SComm.h"
#include "serial/TracePlatform.h"

namespace fs = std::filesystem;

namespace {

// A trace file in the temporary directory, removed at the end.
class TTraceFile {
 public:
  TTraceFile() : m_path(fs::temp_directory_path() / ("uze-trace-" + std::to_string(getpid()) + ".txt")) {}
  ~TTraceFile() {
    std::error_code ignored;
    fs::remove(m_path, ignored);
  }
  TTraceFile(const TTraceFile&) = delete;
  TTraceFile& operator=(const TTraceFile&) = delete;
  std::string Path() const { return m_path.string(); }

  // The lines after the header, without their time stamps; checks that the stamps never go back.
  std::vector<std::string> Events() const {
    std::ifstream file(m_path);
    std::vector<std::string> events;
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line.rfind("# Trace of the serial line, started ", 0), 0U) << line;
    double last = 0;
    while (std::getline(file, line)) {
      double stamp = -1;
      int used = 0;
      EXPECT_EQ(std::sscanf(line.c_str(), "%lf %n", &stamp, &used), 1) << line;
      EXPECT_GE(stamp, last) << line;
      last = stamp;
      events.push_back(line.substr(static_cast<std::size_t>(used)));
    }
    return events;
  }

 private:
  fs::path m_path;
};

std::unique_ptr<TTracePlatform> MakeTrace(TSerialPlatform& inner, const TTraceFile& file) {
  std::string error;
  std::unique_ptr<TTracePlatform> trace = TTracePlatform::Create(inner, file.Path(), error);
  EXPECT_TRUE(trace) << error;
  return trace;
}

// The bytes of the trace's lines "> ..." (prefix ">") or "< ..." (prefix "<"), concatenated.
std::vector<uint8_t> TracedBytes(const std::vector<std::string>& events, char direction) {
  std::vector<uint8_t> bytes;
  for (const std::string& event : events) {
    if (event.size() < 2 || event[0] != direction || event[1] != ' ') continue;
    std::istringstream hex(event.substr(2));
    for (std::string pair; hex >> pair && pair != "(write";)
      bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return bytes;
}

std::vector<uint8_t> LoggedBytes(const std::vector<panelsim::TLogEntry>& log,
                                 panelsim::EDirection direction) {
  std::vector<uint8_t> bytes;
  for (const auto& entry : log) {
    if (entry.Direction == direction) bytes.insert(bytes.end(), entry.Bytes.begin(), entry.Bytes.end());
  }
  return bytes;
}

std::size_t CountStartingWith(const std::vector<std::string>& events, const std::string& prefix) {
  std::size_t count = 0;
  for (const std::string& event : events) count += event.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

TEST(TracePlatform, WritesEachCallThatCarriesBytesOrChangesTheLine) {
  const TScopedEnv noPortDir("UZE_PORT_DIR", std::string("/nonexistent-uze-ports"));
  // The fake platform resolves nothing: the last resolution of COM1, which the trace reads, is
  // made here, where COM1 names nothing, and not left over from an earlier test's open.
  ASSERT_EQ(ResolveComDevice(1).Path, "");
  TTraceFile file;
  TFakeSerialPlatform fake;
  {
    std::unique_ptr<TTracePlatform> trace = MakeTrace(fake, file);
    TComm comm;
    comm.Platform = trace.get();
    comm.PortNumber = 1;
    comm.BaudIndex = 6;      // 9600
    comm.ParityIndex = 2;    // even
    comm.ByteSizeIndex = 4;  // 8 data bits
    ASSERT_TRUE(CommOpen(comm));
    const uint8_t request[] = {0x0F, 0x00, 0xAB};
    CommWrite(comm, request, sizeof request);
    fake.QueueInput({0x55, 0x00});
    EXPECT_EQ(CommReadChar(comm, 0), "\x55");
    EXPECT_EQ(CommReadChar(comm, 0), std::string(1, '\0'));
    EXPECT_EQ(CommReadChar(comm, 0.02), "");
    trace->Escape(comm.Handle, SETRTS);
    trace->Escape(comm.Handle, CLRDTR);
    fake.Fail(TFakeOp::SetState, 0, 1);
    comm.BaudIndex = 8;  // 19200
    comm.ParityIndex = 0;
    EXPECT_FALSE(CommOpen(comm));
    CommClose(comm);
    trace->Note("notice \"Warning!\": Cannot open serial port!\rsecond line");
  }
  const std::vector<std::string> events = file.Events();
  const std::vector<std::string> expected = {
      "open COM1:, handle 3",
      "found 9600 8N1, DTR on, RTS on",
      "settings 9600 8E1, parity check, DTR off, RTS off",
      "> 0F 00 AB",
      "< 55",
      "< 00",
      "wait 0.020 s: nothing came",
      "RTS on",
      "DTR off",
      "close handle 3",
      "open COM1:, handle 4",
      "found 9600 8E1, parity check, DTR off, RTS off",
      "settings refused: 19200 8N1, parity check, DTR off, RTS off",
      "close handle 4",
      "notice \"Warning!\": Cannot open serial port! / second line",
      "end of the trace",
  };
  EXPECT_EQ(events, expected);
}

TEST(TracePlatform, AFailedOpenIsTracedWithItsReason) {
  TPtyLine line(1);
  const fs::path com2 = line.Dir() / "com2";
  std::ofstream(com2) << "not a port\n";
  TTraceFile file;
  pid_t holderPid = 0;
  {
    std::unique_ptr<TTracePlatform> trace = MakeTrace(SystemSerialPlatform(), file);
    TComm comm;
    comm.Platform = trace.get();
    comm.PortNumber = 2;
    EXPECT_FALSE(CommOpen(comm));
    comm.PortNumber = 7;
    EXPECT_FALSE(CommOpen(comm));
    comm.PortNumber = 1;
    THeldDevice holder(line.SlavePath(), "ModemManager", true, false);
    holderPid = holder.Pid();
    EXPECT_FALSE(CommOpen(comm));
  }
  const std::vector<std::string> events = file.Events();
  ASSERT_EQ(events.size(), 4U);
  EXPECT_EQ(events[0], "open COM2: failed, ENOTTY (Inappropriate ioctl for device): " + com2.string() +
                           ": not a serial device: " + com2.string() + " is a regular file");
  EXPECT_EQ(events[1], "open COM7: failed, ENOENT (No such file or directory): COM number names no device");
  EXPECT_EQ(
      events[2],
      "open COM1: failed, EAGAIN (Resource temporarily unavailable): " + (line.Dir() / "com1").string() +
          ": in use: held by ModemManager (pid " + std::to_string(holderPid) +
          "); stop it (sudo systemctl stop ModemManager) or have it leave serial adapters alone; "
          "adapter a pseudo-terminal (a program plays the other end)");
}

struct TTracedUpgrade {
  const char* Name;
  const char* Model;
  const char* Version;
  const char* VersionAfter;
  std::vector<const char*> Settings;  // line settings the run must have used
};

[[maybe_unused]] void PrintTo(const TTracedUpgrade& run, std::ostream* out) {
  *out << run.Name;
}

const TTracedUpgrade TracedUpgrades[] = {
    {"BootLoaderPath",
     "UZER2",
     "2.05",
     "2.11",
     {"settings 9600 8E1, parity check", "settings 19200 8N1, parity check",
      "settings 38400 8E1, parity check"}},
    {"ServicePath",
     "UZE72",
     "1.05",
     "1.10",
     {"settings 9600 8E1, parity check", "settings 38400 8E1, parity check"}},
};

class TracedUpgrade : public ::testing::TestWithParam<TTracedUpgrade> {};

TEST_P(TracedUpgrade, TheTracedBytesAreTheBytesThePanelSawInOrder) {
  const TTracedUpgrade& run = GetParam();
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity(run.Model, run.Version);
  config.Auto = true;
  TUpgradeRig rig(config);
  const TFastSleeps fastSleeps;
  TTraceFile file;
  {
    std::unique_ptr<TTracePlatform> trace = MakeTrace(SystemSerialPlatform(), file);
    SetDefaultSerialPlatform(trace.get());
    rig.Run();
    SetDefaultSerialPlatform(nullptr);
  }
  ASSERT_EQ(rig.Panel.Version(), run.VersionAfter) << "the upgrade did not complete";

  const std::vector<std::string> events = file.Events();
  const std::vector<uint8_t> written = TracedBytes(events, '>');
  // The panel logs what it took a moment after the tool's last write.
  std::vector<panelsim::TLogEntry> log;
  for (int i = 0; i < 100; ++i) {
    log = rig.Panel.Log();
    if (LoggedBytes(log, panelsim::EDirection::ToPanel).size() >= written.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(written.size(), 1000U);
  EXPECT_TRUE(written == LoggedBytes(log, panelsim::EDirection::ToPanel)) << "the bytes the tool wrote";
  const std::vector<uint8_t> read = TracedBytes(events, '<');
  EXPECT_GT(read.size(), 400U);
  EXPECT_TRUE(read == LoggedBytes(log, panelsim::EDirection::FromPanel)) << "the bytes the tool read";

  EXPECT_GE(CountStartingWith(events, "open COM1: " + (rig.PortDir() / "com1").string()), 2U);
  EXPECT_EQ(CountStartingWith(events, "open "), CountStartingWith(events, "close handle "));
  EXPECT_EQ(CountStartingWith(events, "open COM1: failed"), 0U);
  for (const char* settings : run.Settings) EXPECT_GE(CountStartingWith(events, settings), 1U) << settings;
  // From each open of the port to its close the run's thread keeps the reply windows: the trace says
  // at every open what it got (raised, or kept where the account may not raise it).
  const std::size_t raised = CountStartingWith(events, "thread priority raised for the reply windows: ");
  const std::size_t kept = CountStartingWith(events, "thread priority kept at nice ");
  EXPECT_EQ(raised + kept, CountStartingWith(events, "open COM1: " + (rig.PortDir() / "com1").string()));
  EXPECT_EQ(CountStartingWith(events, "thread priority given back: "), raised);
  EXPECT_EQ(events.back(), "end of the trace");
}

INSTANTIATE_TEST_SUITE_P(Paths, TracedUpgrade, ::testing::ValuesIn(TracedUpgrades),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
