#pragma once
// What each system's diagnostics (PortDiagnosticsLinux.cpp, PortDiagnosticsWin32.cpp) give the
// texts that PortDiagnosticsText.cpp lays out once for both.

#include <string>

#include "serial/PortDiagnostics.h"

// The listing's first lines, on where the COM numbers come from ("" when there is nothing to say).
std::string ListingHeaderText(const TPortRoots& roots);
// The listing when no COM number names a port, with the places looked at.
std::string NoPortListedText(const TPortRoots& roots);
// The listing's adapter line for a port, after its label ("" for no line).
std::string ListedAdapterText(const TPortReport& report);
