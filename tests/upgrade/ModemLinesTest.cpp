// DTR and RTS through a whole upgrade of each path, against the simulated panel through the real
// POSIX back end: every opening of the port starts with both lines low, the lines change exactly
// as the procedures call for and at no other moment, DTR stays raised until the port is closed,
// and every close leaves both low. A pseudo-terminal has no modem lines, so the lines are followed
// through the recording platform, which records every call that touches the line with its time.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakePlatform.h"
#include "UpgradeRig.h"
#include "serial/Ports.h"

namespace {

// Generous for a loaded machine; lower bounds never add it.
constexpr double Slack = 0.25;

// One opening of the port: its events from Open to Close.
struct TSession {
  std::vector<TLineEvent> Events;
  uint32_t Baud = 0;
};

std::vector<TSession> Sessions(const std::vector<TLineEvent>& events) {
  std::vector<TSession> sessions;
  for (const TLineEvent& event : events) {
    if (event.Op == TFakeOp::Open && event.Succeeded) sessions.emplace_back();
    if (sessions.empty()) continue;
    if (event.Op == TFakeOp::SetState && event.Succeeded) sessions.back().Baud = event.Dcb.BaudRate;
    sessions.back().Events.push_back(event);
  }
  return sessions;
}

std::vector<int> Escapes(const TSession& session) {
  std::vector<int> functions;
  for (const TLineEvent& event : session.Events) {
    if (event.Op == TFakeOp::Escape) functions.push_back(event.Function);
  }
  return functions;
}

const TLineEvent* FindEscape(const TSession& session, int function) {
  for (const TLineEvent& event : session.Events) {
    if (event.Op == TFakeOp::Escape && event.Function == function) return &event;
  }
  return nullptr;
}

// Index of the first and last write of a session (-1 when there is none).
std::pair<int, int> WriteRange(const TSession& session) {
  int first = -1;
  int last = -1;
  for (int i = 0; i < static_cast<int>(session.Events.size()); ++i) {
    if (session.Events[i].Op != TFakeOp::Write) continue;
    if (first < 0) first = i;
    last = i;
  }
  return {first, last};
}

int IndexOf(const TSession& session, const TLineEvent* event) {
  return static_cast<int>(event - session.Events.data());
}

// What holds for every opening on either path.
void ExpectEveryOpeningClean(const std::vector<TSession>& sessions) {
  for (std::size_t s = 0; s < sessions.size(); ++s) {
    SCOPED_TRACE("opening " + std::to_string(s + 1) + " at " + std::to_string(sessions[s].Baud));
    const auto& events = sessions[s].Events;
    ASSERT_GE(events.size(), 3U);
    EXPECT_EQ(events[0].Op, TFakeOp::Open);
    EXPECT_FALSE(events[0].Dtr || events[0].Rts) << "a line up on opening";
    EXPECT_EQ(events[1].Op, TFakeOp::SetState);
    EXPECT_EQ(events[1].Dcb.Flags, 0x83U);
    EXPECT_FALSE(events[1].Dtr || events[1].Rts) << "a line up after the settings";
    EXPECT_EQ(events.back().Op, TFakeOp::Close);
    EXPECT_TRUE(events.back().Succeeded);
    EXPECT_FALSE(events.back().Dtr || events.back().Rts) << "a line left up at close";
    for (std::size_t i = 0; i < events.size(); ++i) {
      // Each request is drained before anything else happens on the line.
      if (events[i].Op == TFakeOp::Write) {
        ASSERT_LT(i + 1, events.size());
        EXPECT_EQ(events[i + 1].Op, TFakeOp::Drain) << "event " << i;
        EXPECT_TRUE(events[i + 1].Succeeded) << "event " << i;
      }
    }
  }
}

TEST(ModemLines, BootLoaderPathRaisesAndDropsThemExactlyAsItsProceduresSay) {
  TRecordingPlatform recorder(SystemSerialPlatform());
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity("UZER2", "2.05");
  config.Auto = true;
  TUpgradeRig rig(config);
  ResetPanelComm(&recorder);
  TFastSleeps fastSleeps;

  rig.Run();
  ASSERT_EQ(rig.Ui.Notices.back().Caption, "Firmware upgrade completed");

  const auto sessions = Sessions(recorder.Events());
  ASSERT_EQ(sessions.size(), 4U);
  EXPECT_EQ(sessions[0].Baud, 9600U);
  EXPECT_EQ(sessions[1].Baud, 19200U);
  EXPECT_EQ(sessions[2].Baud, 38400U);
  EXPECT_EQ(sessions[3].Baud, 9600U);
  ExpectEveryOpeningClean(sessions);
  EXPECT_EQ(Escapes(sessions[0]), std::vector<int>{});
  EXPECT_EQ(Escapes(sessions[1]), (std::vector<int>{SETRTS, SETDTR, CLRRTS}));
  EXPECT_EQ(Escapes(sessions[2]), (std::vector<int>{SETDTR, SETRTS, CLRDTR, CLRRTS}));
  EXPECT_EQ(Escapes(sessions[3]), std::vector<int>{});

  {
    SCOPED_TRACE("link port: RTS with DTR for 0.1 s before the first probe, DTR then held until close");
    const TSession& link = sessions[1];
    const TLineEvent* rtsUp = FindEscape(link, SETRTS);
    const TLineEvent* rtsDown = FindEscape(link, CLRRTS);
    ASSERT_TRUE(rtsUp != nullptr && rtsDown != nullptr);
    EXPECT_GT(rtsDown->Time - rtsUp->Time, 0.1);
    EXPECT_LT(rtsDown->Time - rtsUp->Time, 0.1 + Slack);
    const auto [firstWrite, lastWrite] = WriteRange(link);
    EXPECT_LT(IndexOf(link, rtsDown), firstWrite) << "the sequence comes before the first probe";
    for (std::size_t i = static_cast<std::size_t>(IndexOf(link, rtsDown)); i + 1 < link.Events.size(); ++i) {
      EXPECT_TRUE(link.Events[i].Dtr) << "DTR dropped before close, event " << i;
      EXPECT_FALSE(link.Events[i].Rts) << "RTS up again, event " << i;
    }
  }
  {
    SCOPED_TRACE("fast port: DTR up before the first block until the release after the last");
    const TSession& fast = sessions[2];
    const auto [firstWrite, lastWrite] = WriteRange(fast);
    const TLineEvent* dtrUp = FindEscape(fast, SETDTR);
    const TLineEvent* rtsUp = FindEscape(fast, SETRTS);
    const TLineEvent* dtrDown = FindEscape(fast, CLRDTR);
    const TLineEvent* rtsDown = FindEscape(fast, CLRRTS);
    ASSERT_TRUE(dtrUp != nullptr && rtsUp != nullptr && dtrDown != nullptr && rtsDown != nullptr);
    EXPECT_LT(IndexOf(fast, dtrUp), firstWrite);
    EXPECT_GT(IndexOf(fast, rtsUp), lastWrite);
    for (int i = firstWrite; i <= lastWrite; ++i) {
      EXPECT_TRUE(fast.Events[i].Dtr && !fast.Events[i].Rts) << "event " << i;
    }
    // RTS up and DTR down together, RTS down 0.1 s later, then the port closes.
    EXPECT_LT(dtrDown->Time - rtsUp->Time, Slack);
    EXPECT_GT(rtsDown->Time - rtsUp->Time, 0.1);
    EXPECT_LT(rtsDown->Time - rtsUp->Time, 0.1 + Slack);
    EXPECT_EQ(IndexOf(fast, rtsDown) + 1, static_cast<int>(fast.Events.size()) - 1) << "closed right after";
  }
}

TEST(ModemLines, ServicePathNeverRaisesThem) {
  TRecordingPlatform recorder(SystemSerialPlatform());
  panelsim::TConfig config;
  config.Identity = panelsim::MakeIdentity("UZE72", "1.05");
  config.Auto = true;
  config.RestartSeconds = 0.2;
  TUpgradeRig rig(config);
  ResetPanelComm(&recorder);
  TFastSleeps fastSleeps;

  rig.Run();
  ASSERT_EQ(rig.Ui.Notices.back().Caption, "Firmware upgrade completed");

  const auto sessions = Sessions(recorder.Events());
  ASSERT_EQ(sessions.size(), 3U);
  EXPECT_EQ(sessions[0].Baud, 9600U);
  EXPECT_EQ(sessions[1].Baud, 38400U);
  EXPECT_EQ(sessions[2].Baud, 9600U);
  ExpectEveryOpeningClean(sessions);
  for (const TSession& session : sessions) {
    EXPECT_EQ(Escapes(session), std::vector<int>{});
    for (const TLineEvent& event : session.Events) EXPECT_FALSE(event.Dtr || event.Rts);
  }
}

}  // namespace
