/*
 * Times a program's launches one after another over a single X connection. MeasureStartup opens
 * the display and asks for the root window's map events; MeasureOneLaunch then starts the program,
 * takes its window from those events and polls the screen until content shows. Both times count
 * from just before the spawn. The first launch that fails ends the series, and its reason marks
 * the whole result as not measured.
 */
#include "StartupProbe.h"

#include <unistd.h>

#if UZE_BENCH_X11

#include <chrono>

#include "Process.h"
#include "XScreen.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr auto LaunchTimeout = std::chrono::seconds(20);
constexpr int ScreenPollMilliseconds = 1;

double SecondsBetween(TClock::time_point from, TClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// One launch: the times to the window mapped and to its content on the screen, or why not.
bool MeasureOneLaunch(Display* display, const std::string& program, double& shown, double& painted,
                      std::string& why) {
  const Window root = DefaultRootWindow(display);
  // Flushes and drops events left from an earlier launch, so that an old MapNotify is not taken
  // for the new window.
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent stale;
    XNextEvent(display, &stale);
  }
  // The Qt platform forced to X: an inherited "offscreen" would show nothing.
  const TSpawn spawn{program, {}, ChildEnvironment({"QT_QPA_PLATFORM=xcb"}), "/dev/null"};
  TChild child;
  const auto start = TClock::now();
  if (!child.Start(spawn, why)) return false;
  const pid_t pid = child.Pid();
  Window window = 0;
  bool done = false;
  while (!done) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // Only the first ordinary top-level window counts; override-redirect ones, such as menus and
      // tooltips, are passed over.
      if (event.type != MapNotify || event.xmap.event != root || event.xmap.override_redirect || window != 0)
        continue;
      const pid_t owner = WindowPid(display, event.xmap.window);
      // An owner of 0 is accepted; only another process's pid rules the window out.
      if (owner != 0 && owner != pid) continue;
      window = event.xmap.window;
      shown = SecondsBetween(start, TClock::now());
    }
    if (window != 0 && ShowsContent(display, window)) {
      painted = SecondsBetween(start, TClock::now());
      done = true;
      break;
    }
    if (TClock::now() - start > LaunchTimeout) {
      why = "no window painted within 20 s";
      break;
    }
    // The screen is read every millisecond once the window is there; before, the bench waits for
    // its mapping or the program's end.
    const auto wake = window != 0 ? TClock::now() + std::chrono::milliseconds(ScreenPollMilliseconds)
                                  : start + LaunchTimeout;
    AwaitDisplay(display, child.EndFd(), wake);
    // A zero time-out only checks for the end, and reaps the child if it has come, so this return
    // needs no Stop.
    if (child.Wait(std::chrono::milliseconds(0))) {
      why = "the program ended before its window was painted";
      return false;
    }
  }
  // Reached after success and after the time-out alike; it waits for the program to end before the
  // next launch begins.
  child.Stop();
  return done;
}

}  // namespace

#endif

TStartupFigures MeasureStartup(const std::string& program, int launches) {
  TStartupFigures figures;
  if (access(program.c_str(), X_OK) != 0) {
    figures.Why = "program not built: " + program;
    return figures;
  }
#if UZE_BENCH_X11
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    figures.Why = "no X display";
    return figures;
  }
  // Xlib's default handler ends the process on an error, and a window can vanish while it is being
  // examined.
  XSetErrorHandler(IgnoreXErrors);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  for (int i = 0; i < launches; ++i) {
    double shown = 0.0;
    double painted = 0.0;
    if (!MeasureOneLaunch(display, program, shown, painted, figures.Why)) break;
    figures.ShownSeconds.push_back(shown);
    figures.PaintedSeconds.push_back(painted);
  }
  XCloseDisplay(display);
  // Figures from launches before a failure stay in the vectors, but Measured is then false.
  figures.Measured = !figures.PaintedSeconds.empty() && figures.Why.empty();
#else
  (void)launches;
  figures.Why = "built without X11";
#endif
  return figures;
}
