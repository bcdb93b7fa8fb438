#pragma once
// What the bench reads from an X display (built with X11 only): which process owns a top-level
// window, its title, whether it has the input focus, and whether its part of the screen shows
// anything yet. The bench watches the root window's children being mapped (SubstructureNotify),
// so it sees each window of the program appear without asking again and again.

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <string>

// Ignores X errors: a window may vanish between its event and the bench's query.
int IgnoreXErrors(Display* display, XErrorEvent* error);

// The process that owns a window, from _NET_WM_PID; 0 when it does not say.
pid_t WindowPid(Display* display, Window window);

// The window's title (_NET_WM_NAME, else WM_NAME); empty when it has none.
std::string WindowTitle(Display* display, Window window);

// True when the part of the screen that the window covers holds more than one colour.
bool ShowsContent(Display* display, Window window);

// Blocks until the display has events or `fd` (when not -1) is readable, at most until `deadline`;
// false at the deadline. Events already read are returned at once.
bool AwaitDisplay(Display* display, int fd, std::chrono::steady_clock::time_point deadline);
