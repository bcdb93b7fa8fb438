// The simulated panel's log (see PanelLog.h).

#include "PanelLog.h"

#include <utility>

namespace panelsim {

void TPanelLog::Add(TLogEntry entry) {
  entry.State = m_state;
  m_lastIgnored = false;
  if (m_observer) m_toObserve.push_back(entry);
  m_log.push_back(std::move(entry));
  while (m_log.size() > m_limit) m_log.pop_front();
}

void TPanelLog::Note(TClock::time_point now, std::string text) {
  Add({now, m_baud, EDirection::Event, EExchange::None, m_state, {}, std::move(text)});
}

void TPanelLog::Ignore(const TIncoming& in, const char* why) {
  const std::string text = std::string("ignored: ") + why;
  if (m_lastIgnored && !m_log.empty() && m_log.back().Baud == in.Baud && m_log.back().Text == text &&
      m_log.back().State == m_state) {
    // One entry per run of ignored bytes.
    m_log.back().Bytes.push_back(in.Byte);
    m_log.back().Time = in.Arrival;
    if (!m_toObserve.empty()) {
      m_toObserve.back().Bytes.push_back(in.Byte);
      m_toObserve.back().Time = in.Arrival;
    } else if (m_observer) {
      m_toObserve.push_back(
          {in.Arrival, in.Baud, EDirection::ToPanel, EExchange::None, m_state, {in.Byte}, text});
    }
    return;
  }
  Add({in.Arrival, in.Baud, EDirection::ToPanel, EExchange::None, m_state, {in.Byte}, text});
  m_lastIgnored = true;
}

void TPanelLog::Clear() {
  m_log.clear();
  m_lastIgnored = false;
}

void TPanelLog::TakeObserved(std::vector<TLogEntry>& batch, std::function<void(const TLogEntry&)>& observer) {
  batch.swap(m_toObserve);
  observer = m_observer;
}

}  // namespace panelsim
