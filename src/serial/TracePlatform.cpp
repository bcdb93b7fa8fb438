/*
 * Wraps another serial platform: each operation goes to the inner platform first and its result is
 * returned unchanged, and what happened is then written as a line of text. Formatting helpers turn
 * bytes, error codes and line settings into words, and Line is the single place that stamps event
 * lines and writes them under the mutex. Open resets the line-error count that Read later compares
 * against, so error reports belong to the port open now. The inner platform is held by reference
 * and not owned, so it must outlive the calls made through the trace.
 */
#include "serial/TracePlatform.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "serial/PortDiagnostics.h"
#include "serial/PortNames.h"
#include "serial/RunDevices.h"
#include "serial/SComm.h"

// After the project's headers: windows.h defines SETRTS and its kin as macros.
#ifdef _WIN32
#include "serial/Win32Text.h"
#endif

namespace {

// Two upper-case digits per byte with single spaces between: the bytes 0xF0, 0x0C become "F0 0C".
// A count of 0 gives an empty text.
std::string Hex(const uint8_t* bytes, std::size_t count) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += Digits[bytes[i] >> 4];
    text += Digits[bytes[i] & 0x0F];
  }
  return text;
}

#ifdef _WIN32
// The system's error codes on Windows (GetLastError), with the system's own words.
std::string ErrnoText(int error) {
  const std::string number = "error " + std::to_string(error);
  const std::string words = WindowsErrorText(static_cast<uint32_t>(error));
  // When the system has no words beyond the number itself, the number stands alone instead of
  // appearing twice.
  return words == number ? number : number + " (" + words + ")";
}
#else
std::string ErrnoText(int error) {
  // The GNU call returns null for a number it does not know; the number then takes the place of a
  // name such as EACCES.
  const char* name = strerrorname_np(error);
  return std::string(name != nullptr ? name : "error " + std::to_string(error)) + " (" +
         std::strerror(error) + ")";
}
#endif

// Names a two-bit DTR or RTS control field; callers mask with 3, so the default case means the
// value 3.
const char* LineControlText(uint32_t control) {
  switch (control) {
    case 0:
      return "off";
    case 1:
      return "on";
    case 2:
      return "handshake";
    default:
      return "toggle";
  }
}

}  // namespace

// With Flags 0x83, bit 1 is set, giving "parity check"; bits 4-5 and bits 12-13 are 0, giving DTR
// off and RTS off. Parity 2 picks 'E' and StopBits 0 picks "1". Values outside the tables print as
// "?" rather than index past their end.
std::string LineSettingsText(const TDcb& dcb) {
  static const char Parities[] = "NOEMS";
  static const char* const Stops[] = {"1", "1.5", "2"};
  std::string text = std::to_string(dcb.BaudRate) + " " + std::to_string(dcb.ByteSize) +
                     (dcb.Parity < 5 ? Parities[dcb.Parity] : '?') +
                     (dcb.StopBits < 3 ? Stops[dcb.StopBits] : "?");
  if ((dcb.Flags & 0x02U) != 0) text += ", parity check";
  text += std::string(", DTR ") + LineControlText((dcb.Flags >> 4) & 3U);
  text += std::string(", RTS ") + LineControlText((dcb.Flags >> 12) & 3U);
  return text;
}

std::unique_ptr<TTracePlatform> TTracePlatform::Create(TSerialPlatform& inner, const std::string& path,
                                                       std::string& error) {
  // Opened before the object exists, so a failure can be reported through error and the
  // constructor gets an open file.
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    error = "cannot write the trace to " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<TTracePlatform>(inner, file);
}

TTracePlatform::TTracePlatform(TSerialPlatform& inner, std::FILE* file)
    : m_inner(inner), m_file(file), m_start(SteadyClock().Now()) {
  // Fully buffered: the lines of a download cost a memory copy each; the file gets them at every
  // close of the port, every note, and at the end.
  std::setvbuf(m_file.get(), nullptr, _IOFBF, 1 << 16);
  const std::time_t now = std::time(nullptr);
  // Stays an empty string if the time cannot be converted, so the header line can still be
  // printed.
  char started[64] = "";
  std::tm utc{};
#ifdef _WIN32
  const bool known = gmtime_s(&utc, &now) == 0;
#else
  const bool known = gmtime_r(&now, &utc) != nullptr;
#endif
  if (known) std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S UTC", &utc);
  // The steady clock's reading at the start lines the trace up with other logs of the machine.
  std::fprintf(m_file.get(),
               "# Trace of the serial line, started %s; times in seconds from then (steady clock %.6f s)\n",
               started, m_start);
  // Puts the header on disk at once, so even a run that ends abruptly leaves its start time.
  std::fflush(m_file.get());
}

TTracePlatform::~TTracePlatform() {
  // Runs while m_file is still open; the file is closed afterwards, when the members are
  // destroyed.
  Line("end of the trace", true);
}

void TTracePlatform::Line(const std::string& text, bool flush) {
  // The time is taken before the lock, so waiting for another thread's line does not shift the
  // stamp; lines of two threads may therefore stand slightly out of time order.
  const double seconds = SteadyClock().Now() - m_start;
  std::lock_guard lock(m_mutex);
  std::fprintf(m_file.get(), "%12.6f %s\n", seconds, text.c_str());
  if (flush) std::fflush(m_file.get());
}

void TTracePlatform::Note(const std::string& text) {
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // Skips the second half of a CR LF pair, so "a\r\nb" becomes "a / b"; a lone CR or LF also
      // gives one separator, and two LFs give two.
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
      line += " / ";
    } else {
      line += text[i];
    }
  }
  Line(line, true);
}

int32_t TTracePlatform::Open(const std::string& portName) {
  const int32_t handle = m_inner.Open(portName);
  // The device the open went to (or was refused) as the back end resolved it, when it did.
  const int32_t portNumber = ParseComName(portName);
  // Asked after the inner open, which is what resolves the COM number to a device.
  const TComDevice resolved = LastComDevice(portNumber);
  const std::string device =
      resolved.Path.empty() && resolved.Refusal.empty() ? ComDevicePath(portNumber) : resolved.Path;
  if (handle >= 0) {
    // A new port starts its own count; keeping the old one would make the first Read compare
    // against another port's errors.
    m_lineErrors = 0;
    Line("open " + portName + (device.empty() ? "" : " " + device) + ", handle " + std::to_string(handle));
    return handle;
  }
  // Why, in the words of the port listing, found now; then the errno that the open itself met.
  const int error = m_inner.LastOpenError();
  // A refusal already says why the open failed, so the device is not diagnosed as well.
  if (!resolved.Refusal.empty()) {
    Line("open " + portName + " failed: " + resolved.Refusal, true);
    return handle;
  }
  const TPortReport report = DiagnoseDevice(device, SystemPortRoots());
  std::string text = "open " + portName + " failed";
  if (error != 0) text += ", " + ErrnoText(error);
  text += ": " + (device.empty() ? std::string("COM number names no device")
                                 : device + ": " + PortStateText(report));
  if (const std::string adapter = PortAdapterText(report); !adapter.empty()) text += "; adapter " + adapter;
  Line(text, true);
  return handle;
}

bool TTracePlatform::GetState(int32_t handle, TDcb& dcb) {
  // dcb is printed only on success, since a failed read need not have filled it.
  const bool done = m_inner.GetState(handle, dcb);
  Line(done ? "found " + LineSettingsText(dcb) : "reading the settings failed");
  return done;
}

bool TTracePlatform::SetState(int32_t handle, const TDcb& dcb) {
  const bool done = m_inner.SetState(handle, dcb);
  // These are the settings asked for, not read back from the port.
  Line(std::string(done ? "settings " : "settings refused: ") + LineSettingsText(dcb));
  return done;
}

bool TTracePlatform::InQueue(int32_t handle, int32_t& count) {
  return m_inner.InQueue(handle, count);
}

bool TTracePlatform::Read(int32_t handle, uint8_t* buffer, std::size_t count) {
  if (m_inner.Read(handle, buffer, count)) {
    Line("< " + Hex(buffer, count));
    // Characters received with a parity or framing error are passed on as received; the trace is
    // where they are reported.
    const uint32_t errors = m_inner.LineErrors(handle);
    // The inner count is a running total: going from 0 to 2 writes one line saying 2, and later
    // reads stay silent until it changes again.
    if (errors != m_lineErrors) {
      Line("line errors so far: " + std::to_string(errors) + " (parity or framing)", true);
      m_lineErrors = errors;
    }
    return true;
  }
  Line("read of " + std::to_string(count) + " failed, " + ErrnoText(static_cast<int>(m_inner.LastError())),
       true);
  return false;
}

bool TTracePlatform::Write(int32_t handle, const uint8_t* bytes, std::size_t count) {
  const bool done = m_inner.Write(handle, bytes, count);
  // Lists all the bytes given, even after a failure, when some of them may not have been sent. The
  // stamp is the time the inner write returned.
  std::string text = "> " + Hex(bytes, count);
  if (!done) text += "  (write failed, " + ErrnoText(static_cast<int>(m_inner.LastError())) + ")";
  Line(text, !done);
  return done;
}

TDrainEnd TTracePlatform::Drain(int32_t handle, const TDrainLimits& limits) {
  const TDrainEnd end = m_inner.Drain(handle, limits);
  // A completed drain leaves no line. Failed is told apart from the other ends, in which the
  // waiting output was thrown away.
  if (end != TDrainEnd::Drained) {
    const std::string error = ErrnoText(static_cast<int>(m_inner.LastError()));
    Line(end == TDrainEnd::Failed ? "drain failed (" + error + ")"
                                  : "drain failed, output discarded (" + error + ")",
         true);
  }
  return end;
}

uint32_t TTracePlatform::LineErrors(int32_t handle) {
  return m_inner.LineErrors(handle);
}

bool TTracePlatform::DropZerosWithErrors(int32_t handle, bool drop) {
  const bool done = m_inner.DropZerosWithErrors(handle, drop);
  std::string text = drop ? "a 0x00 with a line error is dropped" : "a 0x00 with a line error is passed on";
  Line(done ? text : text + " (refused by the port)");
  return done;
}

bool TTracePlatform::WaitForInput(int32_t handle, int32_t knownCount, double timeoutSeconds) {
  const bool more = m_inner.WaitForInput(handle, knownCount, timeoutSeconds);
  if (!more) {
    char text[64];
    // Shows the time-out asked for, not a measured one; the line's own stamp marks the end of the
    // wait.
    std::snprintf(text, sizeof text, "wait %.3f s: nothing came", timeoutSeconds);
    Line(text, true);  // a time-out is where a failure shows first
  }
  return more;
}

bool TTracePlatform::Escape(int32_t handle, int function) {
  // The request is made before it is named, so a refused RTS change reads "RTS on (refused by the
  // port)".
  const bool done = m_inner.Escape(handle, function);
  std::string text;
  switch (function) {
    case SETRTS:
      text = "RTS on";
      break;
    case CLRRTS:
      text = "RTS off";
      break;
    case SETDTR:
      text = "DTR on";
      break;
    case CLRDTR:
      text = "DTR off";
      break;
    default:
      text = "line function " + std::to_string(function);
      break;
  }
  Line(done ? text : text + " (refused by the port)");
  return done;
}

bool TTracePlatform::Close(int32_t handle) {
  const bool done = m_inner.Close(handle);
  Line("close handle " + std::to_string(handle) + (done ? "" : " refused"), true);
  return done;
}

uint32_t TTracePlatform::LastError() {
  // The trace keeps no error of its own, so callers see the inner platform's code as if it were
  // not wrapped.
  return m_inner.LastError();
}

int TTracePlatform::LastOpenError() {
  return m_inner.LastOpenError();
}

std::string TTracePlatform::KeepReplyWindows(bool keep) {
  const std::string got = m_inner.KeepReplyWindows(keep);
  // An empty answer means there is nothing to report, so no line is written.
  if (!got.empty()) Line(got);
  return got;
}
