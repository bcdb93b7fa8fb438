/*
 * Turns the interruption flag into an exception at chosen points of a run. ThrowIfInterrupted
 * raises TRunAbandoned, the platform decorator calls it ahead of the serial operations it
 * forwards, and RunInterruptibleAttempt puts that decorator, a checking message pump and the given
 * sleep in place for one attempt, then takes them out again.
 */
#include "app/Interrupt.h"

#include "app/WindowRecord.h"
#include "hooks/AppHooks.h"
#include "records/UpgradeRecord.h"
#include "serial/Clock.h"
#include "serial/Ports.h"
#include "serial/SComm.h"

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
  // Nothing is thrown here: the drain is told to stop instead, so a frame already written keeps
  // its time on the wire. The caller's own stop still counts, and an empty one is skipped.
  interruptible.Stop = [stop = limits.Stop] { return Interrupted() || (stop && stop()); };
  return Inner().Drain(handle, interruptible);
}

TUpgradeRecord RunInterruptibleAttempt(TUpgradeUi& ui, const std::function<void(TUpgradeUi&)>& run,
                                       void (*sleep)(uint32_t),
                                       const std::optional<TRecoveryRequest>& recovery) {
  if (Interrupted()) return {};
  // The flag is looked at above the trace (when one runs) and below the record's tap.
  TInterruptiblePlatform platform(CommPlatform(PanelComm));
  // The member initializers save the old platform and pump, so this object must exist before the
  // lines below replace them. Declared after platform, it is destroyed first, so PanelComm does
  // not keep a pointer to a dead decorator, even when an exception leaves.
  struct TInPlace {
    TSerialPlatform* const OldPlatform = PanelComm.Platform;
    const TMessagePump OldPump = CurrentMessagePump();
    ~TInPlace() {
      PanelComm.Platform = OldPlatform;
      SetMessagePump(OldPump);
      SetSleepHook(nullptr);
    }
  } inPlace;
  PanelComm.Platform = &platform;
  // The former pump runs first, so a stop that arrives while it handles events is seen straight
  // afterwards.
  SetMessagePump([pump = inPlace.OldPump] {
    if (pump) pump();
    ThrowIfInterrupted();
  });
  SetSleepHook(sleep);
  return RunWindowRecordedAttempt(ui, run, recovery);
}
