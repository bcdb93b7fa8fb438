#pragma once
// Windows only: the system's own words for an error code (GetLastError), as the serial layer, the
// diagnostics and the records show them.

#include <cstdint>
#include <string>

// FormatMessage's text without its closing line break and full stop; "error N" when the system has
// no words for the code.
std::string WindowsErrorText(uint32_t error);
