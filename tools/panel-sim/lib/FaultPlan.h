#pragma once
// The faults a test has planned for the simulated panel, and what they make of one answer. Every
// exchange the panel takes is described by one key; every fault whose match fits the key applies,
// in the order the faults were added. Not thread safe: TPanelSim guards it with its lock.

#include <cstdint>
#include <optional>
#include <vector>

#include "PanelLog.h"
#include "PanelTypes.h"

namespace panelsim {

// One exchange as the faults see it; fields that do not apply to its kind stay unset.
struct TExchangeKey {
  EExchange Kind = EExchange::None;
  std::optional<std::uint16_t> Address{};  // ServiceRead, ServiceWrite
  std::optional<std::uint8_t> Code{};      // Command
  std::optional<std::uint8_t> Argument{};  // Command
  std::optional<std::uint32_t> Index{};    // LinkProbe, KernelByte, FlashBlock, FlashFrame
};

// What the faults make of one answer.
struct TAnswerPlan {
  TBytes Bytes;
  double ExtraSeconds = 0.0;
  bool Die = false;        // the panel stops answering (state Dead)
  bool PullNow = false;    // the cable is pulled instead of answering
  bool PullAfter = false;  // the cable is pulled once the line leaves this speed
};

class TFaultPlan {
 public:
  explicit TFaultPlan(TPanelLog& log) : m_log(log) {}

  void Add(const TFault& fault) { m_faults.push_back({fault, 0, 0}); }
  void AddCorruption(const TCorruption& corruption) { m_corruptions.push_back(corruption); }
  // Removes the faults and the corrupted regions.
  void Clear() {
    m_faults.clear();
    m_corruptions.clear();
  }
  std::uint64_t Applied() const { return m_applied; }

  // The answer to an exchange as the matching faults change it; each fault applied is logged.
  TAnswerPlan Plan(const TExchangeKey& key, TBytes answer, TClock::time_point now);
  // The byte that a service write of `written` stores at `address`: changed by every corrupted
  // region that holds the address.
  std::uint8_t Stored(std::uint16_t address, std::uint8_t written) const;

 private:
  struct TSlot {
    TFault Fault;
    std::uint32_t Seen = 0;
    std::uint32_t Applied = 0;
  };

  TPanelLog& m_log;
  std::vector<TSlot> m_faults;
  std::vector<TCorruption> m_corruptions;
  std::uint64_t m_applied = 0;
};

}  // namespace panelsim
