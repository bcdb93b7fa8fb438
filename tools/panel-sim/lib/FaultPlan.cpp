// What the planned faults make of the simulated panel's answers (see FaultPlan.h).

#include "FaultPlan.h"

#include <string>
#include <utility>

namespace panelsim {

namespace {

const char* FaultName(EFault kind) {
  switch (kind) {
    case EFault::NoAnswer:
      return "no answer";
    case EFault::WrongValue:
      return "wrong value";
    case EFault::Truncated:
      return "truncated answer";
    case EFault::Late:
      return "late answer";
    case EFault::ExtraByte:
      return "extra byte";
    case EFault::GarbageBefore:
      return "garbage before the answer";
    case EFault::NeverComeBack:
      return "never comes back";
    case EFault::PullCable:
      return "cable pulled";
    case EFault::PullCableAfterAnswer:
      return "cable pulled after the answer";
  }
  return "?";
}

}  // namespace

TAnswerPlan TFaultPlan::Plan(const TExchangeKey& key, TBytes answer, TClock::time_point now) {
  const EExchange kind = key.Kind;
  TAnswerPlan plan;
  plan.Bytes = std::move(answer);
  for (auto& slot : m_faults) {
    const TMatch& m = slot.Fault.Match;
    if (m.Kind != kind) continue;
    if (m.Address && m.Address != key.Address) continue;
    if (m.Code && m.Code != key.Code) continue;
    if (m.Argument && m.Argument != key.Argument) continue;
    if (m.Index && m.Index != key.Index) continue;
    ++slot.Seen;
    if (slot.Seen <= m.Skip) continue;
    if (m.Count != 0 && slot.Applied >= m.Count) continue;
    ++slot.Applied;
    ++m_applied;
    const TFault& fault = slot.Fault;
    auto& bytes = plan.Bytes;
    switch (fault.Kind) {
      case EFault::NoAnswer:
        bytes.clear();
        if (kind == EExchange::Restart) plan.Die = true;
        break;
      case EFault::WrongValue:
        if (!bytes.empty()) bytes.back() = fault.Value.value_or(static_cast<std::uint8_t>(bytes.back() + 1));
        break;
      case EFault::Truncated:
        if (!bytes.empty()) bytes.pop_back();
        break;
      case EFault::Late:
        plan.ExtraSeconds += fault.Seconds;
        break;
      case EFault::ExtraByte:
        bytes.push_back(
            fault.Value.value_or(static_cast<std::uint8_t>(bytes.empty() ? 0xFF : ~bytes.back())));
        break;
      case EFault::GarbageBefore:
        bytes.insert(bytes.begin(),
                     fault.Value.value_or(static_cast<std::uint8_t>(bytes.empty() ? 0xFF : ~bytes.front())));
        break;
      case EFault::NeverComeBack:
        bytes.clear();
        plan.Die = true;
        break;
      case EFault::PullCable:
        plan.PullNow = true;
        break;
      case EFault::PullCableAfterAnswer:
        plan.PullAfter = true;
        break;
    }
    m_log.Note(now, std::string("fault: ") + FaultName(fault.Kind) + " on " + ExchangeName(kind));
  }
  return plan;
}

std::uint8_t TFaultPlan::Stored(std::uint16_t address, std::uint8_t written) const {
  for (const auto& c : m_corruptions)
    if (address >= c.First && address <= c.Last) written = static_cast<std::uint8_t>(written ^ c.Mask);
  return written;
}

}  // namespace panelsim
