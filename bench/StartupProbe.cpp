#include "StartupProbe.h"

#include <unistd.h>

#if UZE_BENCH_X11

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

constexpr auto LaunchTimeout = std::chrono::seconds(20);
constexpr auto ExitTimeout = std::chrono::seconds(5);
constexpr int ScreenPollMilliseconds = 1;
constexpr int EventPollMilliseconds = 5;

double SecondsBetween(TClock::time_point from, TClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The program's environment: ours, with the Qt platform forced to X (an inherited "offscreen"
// would show nothing).
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "QT_QPA_PLATFORM=", 16) != 0) variables.emplace_back(*entry);
  }
  variables.emplace_back("QT_QPA_PLATFORM=xcb");
  return variables;
}

// Starts the program with its output to /dev/null; -1 when it cannot be started.
pid_t Launch(const std::string& program, std::vector<std::string>& environment) {
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string name = program;
  char* argv[] = {name.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Ends the program: SIGTERM, then SIGKILL if it lingers.
void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  const auto deadline = TClock::now() + ExitTimeout;
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (TClock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Exited(pid_t pid) {
  return waitpid(pid, nullptr, WNOHANG) == pid;
}

int IgnoreXErrors(Display*, XErrorEvent*) {
  return 0;  // a window may vanish between its event and our query
}

// The process that owns a window, from _NET_WM_PID; 0 when it does not say.
pid_t WindowPid(Display* display, Window window) {
  static const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) == Success &&
      data != nullptr) {
    if (format == 32 && items == 1) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

// True when the part of the screen that the window covers holds more than one colour.
bool ShowsContent(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
    return false;
  const Window root = DefaultRootWindow(display);
  const int screenWidth = DisplayWidth(display, DefaultScreen(display));
  const int screenHeight = DisplayHeight(display, DefaultScreen(display));
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
  const int left = std::max(0, x);
  const int top = std::max(0, y);
  const int right = std::min(screenWidth, x + attributes.width);
  const int bottom = std::min(screenHeight, y + attributes.height);
  if (right <= left || bottom <= top) return false;
  XImage* image = XGetImage(display, root, left, top, static_cast<unsigned>(right - left),
                            static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool varied = false;
  for (int row = 0; row < image->height && !varied; ++row) {
    for (int column = 0; column < image->width; ++column) {
      if (XGetPixel(image, column, row) != first) {
        varied = true;
        break;
      }
    }
  }
  XDestroyImage(image);
  return varied;
}

// One launch: the times to the window mapped and to its content on the screen, or why not.
bool MeasureOneLaunch(Display* display, const std::string& program, double& shown, double& painted,
                      std::string& why) {
  const Window root = DefaultRootWindow(display);
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent stale;
    XNextEvent(display, &stale);
  }
  std::vector<std::string> environment = ChildEnvironment();

  const auto start = TClock::now();
  const pid_t pid = Launch(program, environment);
  if (pid < 0) {
    why = "cannot start " + program;
    return false;
  }
  Window window = 0;
  bool done = false;
  while (!done) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify || event.xmap.event != root || event.xmap.override_redirect || window != 0)
        continue;
      const pid_t owner = WindowPid(display, event.xmap.window);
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
    if (Exited(pid)) {
      why = "the program ended before its window was painted";
      return false;
    }
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, window != 0 ? ScreenPollMilliseconds : EventPollMilliseconds);
  }
  Stop(pid);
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
  figures.Measured = !figures.PaintedSeconds.empty() && figures.Why.empty();
#else
  (void)launches;
  figures.Why = "built without X11";
#endif
  return figures;
}
