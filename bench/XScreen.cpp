#include "XScreen.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>

int IgnoreXErrors(Display*, XErrorEvent*) {
  return 0;
}

namespace {

// A property of 8-bit items as text; empty when the window lacks it.
std::string TextProperty(Display* display, Window window, Atom property, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType, &format, &items,
                         &after, &data) == Success &&
      data != nullptr) {
    if (format == 8) text.assign(reinterpret_cast<const char*>(data), items);
    XFree(data);
  }
  return text;
}

}  // namespace

pid_t WindowPid(Display* display, Window window) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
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

std::string WindowTitle(Display* display, Window window) {
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  std::string title = TextProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8);
  if (title.empty()) title = TextProperty(display, window, XA_WM_NAME, AnyPropertyType);
  return title;
}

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

bool AwaitDisplay(Display* display, int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (XPending(display) > 0) return true;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entries[2] = {{ConnectionNumber(display), POLLIN, 0}, {fd, POLLIN, 0}};
    if (poll(entries, fd >= 0 ? 2 : 1, static_cast<int>(left.count())) > 0 && entries[1].revents != 0 &&
        fd >= 0)
      return true;
  }
}
