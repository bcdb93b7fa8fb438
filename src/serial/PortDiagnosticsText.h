#pragma once
// Pieces of the diagnostics' texts that the POSIX and the Windows diagnostics share.

#include <cstdint>
#include <string>
#include <vector>

// The text with its first letter in capitals.
std::string Capitalised(std::string text);
// The line that follows the report of a COM number that names no port: the numbers that do name
// one, or the question whether the adapter is plugged in.
std::string NoDeviceHint(const std::vector<int32_t>& numbered);
