#include "serial/TermiosSpeeds.h"

namespace {

struct TBaudSpeed {
  uint32_t Rate;
  speed_t Speed;
};

// Rates with a termios constant. 14400, 56000 and 256000 have none: a port cannot be set to them
// through termios and the back end refuses them. (Linux could reach them through termios2 with
// BOTHER; the presets never use them, so that second interface is not worth carrying.)
constexpr TBaudSpeed BaudSpeeds[] = {
    {50, B50},          {75, B75},         {110, B110},         {134, B134},         {150, B150},
    {200, B200},        {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},      {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},    {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},  {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}};

}  // namespace

std::optional<speed_t> TermiosSpeedOf(uint32_t rate) {
  for (const auto& entry : BaudSpeeds) {
    if (entry.Rate == rate) return entry.Speed;
  }
  return std::nullopt;
}

uint32_t BaudRateOf(speed_t speed) {
  for (const auto& entry : BaudSpeeds) {
    if (entry.Speed == speed) return entry.Rate;
  }
  return 0;
}
