#include "WindowRun.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "Process.h"

#if UZE_BENCH_X11
#include "XScreen.h"
#endif

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::size_t TailLines = 12;

// The path of xdotool found in PATH; empty when there is none.
std::string Xdotool() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/xdotool";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

double Seconds(TClock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace

#if UZE_BENCH_X11

namespace {

constexpr char MainTitle[] = "Uze Unit Firmware Upgrade";
constexpr char TutorialTitle[] = "Tutorial";
constexpr char CompletionCaption[] = "Firmware upgrade completed";
constexpr auto XdotoolTimeout = std::chrono::seconds(5);
constexpr auto FocusWait = std::chrono::milliseconds(1000);
constexpr auto MainWindowTimeout = std::chrono::seconds(20);
constexpr int ScreenPollMilliseconds = 1;

// The program's windows as the bench sees them on one display connection.
class TScreen {
 public:
  TScreen(Display* display, const TChild& program) : m_display(display), m_program(program) {}

  // The next top-level window of the program that is mapped, with its title; 0 at the deadline or
  // when the program has ended.
  Window NextMapped(TClock::time_point deadline, std::string& title, TClock::time_point& when) {
    const Window root = DefaultRootWindow(m_display);
    for (;;) {
      while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type != MapNotify || event.xmap.event != root || event.xmap.override_redirect) continue;
        when = TClock::now();
        if (WindowPid(m_display, event.xmap.window) != m_program.Pid()) continue;
        title = WindowTitle(m_display, event.xmap.window);
        return event.xmap.window;
      }
      if (!AwaitDisplay(m_display, m_program.EndFd(), deadline) || ProgramEnded()) return 0;
    }
  }

  // Waits until the window has the input focus, at most until the deadline.
  bool AwaitFocus(Window window, TClock::time_point deadline) {
    // Focus changes on the window wake the wait below; the key presses it gets are seen by the
    // bench too (PressEnter). Events of other kinds stay queued.
    XSelectInput(m_display, window, FocusChangeMask | KeyPressMask);
    for (;;) {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(m_display, &focus, &revert);
      if (focus == window) return true;
      if (!AwaitReadable(deadline) || ProgramEnded()) return false;
    }
  }

  // Waits until the window shows its contents, reading the screen every millisecond.
  bool AwaitPainted(Window window, TClock::time_point deadline) {
    while (!ShowsContent(m_display, window)) {
      if (TClock::now() >= deadline || ProgramEnded()) return false;
      AwaitReadable(std::min(deadline, TClock::now() + std::chrono::milliseconds(ScreenPollMilliseconds)));
    }
    return true;
  }

  // Presses Enter on the window, which has the focus, with xdotool; returns when xdotool has ended,
  // with the moment the key press reached the window: when the bench got the same event the
  // program gets (or, if it saw none, when xdotool had ended).
  bool PressEnter(const std::string& xdotool, Window window, TClock::time_point& pressed, bool& seen) {
    TChild press;
    std::string why;
    if (!press.Start({xdotool, {"key", "--delay", "0", "Return"}, ChildEnvironment({}), "/dev/null"}, why))
      return false;
    const auto deadline = TClock::now() + XdotoolTimeout;
    seen = false;
    for (;;) {
      XEvent event;
      while (!seen && XCheckTypedWindowEvent(m_display, window, KeyPress, &event)) {
        pressed = TClock::now();
        seen = true;
      }
      if (press.Wait(std::chrono::milliseconds(0))) break;
      if (TClock::now() >= deadline) {
        press.Stop();
        return false;
      }
      XFlush(m_display);
      pollfd entries[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {press.EndFd(), POLLIN, 0}};
      poll(entries, 2,
           static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count()));
      if (entries[0].revents != 0) XEventsQueued(m_display, QueuedAfterReading);
    }
    if (!seen) pressed = TClock::now();
    return press.ExitedWith(0);
  }

  bool ProgramEnded() const {
    pollfd entry{m_program.EndFd(), POLLIN, 0};
    return poll(&entry, 1, 0) > 0;
  }

 private:
  // Blocks until the connection has new data or the program ends, at most until the deadline.
  bool AwaitReadable(TClock::time_point deadline) {
    XFlush(m_display);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
    if (left.count() <= 0) return false;
    pollfd entries[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_program.EndFd(), POLLIN, 0}};
    poll(entries, 2, static_cast<int>(left.count()));
    return true;
  }

  Display* m_display;
  const TChild& m_program;
};

// Waits up to `wait` for the window to get the focus from the program; then gives it the focus
// (without a window manager a window cannot be activated, but the focus can be set).
bool EnsureFocus(TScreen& screen, const std::string& xdotool, Window window, std::chrono::milliseconds wait) {
  if (screen.AwaitFocus(window, TClock::now() + wait)) return true;
  RunToEnd(xdotool, {"windowfocus", "--sync", std::to_string(window)}, XdotoolTimeout);
  return screen.AwaitFocus(window, TClock::now() + FocusWait);
}

}  // namespace

bool CanDriveWindows(std::string& why) {
  if (std::getenv("DISPLAY") == nullptr) {
    why = "no X display";
    return false;
  }
  if (Xdotool().empty()) {
    why = "xdotool not found";
    return false;
  }
  return true;
}

TToolRun RunWindowUpgrade(const std::string& program, const TRunPlace& place, std::chrono::seconds timeout) {
  TToolRun run;
  const std::string xdotool = Xdotool();
  if (!CanDriveWindows(run.Outcome)) return run;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    run.Outcome = "cannot open the X display";
    return run;
  }
  XSetErrorHandler(IgnoreXErrors);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const std::filesystem::path output = place.Scratch / "windows.out";
  const TSpawn spawn{program,
                     {},
                     // A configuration folder of its own: no user's "Verify after upgrade".
                     ChildEnvironment({"QT_QPA_PLATFORM=xcb", "UZE_PORT_DIR=" + place.Ports.string(),
                                       "XDG_STATE_HOME=" + place.State.string(),
                                       "XDG_CONFIG_HOME=" + (place.Scratch / "config").string()}),
                     output};
  TChild child;
  if (!child.Start(spawn, run.Outcome)) {
    XCloseDisplay(display);
    return run;
  }
  TScreen screen(display, child);

  // The main window, painted and with the focus: the technician sees it and presses Enter.
  const auto launched = TClock::now();
  Window main = 0;
  std::string title;
  TClock::time_point mapped;
  while (main == 0) {
    const Window window = screen.NextMapped(launched + MainWindowTimeout, title, mapped);
    if (window == 0) break;
    if (title == MainTitle) main = window;
  }
  // Qt leaves the main window without the focus when there is no window manager (the keys go to
  // the window under the pointer): the technician's click is the bench setting the focus.
  if (main == 0 || !screen.AwaitPainted(main, launched + MainWindowTimeout) ||
      !EnsureFocus(screen, xdotool, main, std::chrono::milliseconds(0))) {
    run.Outcome = "the main window did not come up with the focus";
  } else {
    TClock::time_point start;
    bool seen = false;
    if (!screen.PressEnter(xdotool, main, start, seen)) run.Outcome = "xdotool failed";
    run.KeysSeen += seen ? 1 : 0;
    const double cpuBefore = ProcessCpuSeconds(child.Pid());
    const double mainBefore = MainThreadCpuSeconds(child.Pid());
    const long preemptedBefore = MainThreadPreemptions(child.Pid());
    std::string notices;
    while (run.Outcome.empty()) {
      const Window window = screen.NextMapped(start + timeout, title, mapped);
      if (window == 0) {
        run.Outcome = screen.ProgramEnded() ? "the program ended" : "no completion report in time";
        break;
      }
      if (title == MainTitle || title == TutorialTitle) continue;
      if (title == CompletionCaption || title.starts_with("Error")) {
        run.WallSeconds = Seconds(mapped - start);
        run.CpuSeconds = ProcessCpuSeconds(child.Pid()) - cpuBefore;
        run.MainThreadCpuSeconds = MainThreadCpuSeconds(child.Pid()) - mainBefore;
        run.Preempted = MainThreadPreemptions(child.Pid()) - preemptedBefore;
        run.ReportSeen = title == CompletionCaption;
        run.Outcome = title + (notices.empty() ? "" : " (after" + notices + ")");
        break;
      }
      // A window that waits for the technician: Enter once it has the focus.
      notices += " \"" + title + "\"";
      if (!EnsureFocus(screen, xdotool, window, FocusWait)) {
        run.Outcome = "the window \"" + title + "\" did not get the focus";
        break;
      }
      TClock::time_point answered;
      if (!screen.PressEnter(xdotool, window, answered, seen)) run.Outcome = "xdotool failed";
      run.KeysSeen += seen ? 1 : 0;
      ++run.Dialogs;
      run.TechnicianSeconds += Seconds(answered - mapped);
    }
  }
  run.WholeCpuSeconds = ProcessCpuSeconds(child.Pid());
  child.Stop();
  XCloseDisplay(display);
  run.OutputTail = FileTail(output, TailLines);
  return run;
}

#else

bool CanDriveWindows(std::string& why) {
  why = Xdotool().empty() ? "built without X11, and xdotool not found" : "built without X11";
  return false;
}

TToolRun RunWindowUpgrade(const std::string&, const TRunPlace&, std::chrono::seconds) {
  TToolRun run;
  CanDriveWindows(run.Outcome);
  return run;
}

#endif
