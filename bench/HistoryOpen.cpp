/*
 * Generates a file of synthetic upgrade records and times how the graphical program opens it.
 * MeasureHistoryOpen writes the file once and opens one X connection, then every launch goes
 * through MeasureOneOpen, which appends its timings to the same figures. The first launch that
 * fails sets Why and ends the series. Without X11 support the file writer still works, but
 * measuring only gives a reason for not being done.
 */
#include "HistoryOpen.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "Process.h"
#include "records/UpgradeRecord.h"

#if UZE_BENCH_X11
#include <X11/Xatom.h>

#include <chrono>

#include "XScreen.h"
#endif

namespace {

using namespace std::chrono_literals;

// Fills from the right and keeps only the lowest digits, padded with zeros: Hex(10, 5) gives
// "0000a", while Hex(300, 2) gives "2c" because the leading 1 of 0x12c no longer fits.
std::string Hex(std::size_t value, std::size_t digits) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text(digits, '0');
  for (std::size_t i = digits; i-- > 0 && value != 0; value >>= 4) text[i] = Digits[value & 15];
  return text;
}

TIdentityRecord Identity(const std::string& text) {
  return {0, std::vector<uint8_t>(text.begin(), text.end())};
}

// Attempt i as a laptop of a service office records it: three of four ports, an FTDI adapter,
// most upgraded whole (a small boot-loader panel, every stage, both reports), one in ten failed in
// the flash download, one in twenty never ended after the flash erase.
TUpgradeRecord Attempt(std::size_t i, TWallTime start, bool& ended, bool& failed) {
  // The two cases cannot meet: attempts 7, 27, 47 never end and 3, 13, 23 fail, and a number
  // ending in 7 never ends in 3.
  ended = i % 20 != 7;
  failed = i % 10 == 3;
  TUpgradeRecord record;
  // The second half is the plain index, which keeps the identifiers distinct whatever the
  // multiplication yields in the first half.
  record.Attempt = Hex(i * 2654435761u, 16) + Hex(i, 16);
  record.Program = i % 3 == 0 ? "uze-upgrade-cli" : "uze-upgrade";
  record.ToolVersion = "2.12";
  record.Start = start;
  record.PortNumber = static_cast<int32_t>(1 + i % 3);
  const std::string serial = "A" + Hex(i % 7, 5);
  record.Device = {"/dev/ttyUSB" + std::to_string(i % 3),
                   "/dev/ttyUSB" + std::to_string(i % 3),
                   "usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0",
                   "ftdi_sio",
                   "USB 0403:6001 serial " + serial + " interface 00",
                   TUsbAdapter{"0403", "6001", serial, "FTDI", "FT232R USB UART"}};
  record.IdentityBefore = Identity("UZE32   2.05");
  record.Model = "UZE32";
  record.Path = "boot-loader-small";
  record.VersionBefore = "2.05";
  for (const char* name : {"ConstantsSmall.bin", "FlashImageSmall.bin", "KernelCode.bin"})
    record.Payloads.push_back({name, 57313, Hex(i ^ 0x5a5a5a5a, 32) + Hex(i, 32)});
  record.PayloadSetSha256 = Hex(i * 40503u, 32) + Hex(i, 32);
  const EUpgradeStage stages[] = {
      EUpgradeStage::Identification,  EUpgradeStage::Jumpers,     EUpgradeStage::Link,
      EUpgradeStage::Kernel,          EUpgradeStage::Flash,       EUpgradeStage::Release,
      EUpgradeStage::PrgRemoval,      EUpgradeStage::Restart,     EUpgradeStage::Constants,
      EUpgradeStage::EepromCode,      EUpgradeStage::VectorTable, EUpgradeStage::Options,
      EUpgradeStage::FactoryDefaults, EUpgradeStage::Completion};
  TWallTime at = start;
  // A failed attempt breaks off after the fifth stage, so it ends 61.725 s after its start; a
  // whole one passes all 14 stages and ends after 172.83 s. Both stay well within the 17 minutes
  // between starts, so attempts never overlap.
  for (const EUpgradeStage stage : stages) {
    const bool last = failed && stage == EUpgradeStage::Flash;
    record.Stages.push_back({StageName(stage), at, 12.345, last ? "failed" : "ok"});
    at += 12345ms;
    if (last) break;
  }
  record.End = at;
  if (failed) {
    record.Outcome = EUpgradeOutcome::TransferFailed;
    record.Failure = TFailureRecord{false, "Error!", "Writing error"};
    record.Notices.push_back({at, "Error!", "Writing error", 130});
  } else {
    record.Outcome = EUpgradeOutcome::Upgraded;
    record.IdentityAfter = Identity("UZE32   2.11");
    record.VersionAfter = record.VersionAnnounced = "2.11";
    record.Notices.push_back({start + 30s, "", "Remove program jumper (PRG)...", 130});
    record.Notices.push_back(
        {at, "Firmware upgrade completed", "Panel's firmware upgraded\r\rfrom 2.05 to 2.11", 200});
  }
  return record;
}

}  // namespace

uint64_t WriteHistoryFile(const std::filesystem::path& path, std::size_t attempts) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  TWallTime start = std::chrono::sys_days(std::chrono::year{2024} / 1 / 1);
  for (std::size_t i = 0; i < attempts; ++i, start += 17min) {
    bool ended = true, failed = false;
    const TUpgradeRecord record = Attempt(i, start, ended, failed);
    out << StartedJsonLine(record) << '\n'
        << ProgressJsonLine(record, EUpgradeStage::Jumpers) << '\n'
        << ProgressJsonLine(record, EUpgradeStage::Link) << '\n';
    // Attempt fills in a complete record even for an attempt that never ended; leaving out its
    // closing line here is what makes it unfinished in the file. Of every 20 attempts, 17 write
    // five entries, two failed ones write four and this one writes three, 96 in all.
    if (!ended) continue;
    if (!failed) out << ProgressJsonLine(record, EUpgradeStage::Restart) << '\n';
    out << RecordJsonLine(record) << '\n';
  }
  // Closing flushes the stream's buffer, so the size asked for next includes the last lines.
  out.close();
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

#if UZE_BENCH_X11

namespace {

using TClock = std::chrono::steady_clock;

double SecondsBetween(TClock::time_point from, TClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The window manager's ping to window; its answer comes back to the root window.
void SendPing(Display* display, Window window, long serial) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "_NET_WM_PING", False));
  // The answer carries this number back, which lets MeasureOneOpen match it to the ping it is
  // timing.
  event.xclient.data.l[1] = serial;
  event.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// The failure text in MeasureOneOpen spells out the same 120 s, so the two must change together.
constexpr auto LaunchTimeout = std::chrono::seconds(120);
constexpr auto PingEvery = std::chrono::milliseconds(10);

bool MeasureOneOpen(Display* display, const std::string& program, const std::string& file,
                    THistoryOpenFigures& figures) {
  const Window root = DefaultRootWindow(display);
  // The round trip brings in events the server has already produced, and the loop discards them.
  // Ping numbers restart at 1 for each launch, so an old answer or map event could otherwise be
  // taken for this launch's.
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent stale;
    XNextEvent(display, &stale);
  }
  const TSpawn spawn{
      program, {"--history", "--record", file}, ChildEnvironment({"QT_QPA_PLATFORM=xcb"}), "/dev/null"};
  TChild child;
  const auto start = TClock::now();
  if (!child.Start(spawn, figures.Why)) return false;
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  Window window = 0;
  bool painted = false;
  long sent = 0;
  // Starting at the clock's epoch makes the first ping due as soon as the window has painted.
  TClock::time_point sentAt{};
  bool waiting = false;
  while (true) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // Only the first ordinary top-level window is taken; override-redirect windows such as menus
      // and tooltips are passed over. An owner of 0 is accepted below, so the window need not have
      // a known process.
      if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect &&
          window == 0) {
        const pid_t owner = WindowPid(display, event.xmap.window);
        if (owner == 0 || owner == child.Pid()) window = event.xmap.window;
      } else if (event.type == ClientMessage && waiting &&
                 static_cast<Atom>(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == sent) {
        waiting = false;
        figures.PingSeconds.push_back(SecondsBetween(sentAt, TClock::now()));
      }
    }
    const auto now = TClock::now();
    if (window != 0 && !painted && ShowsContent(display, window)) {
      painted = true;
      figures.FirstRowsSeconds.push_back(SecondsBetween(start, now));
    }
    // The title counts only after the first paint, since a window not yet painted may not say
    // "reading" either. When both are found in one pass, the two figures get the same time.
    if (painted && WindowTitle(display, window).find("reading") == std::string::npos) {
      figures.WholeSeconds.push_back(SecondsBetween(start, now));
      break;
    }
    // Checked after the title, so a pass that finds the file read still succeeds even if it comes
    // late.
    if (now - start > LaunchTimeout) {
      figures.Why = "the file was not read whole within 120 s";
      child.Stop();
      return false;
    }
    // A ping at a time, the next once it is answered; one unanswered is timed until it is.
    if (painted && !waiting && now - sentAt >= PingEvery) {
      SendPing(display, window, ++sent);
      sentAt = TClock::now();
      waiting = true;
    }
    // The deadline is one millisecond ahead because screen content and title are polled, not
    // announced by the events handled above.
    AwaitDisplay(display, child.EndFd(), TClock::now() + std::chrono::milliseconds(1));
    if (child.Wait(std::chrono::milliseconds(0))) {
      figures.Why = "the program ended before the file was read";
      return false;
    }
  }
  // A ping still open when reading ends is recorded with its wait so far, so a long final silence
  // is not lost.
  if (waiting) figures.PingSeconds.push_back(SecondsBetween(sentAt, TClock::now()));
  child.Stop();
  return true;
}

}  // namespace

#endif

THistoryOpenFigures MeasureHistoryOpen(const std::string& program, std::size_t attempts, int launches) {
  THistoryOpenFigures figures;
  figures.Attempts = attempts;
  if (access(program.c_str(), X_OK) != 0) {
    figures.Why = "program not built: " + program;
    return figures;
  }
#if UZE_BENCH_X11
  const TScratchDir scratch("uze-bench-history-");
  const std::filesystem::path file = scratch.Path() / "office.jsonl";
  figures.FileBytes = WriteHistoryFile(file, attempts);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    figures.Why = "no X display";
    return figures;
  }
  // Xlib's default handler ends the process on a protocol error, which a window vanishing between
  // its event and a query can cause.
  XSetErrorHandler(IgnoreXErrors);
  // The pings' answers are sent to the root window for whoever watches its structure.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask | StructureNotifyMask);
  for (int i = 0; i < launches; ++i) {
    if (!MeasureOneOpen(display, program, file.string(), figures)) break;
  }
  XCloseDisplay(display);
  // A failure in a later launch leaves the earlier timings in place but still makes the whole
  // measurement count as not done. Zero launches also leave Measured false, with Why empty.
  figures.Measured = !figures.WholeSeconds.empty() && figures.Why.empty();
#else
  (void)launches;
  figures.Why = "built without X11";
#endif
  return figures;
}
