#include "TestClocks.h"

void TManualClock::SleepUntil(TStamp deadline) {
  TStamp now = m_now.load();
  while (now < deadline && !m_now.compare_exchange_weak(now, deadline)) {
  }
}

TPanelClock::TPanelClock(EPauses pauses, std::function<bool()> holdWhile,
                         std::function<void()> beforeEachPause)
    : m_pauses(pauses),
      m_holdWhile(std::move(holdWhile)),
      m_beforeEachPause(std::move(beforeEachPause)),
      m_lastSteady(SteadyClock().Now()) {}

TStamp TPanelClock::Now() {
  std::lock_guard lock(m_mutex);
  const TStamp steady = SteadyClock().Now();
  const double since = steady - m_lastSteady;
  m_lastSteady = steady;
  const bool behind = m_holdWhile && m_holdWhile();
  if (!behind) {
    m_holding = 0;
    m_gaveWay = false;
  } else if (!m_gaveWay) {
    m_held += since;
    m_holding += since;
    m_gaveWay = m_holding >= MaxHold;  // until the panel has caught up once
  }
  return steady + m_skipped - m_held;
}

void TPanelClock::SleepUntil(TStamp deadline) {
  if (m_beforeEachPause) m_beforeEachPause();
  if (m_pauses == EPauses::Skip) {
    const double left = deadline - Now();
    std::lock_guard lock(m_mutex);
    if (left > 0) m_skipped += left;
    return;
  }
  // Real pauses: sleep on the steady clock for what is left, until this clock reads the deadline
  // (a hold meanwhile makes the pause longer).
  for (double left = deadline - Now(); left > 0; left = deadline - Now())
    SteadyClock().SleepUntil(SteadyClock().Now() + left);
}

double TPanelClock::Skipped() const {
  std::lock_guard lock(m_mutex);
  return m_skipped;
}

double TPanelClock::Held() const {
  std::lock_guard lock(m_mutex);
  return m_held;
}
