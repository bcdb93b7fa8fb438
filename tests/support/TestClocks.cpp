#include "TestClocks.h"

void TManualClock::SleepUntil(TStamp deadline) {
  TStamp now = m_now.load();
  while (now < deadline && !m_now.compare_exchange_weak(now, deadline)) {
  }
}

void TSkippedPauses::SleepUntil(TStamp deadline) {
  if (m_beforeEachPause) m_beforeEachPause();
  const double left = deadline - Now();
  if (left > 0) m_skipped.fetch_add(left);
}
