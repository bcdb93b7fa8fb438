#pragma once
// The windowed program's attempts, stopped by a signal. SIGTERM, SIGHUP and SIGINT only set a flag
// (app/Interrupt.h, EHangUp::Interrupts); the run in progress ends at the terminal program's safe
// points: before every serial operation, at the event pump and in the thread sleeps, while the
// windows close an open modal dialog (RunWindows in ui/Program.h). The port is then closed and
// the attempt recorded as interrupted. Standard library and POSIX; the windows' side is in src/ui.

#include <cstdint>

#include "upgrade/UpgradeUi.h"

// What the start arrow runs: the upgrade (traced when traced) through the safe points above,
// recorded in the user's state file, and the recovery offer after it (app/WindowAttempt.h), whose
// recovery runs the same way. Nothing starts once a stop has been asked for.
void RunInterruptibleAttempt(TUpgradeUi& ui, bool traced);

// The procedures' thread sleep during such a run: a wait in the kernel on the interruption's
// descriptor, which ends it at once, and a safe point (throws TRunAbandoned when interrupted).
void StopAwareSleep(uint32_t milliseconds);
