#pragma once
// A whole upgrade by the windowed program, driven as a technician drives it, on the bench's X
// display (built with X11 only; scripts/bench.sh runs the bench under Xvfb):
//
// - `uze-upgrade` is started as a process (QT_QPA_PLATFORM=xcb). The bench watches the root
//   window's children being mapped and waits until the program's main window is on the screen,
//   painted, and has the input focus; the port field holds COM1, the program's default.
// - Enter is pressed with xdotool (`xdotool key Return`, a key event through the XTEST extension,
//   which goes to the window with the focus, as a key press does). The bench asks for the key
//   presses of that window too, so it gets the same event as the program at the same moment: the
//   clock starts then.
// - Every window the program maps on the way (the jumper instructions, "Warning!", "Remove program
//   jumper (PRG)...") is answered with Enter once it has the focus (Qt gives a new modal window the
//   focus itself; without a window manager the bench cannot activate one, but sets the focus with
//   `xdotool windowfocus` when Qt has not within a second). The time from the window's mapping to
//   its key press is the technician's and is shown apart.
// - The clock stops when the completion report ("Firmware upgrade completed") is mapped. A window
//   whose title starts with "Error" ends the run as a failure. The program is then ended.
//
// The processor time is the program's (all its threads, from the scheduler's count in /proc)
// between the start and the completion report; its main thread's (which runs the upgrade and
// paints) is shown apart.

#include <chrono>
#include <string>

#include "WholeUpgrade.h"

// Whether the windowed program's upgrades can be driven here: an X display and xdotool; else why not.
bool CanDriveWindows(std::string& why);

TToolRun RunWindowUpgrade(const std::string& program, const TRunPlace& place, std::chrono::seconds timeout);
