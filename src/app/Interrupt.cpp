#include "app/Interrupt.h"

#include "records/UpgradeRecord.h"

// The flag itself, the handlers and the sleeps are the platform's: InterruptPosix.cpp,
// InterruptWin32.cpp.

void ThrowIfInterrupted() {
  if (Interrupted()) throw TRunAbandoned{InterruptionNote()};
}

int32_t TInterruptiblePlatform::Open(const std::string& portName) {
  ThrowIfInterrupted();
  return Inner().Open(portName);
}
bool TInterruptiblePlatform::GetState(int32_t handle, TDcb& dcb) {
  ThrowIfInterrupted();
  return Inner().GetState(handle, dcb);
}
bool TInterruptiblePlatform::SetState(int32_t handle, const TDcb& dcb) {
  ThrowIfInterrupted();
  return Inner().SetState(handle, dcb);
}
bool TInterruptiblePlatform::InQueue(int32_t handle, int32_t& count) {
  ThrowIfInterrupted();
  return Inner().InQueue(handle, count);
}
bool TInterruptiblePlatform::Read(int32_t handle, uint8_t* buffer, std::size_t count) {
  ThrowIfInterrupted();
  return Inner().Read(handle, buffer, count);
}
bool TInterruptiblePlatform::Write(int32_t handle, const uint8_t* bytes, std::size_t count) {
  ThrowIfInterrupted();
  return Inner().Write(handle, bytes, count);
}
bool TInterruptiblePlatform::WaitForInput(int32_t handle, int32_t knownCount, double timeoutSeconds) {
  ThrowIfInterrupted();
  return Inner().WaitForInput(handle, knownCount, timeoutSeconds);
}
bool TInterruptiblePlatform::Escape(int32_t handle, int function) {
  ThrowIfInterrupted();
  return Inner().Escape(handle, function);
}
TDrainEnd TInterruptiblePlatform::Drain(int32_t handle, const TDrainLimits& limits) {
  TDrainLimits interruptible = limits;
  interruptible.Stop = [stop = limits.Stop] { return Interrupted() || (stop && stop()); };
  return Inner().Drain(handle, interruptible);
}
