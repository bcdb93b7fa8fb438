#pragma once
// The simulated panel's log: every request taken, answer sent and event, stamped with the panel's
// state and the line speed of the moment, bounded in length, and handed in batches to an observer.
// Not thread safe: TPanelSim guards it with its lock.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "PanelTypes.h"

namespace panelsim {

class TPanelLog {
 public:
  explicit TPanelLog(std::size_t limit) : m_limit(limit) {}

  // What the entries from now on are stamped with.
  void SetState(EState state) { m_state = state; }
  void SetBaud(int baud) { m_baud = baud; }
  EState State() const { return m_state; }
  int Baud() const { return m_baud; }

  // Adds an entry; its State is the panel's state now.
  void Add(TLogEntry entry);
  // An event at the line speed of the moment.
  void Note(TClock::time_point now, std::string text);
  // A byte the panel did not take; a run of them with the same reason makes one entry.
  void Ignore(const TIncoming& in, const char* why);

  std::vector<TLogEntry> Entries() const { return {m_log.begin(), m_log.end()}; }
  void Clear();

  void SetObserver(std::function<void(const TLogEntry&)> observer) { m_observer = std::move(observer); }
  // The entries added since the last call, and the observer to give them to.
  void TakeObserved(std::vector<TLogEntry>& batch, std::function<void(const TLogEntry&)>& observer);

 private:
  std::size_t m_limit;
  EState m_state = EState::Service;
  int m_baud = IdleBaud;
  std::deque<TLogEntry> m_log;
  bool m_lastIgnored = false;
  std::function<void(const TLogEntry&)> m_observer;
  std::vector<TLogEntry> m_toObserve;
};

}  // namespace panelsim
