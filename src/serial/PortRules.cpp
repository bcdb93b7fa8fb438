#include "serial/PortRules.h"

#include <algorithm>

void JudgeReceivedBatch(std::vector<uint8_t>& batch, uint32_t errors, bool dropZeros) {
  constexpr uint32_t DamagedByte = CommErrorRxParity | CommErrorFrame | CommErrorBreak;
  if (!dropZeros || (errors & DamagedByte) == 0) return;
  batch.erase(std::remove(batch.begin(), batch.end(), uint8_t{0x00}), batch.end());
}

TDrainEnd DrainOutput(TOutputQueue& output, const TDrainLimits& limits, double charSeconds, TClock& clock) {
  const TStamp start = clock.Now();
  TStamp lastMove = start;
  std::optional<std::size_t> last;
  bool systemDrained = false;
  for (;;) {
    const std::optional<std::size_t> queued = output.Queued();
    const TStamp now = clock.Now();
    if (!queued || *queued == 0) {
      if (systemDrained) return TDrainEnd::Drained;
      if (!output.SystemDrain()) return TDrainEnd::Failed;
      if (!queued) return TDrainEnd::Drained;
      systemDrained = true;
      continue;
    }
    if (last && *queued < *last) lastMove = now;
    last = queued;
    if (limits.Stop && now - start >= limits.WireSeconds + DrainStopGraceSeconds && limits.Stop()) {
      output.Discard();
      return TDrainEnd::Stopped;
    }
    const double still = now - lastMove;
    if (still >= limits.StallSeconds) {
      output.Discard();
      return TDrainEnd::Stalled;
    }
    const double look =
        std::clamp(static_cast<double>(*queued) * charSeconds, DrainShortestLook, DrainLongestLook);
    WaitSeconds(clock, now, std::min(look, limits.StallSeconds - still));
  }
}
