// The terminal program as the tests run it: the installed program's own main and libraries, with
// one seam bound at link time (--wrap): the procedures' thread sleeps are scaled by
// UZE_SLEEP_SCALE (0 to 1; unset, empty or out of range: real time), so that the 1 to 5 s pauses
// of a whole upgrade do not make every test wait. The installed program has no such seam.

#include <cmath>
#include <cstdint>
#include <cstdlib>

// InterruptibleSleep(uint32_t) under its C++ name: the linker sends every call of it from the
// program's other objects here.
extern "C" void __real__Z18InterruptibleSleepj(uint32_t milliseconds);

namespace {

double SleepScale() {
  static const double scale = [] {
    const char* text = std::getenv("UZE_SLEEP_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return (end != text && value >= 0.0 && value <= 1.0) ? value : 1.0;
  }();
  return scale;
}

}  // namespace

extern "C" void __wrap__Z18InterruptibleSleepj(uint32_t milliseconds) {
  __real__Z18InterruptibleSleepj(static_cast<uint32_t>(std::lround(milliseconds * SleepScale())));
}
