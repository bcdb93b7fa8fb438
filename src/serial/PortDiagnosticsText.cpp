#include "serial/PortDiagnosticsText.h"

#include "serial/PortDiagnostics.h"

std::string Capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string NoDeviceHint(const std::vector<int32_t>& numbered) {
  if (numbered.empty()) return "\nNo COM number names a serial port now: is the adapter plugged in?";
  std::string text = "\nCOM numbers that name a port now: ";
  for (std::size_t i = 0; i < numbered.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(numbered[i]);
  return text + ".";
}

std::string PortToolTipText(int32_t portNumber, const TPortRoots& roots) {
  const TPortReport report = DiagnosePort(portNumber, roots);
  return PortToolTipText(
      report, report.State == EPortState::NoDevice ? NamedPortNumbers(roots) : std::vector<int32_t>{});
}
