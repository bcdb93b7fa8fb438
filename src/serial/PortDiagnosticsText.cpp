// The diagnostics' texts, laid out once for both systems from the report each system fills (see
// PortDiagnostics.h); the state's words and the listing's system-specific lines come from the
// system's file (PortDiagnosticsText.h).

#include "serial/PortDiagnosticsText.h"

#include <algorithm>
#include <cstddef>

namespace {

// The text with its first letter in capitals.
std::string Capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// The line that follows the report of a COM number that names no port: the numbers that do name
// one, or the question whether the adapter is plugged in.
std::string NoDeviceHint(const std::vector<int32_t>& numbered) {
  if (numbered.empty()) return "\nNo COM number names a serial port now: is the adapter plugged in?";
  std::string text = "\nCOM numbers that name a port now: ";
  for (std::size_t i = 0; i < numbered.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(numbered[i]);
  return text + ".";
}

// Where the device leads, when that is another name than the device's own.
bool HasOtherTarget(const TPortReport& report) {
  return !report.LinkTarget.empty() && report.LinkTarget != report.Device;
}

}  // namespace

std::string PortAdapterText(const TPortReport& report) {
  if (!report.HasAdapter) return {};
  const TPortAdapter& adapter = report.Adapter;
  std::string text;
  if (!adapter.VendorId.empty()) {
    text = "USB " + adapter.VendorId + ":" + adapter.ProductId;
    for (const std::string* part : {&adapter.Manufacturer, &adapter.Product}) {
      if (!part->empty() && text.find(*part) == std::string::npos) text += " " + *part;
    }
    if (!adapter.Serial.empty()) text += " (serial " + adapter.Serial + ")";
  } else if (adapter.PseudoTerminal) {
    text = "a pseudo-terminal (a program plays the other end)";
  } else {
    text = "onboard serial port";
  }
  if (!adapter.Driver.empty()) text += ", driver " + adapter.Driver;
  return text;
}

std::string PortToolTipText(const TPortReport& report, const std::vector<int32_t>& numbered) {
  const std::string com = "COM " + std::to_string(report.PortNumber);
  std::string text;
  if (report.Device.empty()) {
    text = com + " names no serial port now.";
  } else {
    text = com + " is " + report.Device;
    if (HasOtherTarget(report)) text += " (" + report.LinkTarget + ")";
    if (!report.StableName.empty()) text += "\nStable name: " + report.StableName;
    if (const std::string adapter = PortAdapterText(report); !adapter.empty())
      text += "\nAdapter: " + adapter;
    text += "\n" + Capitalised(PortStateText(report)) + ".";
  }
  if (report.State == EPortState::NoDevice) text += NoDeviceHint(numbered);
  return text;
}

std::string PortToolTipText(int32_t portNumber, const TPortRoots& roots) {
  const TPortReport report = DiagnosePort(portNumber, roots);
  return PortToolTipText(
      report, report.State == EPortState::NoDevice ? NamedPortNumbers(roots) : std::vector<int32_t>{});
}

std::string PortListingText(const TPortRoots& roots) {
  const std::vector<int32_t> numbers = NamedPortNumbers(roots);
  std::string text = ListingHeaderText(roots);
  if (numbers.empty()) return text + NoPortListedText(roots);
  const std::string indent(7, ' ');
  for (const int32_t n : numbers) {
    const TPortReport report = DiagnosePort(n, roots);
    const std::string com = "COM" + std::to_string(n);
    text += com + std::string(7 - std::min<std::size_t>(com.size(), 6), ' ') + report.Device;
    if (HasOtherTarget(report)) text += " -> " + report.LinkTarget;
    text += "\n";
    if (!report.StableName.empty()) text += indent + "by-id    " + report.StableName + "\n";
    if (const std::string adapter = ListedAdapterText(report); !adapter.empty()) {
      text += indent + "adapter  " + adapter + "\n";
    }
    text += indent + "state    " + PortStateText(report) + "\n";
  }
  return text;
}
