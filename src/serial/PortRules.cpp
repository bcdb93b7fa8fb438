#include "serial/PortRules.h"

#include <algorithm>

void JudgeReceivedBatch(std::vector<uint8_t>& batch, uint32_t errors, bool dropZeros) {
  constexpr uint32_t DamagedByte = CommErrorRxParity | CommErrorFrame | CommErrorBreak;
  if (!dropZeros || (errors & DamagedByte) == 0) return;
  batch.erase(std::remove(batch.begin(), batch.end(), uint8_t{0x00}), batch.end());
}
