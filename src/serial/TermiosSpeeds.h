#pragma once
// The termios speed constants and the rates they stand for, in one table: the POSIX back end sets
// and reads a port's speed with it, and the simulated panel and the tests read with it the speed
// that the tool's end of a pseudo-terminal set. POSIX only.

#include <termios.h>

#include <cstdint>
#include <optional>

// The constant for a rate in bits per second, or nothing for a rate without one (14400, 56000,
// 256000, ...).
std::optional<speed_t> TermiosSpeedOf(uint32_t rate);
// The rate of a termios constant, or 0 for B0 and for a constant not in the table.
uint32_t BaudRateOf(speed_t speed);
