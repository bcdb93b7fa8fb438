// Evidence of which side was late in a failed test (see TimingEvidence.h).

#include "TimingEvidence.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "PanelSim.h"
#include "serial/Platform.h"
#include "serial/TracePlatform.h"

namespace timingevidence {

namespace fs = std::filesystem;
using panelsim::EDirection;
using panelsim::TLogEntry;

namespace {

// Events shown before and after the moment a time line is centred on: the last miss of a run.
constexpr std::size_t EventsBefore = 30;
constexpr std::size_t EventsAfter = 8;
// Waits that ended with nothing taken apart, the last ones of each trace; time lines, the last runs'.
constexpr std::size_t MissesPerTrace = 2;
constexpr std::size_t TimeLinesShown = 4;
// A side counts as late when it lost more than this share of the wait, or this many seconds.
constexpr double LateShare = 0.25;
constexpr double LateSeconds = 0.010;

// Turns the panel's time points into plain seconds, the form ParseTrace gives the program's lines,
// so that the two can be subtracted and sorted together.
double SecondsOf(panelsim::TClock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

std::string Fixed(double value, int decimals = 4) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// ----------------------------------------------------------------------------------------------
// The program's trace, read back

struct TTraceLine {
  double Time = 0;  // the steady clock, in seconds
  std::string Text;
};

// One trace after parsing. Coms holds the ports its program opened and is what ties the trace to a
// panel.
struct TTrace {
  std::string Label;
  bool Anchored = false;  // the header gave the steady clock at the start
  std::vector<TTraceLine> Lines;
  std::set<int> Coms;
};

// Reads two-digit hex words and stops at the first word of another form, so "55 AA (2)" gives two
// bytes and the remark after them is ignored.
std::vector<uint8_t> HexOf(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::istringstream in(text);
  for (std::string pair; in >> pair;) {
    if (pair.size() != 2 || !std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1])))
      break;
    bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return bytes;
}

// Puts each line on the steady clock: with 5000.0 in the header, an offset of 0 and a stamp of
// 1.25, the line's time is 5001.25. The header must come before the lines it applies to; without
// one the start stays 0 and Anchored stays false. Lines that do not begin with a number are
// dropped.
TTrace ParseTrace(const TTraceRecord& record) {
  TTrace trace;
  trace.Label = record.Label;
  double start = 0;
  std::istringstream in(record.Text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#", 0) == 0) {
      const std::size_t at = line.find("(steady clock ");
      if (at != std::string::npos && std::sscanf(line.c_str() + at, "(steady clock %lf", &start) == 1)
        trace.Anchored = true;
      continue;
    }
    double stamp = 0;
    int used = 0;
    // The %n is not counted in sscanf's result, so 1 means the stamp was read; used is then where
    // the text after the blanks begins.
    if (std::sscanf(line.c_str(), "%lf %n", &stamp, &used) != 1) continue;
    TTraceLine parsed{start + record.ClockOffset + stamp, line.substr(static_cast<std::size_t>(used))};
    int com = 0;
    if (std::sscanf(parsed.Text.c_str(), "open COM%d:", &com) == 1) trace.Coms.insert(com);
    trace.Lines.push_back(std::move(parsed));
  }
  return trace;
}

// Bits of one character at the settings a "settings ..." line names ("38400 8E1").
double CharSeconds(const std::string& settings) {
  unsigned baud = 0, bits = 8, stop = 1;
  char parity = 'N';
  // "38400 8E1" is 1 start, 8 data, 1 parity and 1 stop bit: 11 / 38400, about 0.000286 s. Three
  // values are enough, since the stop bits default to 1. An unreadable line or a speed of 0 gives
  // 0, which makes the wire time 0 as well.
  if (std::sscanf(settings.c_str(), "settings %u %u%c%u", &baud, &bits, &parity, &stop) < 3 || baud == 0)
    return 0;
  return (1.0 + bits + (parity == 'N' ? 0 : 1) + stop) / baud;
}

// ----------------------------------------------------------------------------------------------
// One wait that ended with nothing, taken apart

struct TMiss {
  double WaitEnd = 0;
  double Timeout = 0;
  std::string Text;
};

// Times are given from zero, as on the time line.
std::string Verdict(const TTrace& trace, std::size_t waitLine, double timeout, const TPanelRecord& panel,
                    double zero) {
  // Takes the wait apart in steps: the request and its wire time from the trace, the same request
  // in the panel's log, the panel's stalls around it, then the answer. Each return names the side
  // that was late. The order of the returns matters, because later ones rely on earlier cases
  // being ruled out.
  const TTraceLine& wait = trace.Lines[waitLine];
  // The request before it, and the line's settings then.
  std::optional<std::size_t> writeLine;
  double charSeconds = 0;
  // Walks back from the wait, so the first write met is the nearest one. A settings line ends the
  // walk even when no write was found: a write made before the settings changed is not taken for
  // this wait's request.
  for (std::size_t i = waitLine; i-- > 0;) {
    const std::string& text = trace.Lines[i].Text;
    if (!writeLine && text.rfind("> ", 0) == 0) writeLine = i;
    if (text.rfind("settings ", 0) == 0) {
      charSeconds = CharSeconds(text);
      break;
    }
  }
  std::string out = "the program gave up a " + Fixed(timeout, 3) + " s wait at " + Fixed(wait.Time - zero) +
                    " [" + trace.Label + "]";
  if (!writeLine) return out + "; no request before it in the trace.";
  const TTraceLine& write = trace.Lines[*writeLine];
  const std::vector<uint8_t> sent = HexOf(write.Text.substr(2));
  // Ten bytes at 38400 8E1 take 10 * 11 / 38400, about 0.0029 s.
  const double wire = charSeconds * static_cast<double>(sent.size());
  // The wait began once the request had left the line (its wire time after the write).
  const double programLate = wait.Time - write.Time - wire - timeout;
  // A write at 10.000 with 0.003 s on the wire and a time-out of 0.050 s should end at 10.053; a
  // wait that ended at 10.060 woke 0.007 s late.
  out += "; it had written " + std::to_string(sent.size()) + " byte(s) at " + Fixed(write.Time - zero) +
         " (" + Fixed(wire, 4) + " s on the wire), so it woke " + Fixed(programLate) +
         " s after its time-out";

  // The panel's side of the same exchange: the request it took, what it did with it.
  const auto& log = panel.Log;
  // Looks for the first entry to the panel that ends in the same bytes as the request, within a
  // window that opens a little before the write and closes 1 s after the wait's end. The extra
  // second finds a request that the panel took only after the program had given up.
  std::optional<std::size_t> taken;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const TLogEntry& entry = log[i];
    if (entry.Direction != EDirection::ToPanel || entry.Bytes.empty()) continue;
    const double at = SecondsOf(entry.Time);
    if (at < write.Time - wire - 0.005 || at > wait.Time + 1.0) continue;
    // Compares the tails, at most 16 bytes and no more than the shorter side has, so an entry that
    // holds only the end of the request still matches. With no bytes read from the trace n is 0,
    // and nothing matches.
    const std::size_t n = std::min({sent.size(), entry.Bytes.size(), std::size_t{16}});
    if (n > 0 && std::equal(sent.end() - static_cast<std::ptrdiff_t>(n), sent.end(),
                            entry.Bytes.end() - static_cast<std::ptrdiff_t>(n))) {
      taken = i;
      break;
    }
  }
  // Stalls from the write to the panel's taking the request (when it came later than the wait's end).
  const double windowStart = write.Time - 0.1;
  const double windowEnd = std::max(wait.Time, taken ? SecondsOf(log[*taken].Time) : 0.0) + 0.1;
  std::size_t stalls = 0;
  double worstStall = 0, worstStallAt = 0;
  // The stalls as spans (from the deadline the thread missed to when it woke): an answer goes out
  // on the line only when the thread wakes for the end of its wire time.
  std::vector<std::pair<double, double>> stallSpans;
  for (const auto& [at, late] : panel.Stalls) {
    // A stall is noted when the thread woke, along with how late that was: awake at 5.030 and
    // 0.020 s late gives the span from 5.010 to 5.030.
    const double when = SecondsOf(at);
    if (when < windowStart || when > windowEnd) continue;
    ++stalls;
    const double seconds = std::chrono::duration<double>(late).count();
    stallSpans.emplace_back(when - seconds, when);
    if (seconds > worstStall) worstStall = seconds, worstStallAt = when;
  }
  const std::string stallText = stalls == 0 ? "the panel's thread woke on time throughout"
                                            : "the panel's thread woke late " + std::to_string(stalls) +
                                                  " time(s), by up to " + Fixed(worstStall) + " s (at " +
                                                  Fixed(worstStallAt - zero) + ")";
  // The larger limit holds: a 0.05 s wait allows 0.0125 s, while a 0.02 s wait would allow only
  // 0.005 s and so gets the fixed 0.010 s.
  const double lateLimit = std::max(LateSeconds, LateShare * timeout);
  const bool programWokeLate = programLate > lateLimit;
  // Without the request in the panel's log there is no answer to look for, so the verdict has to
  // be given here.
  if (!taken) {
    out += ". The panel never took that request (" + stallText + ")";
    out += programWokeLate ? ". Late: the program, and the request never reached the panel."
                           : ". Late: the request, which never reached the panel.";
    return out;
  }
  const TLogEntry& request = log[*taken];
  const double takenAt = SecondsOf(request.Time);
  out += ". The panel took it (\"" + request.Text + "\") at " + Fixed(takenAt - zero) + ", " +
         Fixed(takenAt - write.Time) + " s after the write";
  std::optional<double> answeredAt;
  std::string note;
  for (std::size_t i = *taken + 1; i < log.size(); ++i) {
    const TLogEntry& entry = log[i];
    // The next request ends the search, since an answer after it would belong to that request and
    // not to this one.
    if (entry.Direction == EDirection::ToPanel) break;
    if (entry.Direction == EDirection::FromPanel) {
      answeredAt = SecondsOf(entry.Time);
      out += ", answered (\"" + entry.Text + "\") at " + Fixed(*answeredAt - zero);
      break;
    }
    // Only notes between the request and its answer are gathered; the fault test below relies on
    // them.
    if (entry.Text.rfind("fault:", 0) == 0 || entry.Text.find("lost") != std::string::npos)
      note += "; " + entry.Text;
  }
  out += note;
  out += "; " + stallText;
  // The wire time is taken off, so a long request at a low speed does not count as late merely
  // because it took time to send.
  const double requestLate = takenAt - write.Time - wire;
  // Silence has several causes, tried in this order: a fault set by the test explains it whatever
  // the times were, then a request taken after the program gave up, then a byte the panel ignored.
  // What remains is reported as no answer.
  if (!answeredAt) {
    if (note.find("fault:") != std::string::npos) return out + ". Not a timing miss: a fault the test set.";
    // Taken only once the program had given up (and closed the port, or moved on): late, whatever
    // the panel then made of it.
    if (takenAt > wait.Time)
      return out + ". The request reached the panel " + Fixed(requestLate) +
             " s after it left the line, after the program had given up. Late: " +
             (programWokeLate ? "both sides at once (the machine stalled them)." : "the panel.");
    if (request.Text.rfind("ignored", 0) == 0)
      return out + ". Not a timing miss: the panel ignored the byte.";
    return out + ". The panel did not answer." + (programWokeLate ? " The program also woke late." : "");
  }
  // The panel's thread asleep past its deadline between the answer and the program's giving up:
  // the answer waited in the panel for its thread to put it on the line.
  const auto heldAnswer = std::find_if(stallSpans.begin(), stallSpans.end(), [&](const auto& span) {
    const auto [slept, woke] = span;
    return slept < wait.Time && woke > *answeredAt;
  });
  // An answer logged at 5.020 with the thread asleep from 5.022 to 5.080 and the wait over at
  // 5.060 looks in time but was held back. This has to come before the next test, which would put
  // the same case down to the program's side. The 1 ms margin leaves near ties to the comparisons
  // further down.
  if (*answeredAt <= wait.Time - 0.001 && heldAnswer != stallSpans.end()) {
    return out + ". The panel's thread slept from " + Fixed(heldAnswer->first - zero) + " to " +
           Fixed(heldAnswer->second - zero) +
           ", past the answer's wire time, so the answer left only then. Late: " +
           (programWokeLate ? "both sides at once (the machine stalled them)." : "the panel.");
  }
  // The answer was logged in time and no stall held it, so what is left is the way from the line
  // to the program.
  if (*answeredAt <= wait.Time - 0.001) {
    return out + ". The answer was on the line " + Fixed(wait.Time - *answeredAt) +
           " s before the program gave up. Late: the program's side (its read, or the serial layer "
           "beneath it)" +
           (programWokeLate ? ", which also woke late." : ".");
  }
  const bool panelLate =
      requestLate > lateLimit || *answeredAt - takenAt > lateLimit || worstStall > lateLimit;
  // From here on the answer came too late or within 1 ms of the wait's end. Both sides late is
  // tested before either alone, or the first side tested would take the whole blame.
  if (panelLate && programWokeLate) return out + ". Late: both sides at once (the machine stalled them).";
  if (panelLate)
    return out + ". Late: the panel (" +
           (requestLate > lateLimit
                ? "the request reached it " + Fixed(requestLate) + " s after it left the line"
                : "it answered " + Fixed(*answeredAt - takenAt) + " s after taking it") +
           ").";
  if (programWokeLate) return out + ". Late: the program, which woke after its time-out.";
  return out + ". The answer came after the program's window with neither side late by more than " +
         Fixed(lateLimit, 3) + " s.";
}

// ----------------------------------------------------------------------------------------------
// The time line

struct TEvent {
  double Time = 0;
  std::string Side;  // "panel" or the program's trace label
  std::string Text;
};

std::string EntryText(const TLogEntry& entry) {
  // Entries that go in neither direction get blanks as wide as an arrow, so the texts stay in one
  // column.
  const char* arrow = entry.Direction == EDirection::ToPanel     ? "-> "
                      : entry.Direction == EDirection::FromPanel ? "<- "
                                                                 : "   ";
  std::string text = arrow + entry.Text;
  if (!entry.Bytes.empty())
    text += " [" + std::to_string(entry.Bytes.size()) + ": " + panelsim::HexBytes(entry.Bytes, 6) + "]";
  return text + " @" + std::to_string(entry.Baud);
}

std::string Clip(const std::string& text, std::size_t limit = 110) {
  // The dots count towards the limit: a text of 111 characters keeps 107 and gets "...".
  return text.size() <= limit ? text : text.substr(0, limit - 3) + "...";
}

// Reads Linux's /proc at the time of the report, not of the miss. A file that cannot be read just
// leaves its part out.
std::string MachineText() {
  std::string text;
  std::ifstream load("/proc/loadavg");
  std::string one, five, fifteen;
  if (load >> one >> five >> fifteen) text += "load average " + one + " " + five + " " + fifteen;
  std::ifstream pressure("/proc/pressure/cpu");
  std::string kind, avg10;
  // The file's first line looks like "some avg10=1.23 avg60=...", so the second word brings its
  // own label into the text.
  if (pressure >> kind >> avg10 && kind == "some") text += ", CPU pressure " + avg10 + " %";
  return text;
}

// Merges one panel's log, its stalls and the matching traces into a single list by time, then
// writes the verdicts on the last misses and the stretch of events around them. Several traces can
// belong to one panel, when a test ran the program more than once.
std::string PanelText(const TPanelRecord& panel, const std::vector<const TTrace*>& traces) {
  std::ostringstream out;
  out << "--- " << panel.Name << ": its log";
  if (traces.empty()) out << " (no trace of the program names its COM number)";
  for (std::size_t i = 0; i < traces.size(); ++i)
    out << (i == 0 ? " beside the trace" : ",") << " [" << traces[i]->Label << "]"
        << (traces[i]->Anchored ? "" : " (no steady-clock reading in its header: times not lined up)");
  out << "\n";

  std::vector<TEvent> events;
  for (const auto& entry : panel.Log) events.push_back({SecondsOf(entry.Time), "panel", EntryText(entry)});
  for (const auto& [at, late] : panel.Stalls)
    events.push_back(
        {SecondsOf(at), "panel",
         "!! the panel's thread woke " + Fixed(std::chrono::duration<double>(late).count()) + " s late"});
  for (const TTrace* trace : traces)
    for (const auto& line : trace->Lines) events.push_back({line.Time, trace->Label, line.Text});
  // Stable, so events with equal times keep the order they were added in: the panel's log, its
  // stalls, then the traces.
  std::stable_sort(events.begin(), events.end(),
                   [](const TEvent& a, const TEvent& b) { return a.Time < b.Time; });
  // The code below takes the first and last event, so an empty list has to end here.
  if (events.empty()) return out.str() + "    (nothing logged)\n";

  // Summaries of each side over the whole run.
  double worstStall = 0;
  for (const auto& stall : panel.Stalls)
    worstStall = std::max(worstStall, std::chrono::duration<double>(stall.second).count());
  // The earliest event of either side is time 0 for the verdicts and the time lines alike, so
  // their numbers can be compared directly.
  const double zero = events.front().Time;
  // The program's last waits that ended with nothing: of each trace (each run of the program), the
  // last ones, those that ended the run when it failed.
  std::vector<std::pair<double, std::string>> misses;
  std::vector<double> focuses;  // the last miss of each trace
  for (const TTrace* trace : traces) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < trace->Lines.size(); ++i)
      if (trace->Lines[i].Text.rfind("wait ", 0) == 0 &&
          trace->Lines[i].Text.find("nothing came") != std::string::npos)
        found.push_back(i);
    // With five misses found, first is 3 and the verdicts cover indexes 3 and 4; with two or fewer
    // it is 0 and covers what there is.
    const std::size_t first = found.size() > MissesPerTrace ? found.size() - MissesPerTrace : 0;
    for (std::size_t k = first; k < found.size(); ++k) {
      double timeout = 0;
      std::sscanf(trace->Lines[found[k]].Text.c_str(), "wait %lf", &timeout);
      misses.emplace_back(trace->Lines[found[k]].Time, Verdict(*trace, found[k], timeout, panel, zero));
    }
    if (!found.empty()) focuses.push_back(trace->Lines[found.back()].Time);
  }
  // The misses were gathered trace by trace; sorting puts them in order of time over all the runs,
  // and the numbers printed below follow that order.
  std::sort(misses.begin(), misses.end());
  std::sort(focuses.begin(), focuses.end());
  // The list is sorted, so dropping from the front keeps the latest ones.
  if (focuses.size() > TimeLinesShown) focuses.erase(focuses.begin(), focuses.end() - TimeLinesShown);

  out << "    times in seconds from " << Fixed(zero, 6) << " on the steady clock; the panel's thread woke "
      << panel.Stalls.size() << " time(s) "
      << Fixed(std::chrono::duration<double>(panelsim::TPanelSim::StallThreshold).count(), 3)
      << " s or more late (worst " << Fixed(worstStall) << " s)"
      << (panel.Priority.empty() ? "" : "; its priority: " + panel.Priority) << "\n";
  for (std::size_t i = 0; i < misses.size(); ++i)
    out << "    miss " << (i + 1) << ": " << misses[i].second << "\n";

  // The events around the last miss of each run, or the end.
  if (focuses.empty()) focuses.push_back(events.back().Time);
  for (const double focus : focuses) {
    // Counts the events up to and including the focus. With at = 50 of 200 events, from is 20 and
    // to is 58, printed as events 21 to 58. The focus is the time of an event in the list, so at
    // is at least 1 and from is a valid index.
    std::size_t at = 0;
    while (at < events.size() && events[at].Time <= focus) ++at;
    const std::size_t from = at > EventsBefore ? at - EventsBefore : 0;
    const std::size_t to = std::min(events.size(), at + EventsAfter);
    out << "    time line, events " << (from + 1) << " to " << to << " of " << events.size() << ":\n";
    // Starts with the first event shown, so its step reads 0 and not the gap to an event that is
    // left out.
    double previous = events[from].Time;
    for (std::size_t i = from; i < to; ++i) {
      const TEvent& event = events[i];
      char head[64];
      std::snprintf(head, sizeof head, "    %10.4f %+8.4f  ", event.Time - zero, event.Time - previous);
      previous = event.Time;
      const std::string side = event.Side == "panel" ? "panel       " : "  program [" + event.Side + "] ";
      out << head << side << Clip(event.Text) << "\n";
    }
  }
  return out.str();
}

}  // namespace

// Pairs panels and traces by COM number and joins their reports; a trace can appear under more
// than one panel. No panels gives an empty text, which is how OnTestEnd stays silent after a test
// that passed.
std::string EvidenceText(const std::vector<TPanelRecord>& panels, const std::vector<TTraceRecord>& traces) {
  if (panels.empty()) return {};
  // Filled completely before pointers to its elements are taken below; adding to it later could
  // move the elements and leave matching and shown pointing at nothing.
  std::vector<TTrace> parsed;
  for (const auto& record : traces) parsed.push_back(ParseTrace(record));
  std::ostringstream out;
  out << "=== Timing evidence: the panels' logs beside the programs' traces of the line";
  if (const std::string machine = MachineText(); !machine.empty()) out << " (machine now: " << machine << ")";
  out << "\n";
  std::set<const TTrace*> shown;
  for (const auto& panel : panels) {
    std::vector<const TTrace*> matching;
    for (const auto& trace : parsed)
      if (std::any_of(panel.Coms.begin(), panel.Coms.end(),
                      [&](int com) { return trace.Coms.count(com) > 0; }))
        matching.push_back(&trace);
    for (const TTrace* trace : matching) shown.insert(trace);
    out << PanelText(panel, matching);
  }
  for (const auto& trace : parsed) {
    // A trace of a process that opened no port (the test's own, when its program ran elsewhere).
    if (shown.count(&trace) > 0 || trace.Coms.empty()) continue;
    out << "--- the trace [" << trace.Label << "] names no panel's COM number; it ends:\n";
    // Only the last 15 lines, since the end of a run is where it failed; a shorter trace is shown
    // whole.
    const std::size_t first = trace.Lines.size() > 15 ? trace.Lines.size() - 15 : 0;
    for (std::size_t i = first; i < trace.Lines.size(); ++i)
      out << "    " << Fixed(trace.Lines[i].Time, 6) << " " << Clip(trace.Lines[i].Text) << "\n";
  }
  out << "=== end of the timing evidence\n";
  return out.str();
}

namespace {

// ----------------------------------------------------------------------------------------------
// The listener: what it gathers, and when it prints

struct TTraceFile {
  fs::path Path;
  std::string Label;
  bool Owned = false;  // made here, removed here
  ETraceClock Clock = ETraceClock::Monotonic;
};

// What turns a reading of the clock into one of CLOCK_MONOTONIC, now.
double OffsetOf(ETraceClock clock) {
  // Trace lines and the panel's log are compared on CLOCK_MONOTONIC, so its readings need no
  // change. The raw clock is not adjusted to keep time and drifts away from it, so the difference
  // has to be measured rather than assumed.
  if (clock == ETraceClock::Monotonic) return 0.0;
  timespec monotonic{}, raw{};
  clock_gettime(CLOCK_MONOTONIC, &monotonic);
  clock_gettime(CLOCK_MONOTONIC_RAW, &raw);
  // The nanosecond part may be negative and the sum still holds: 1001.1 against 1000.9 is 1 - 0.8
  // = 0.2 s.
  return static_cast<double>(monotonic.tv_sec - raw.tv_sec) +
         static_cast<double>(monotonic.tv_nsec - raw.tv_nsec) * 1e-9;
}

// A file that cannot be opened gives an empty text, which ParseTrace turns into a trace without
// lines.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file and the files a run of several ports makes beside it (FILE.COMn).
std::vector<fs::path> FilesOf(const fs::path& path) {
  std::vector<fs::path> files;
  std::error_code error;
  if (fs::exists(path, error)) files.push_back(path);
  // The dot belongs to the prefix: "run-1.txt." matches "run-1.txt.COM2" but not another trace
  // whose name merely begins alike.
  const std::string prefix = path.filename().string() + ".";
  // A bare file name has an empty parent path, which cannot be listed, so the current folder
  // stands in for it.
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  for (fs::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error))
    if (entry->path().filename().string().rfind(prefix, 0) == 0) files.push_back(entry->path());
  return files;
}

void RemoveFiles(const TTraceFile& file) {
  // Files handed in through AddTrace belong to the caller and stay on the disk.
  if (!file.Owned) return;
  std::error_code ignored;
  for (const auto& path : FilesOf(file.Path)) fs::remove(path, ignored);
}

// Copies what a report needs out of the panel, so the evidence can be written after the panel is
// gone. The COM numbers come from the names of its links, "com12" giving 12; a panel without such
// a link is named by its slave path.
TPanelRecord RecordOf(const panelsim::TPanelSim& panel) {
  TPanelRecord record;
  for (const auto& link : panel.Published()) {
    int com = 0;
    if (std::sscanf(link.filename().string().c_str(), "com%d", &com) == 1) record.Coms.push_back(com);
  }
  std::string name;
  for (int com : record.Coms) name += (name.empty() ? "COM" : ", COM") + std::to_string(com);
  record.Name = (name.empty() ? panel.SlavePath() : name) + " (" + panel.Identity() + ")";
  record.Log = panel.Log();
  for (const auto& stall : panel.Stalls()) record.Stalls.emplace_back(stall.Time, stall.Late);
  record.Priority = panel.ThreadPriority();
  return record;
}

// Collects panels and traces while tests run and prints them when one fails. As a panel watcher it
// hears of panels starting and stopping, and as a GoogleTest listener it knows which test they
// belong to. What comes during a test is dropped at that test's end; traces made outside one, as
// in a suite's set-up, last until the suite ends. The fields are used under m_mutex.
class TListener final : public testing::EmptyTestEventListener, public panelsim::TPanelSim::IWatcher {
 public:
  static TListener& Instance() {
    static TListener* listener = new TListener;  // owned by GoogleTest's list of listeners
    return *listener;
  }

  // Chooses a path for a program to write its trace to; the file itself is not made here. The
  // process id in the folder's name keeps test programs that run side by side apart.
  fs::path NewTrace(const std::string& label, ETraceClock clock) {
    std::lock_guard lock(m_mutex);
    if (m_dir.empty()) {
      m_dir = fs::temp_directory_path() / ("uze-evidence-" + std::to_string(getpid()));
      fs::create_directories(m_dir);
    }
    std::string name;
    for (char c : label) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    // The counter keeps names unique when a label is used again: "COM 1 run" may become
    // "COM-1-run-3.txt".
    const fs::path path = m_dir / (name + "-" + std::to_string(++m_count) + ".txt");
    (m_inTest ? m_testTraces : m_suiteTraces).push_back({path, label, true, clock});
    return path;
  }

  void AddTrace(const fs::path& path, const std::string& label, ETraceClock clock) {
    std::lock_guard lock(m_mutex);
    (m_inTest ? m_testTraces : m_suiteTraces).push_back({path, label, false, clock});
  }

  // --- the panels ---
  void Started(panelsim::TPanelSim& panel) override {
    std::lock_guard lock(m_mutex);
    m_live.insert(&panel);
    // A panel started outside a test goes into m_live alone, which lets OnTestEnd tell the suite's
    // panels from the test's own.
    if (m_inTest) m_startedInTest.insert(&panel);
    StartInProcessTrace();
  }

  void Stopped(panelsim::TPanelSim& panel) override {
    // Taken before the lock, because the panel's accessors take a lock of their own, and while the
    // panel still exists: afterwards this record is all a report has of it.
    TPanelRecord record = RecordOf(panel);
    std::lock_guard lock(m_mutex);
    m_live.erase(&panel);
    m_startedInTest.erase(&panel);
    // A panel that stops between tests has no test to report on, so its record is dropped.
    if (m_inTest) m_stoppedInTest.push_back(std::move(record));
  }

  // --- the tests ---
  void OnTestProgramStart(const testing::UnitTest&) override { panelsim::TPanelSim::SetWatcher(this); }

  void OnTestProgramEnd(const testing::UnitTest&) override {
    // Withdrawn first, so that panels which stop later no longer call a listener that is clearing
    // up.
    panelsim::TPanelSim::SetWatcher(nullptr);
    std::lock_guard lock(m_mutex);
    StopInProcessTrace();
    for (const auto& file : m_suiteTraces) RemoveFiles(file);
    m_suiteTraces.clear();
    std::error_code ignored;
    if (!m_dir.empty()) fs::remove_all(m_dir, ignored);
  }

  void OnTestStart(const testing::TestInfo&) override {
    std::lock_guard lock(m_mutex);
    m_inTest = true;
    // A panel of the suite is already running and will not report a start again, so its trace for
    // this test has to begin here.
    if (!m_live.empty()) StartInProcessTrace();
  }

  void OnTestEnd(const testing::TestInfo& info) override {
    // Filled under the lock and used after it; for a test that passed they stay empty.
    std::vector<panelsim::TPanelSim*> live;
    std::vector<TPanelRecord> panels;
    std::vector<TTraceRecord> traces;
    {
      std::lock_guard lock(m_mutex);
      m_inTest = false;
      // Ends the trace before its file is read below, so that the last lines are in it.
      const fs::path inProcess = StopInProcessTrace();
      const bool failed = info.result() != nullptr && info.result()->Failed();
      if (failed) {
        panels = std::move(m_stoppedInTest);
        // The panels the test started and left running; a test that started none ran its suite's.
        for (auto* panel : m_live)
          if (m_startedInTest.count(panel) > 0 || (panels.empty() && m_startedInTest.empty()))
            live.push_back(panel);
        std::vector<TTraceFile> files = m_testTraces;
        // The suite's traces are read too, since a program started in its set-up may be the one
        // that was late. They are not removed here, as later tests may need them.
        files.insert(files.end(), m_suiteTraces.begin(), m_suiteTraces.end());
        if (!inProcess.empty()) files.push_back({inProcess, "in the test's process", true});
        // Reads the files now, before they are removed below. A file made for a further port adds
        // its ending to the label, as in "run .COM2".
        for (const auto& file : files)
          for (const auto& path : FilesOf(file.Path))
            traces.push_back({file.Label + (path == file.Path ? "" : " " + path.extension().string()),
                              ReadFile(path), OffsetOf(file.Clock)});
      }
      // Clearing up is done whether the test failed or passed, so nothing is carried over into the
      // next test's evidence.
      for (const auto& file : m_testTraces) RemoveFiles(file);
      std::error_code ignored;
      if (!inProcess.empty()) fs::remove(inProcess, ignored);
      m_testTraces.clear();
      m_stoppedInTest.clear();
      m_startedInTest.clear();
    }
    // Outside the lock: a live panel's accessors take its own.
    for (auto* panel : live) panels.push_back(RecordOf(*panel));
    const std::string text = EvidenceText(panels, traces);
    // Written in one piece and flushed, so the evidence is out before the next test prints
    // anything.
    if (!text.empty()) {
      std::fputs(text.c_str(), stdout);
      std::fflush(stdout);
    }
  }

  void OnTestSuiteEnd(const testing::TestSuite&) override {
    std::lock_guard lock(m_mutex);
    for (const auto& file : m_suiteTraces) RemoveFiles(file);
    m_suiteTraces.clear();
  }

 private:
  TListener() = default;

  // The trace of a program in this process, over the system's ports, unless something else (a
  // test's own trace) is installed there. Lock held.
  void StartInProcessTrace() {
    // A second call changes nothing, so each panel that starts may ask for the trace.
    if (m_inProcess || &DefaultSerialPlatform() != &SystemSerialPlatform()) return;
    if (m_dir.empty()) {
      m_dir = fs::temp_directory_path() / ("uze-evidence-" + std::to_string(getpid()));
      fs::create_directories(m_dir);
    }
    m_inProcessFile = m_dir / ("in-process-" + std::to_string(++m_count) + ".txt");
    std::string error;
    m_inProcess = TTracePlatform::Create(SystemSerialPlatform(), m_inProcessFile.string(), error);
    // When the trace cannot be created the default platform stays as it was, and the test runs on
    // without this evidence.
    if (m_inProcess) SetDefaultSerialPlatform(m_inProcess.get());
  }

  // Ends it (the file is complete); its file, or an empty path. Lock held.
  fs::path StopInProcessTrace() {
    if (!m_inProcess) return {};
    // Taken out of use before the object is destroyed, or the default would point at a platform
    // that no longer exists. A platform that something else has installed meanwhile is left in
    // place.
    if (&DefaultSerialPlatform() == m_inProcess.get()) SetDefaultSerialPlatform(nullptr);
    m_inProcess.reset();
    // Hands over the path and empties the field, so the file is reported and removed once.
    return std::exchange(m_inProcessFile, {});
  }

  std::mutex m_mutex;
  // Decides which list a new trace goes into, and whether a panel counts as the test's own.
  bool m_inTest = false;
  fs::path m_dir;
  int m_count = 0;
  // Pointers to panels owned elsewhere, held from Started to Stopped.
  std::set<panelsim::TPanelSim*> m_live;
  std::set<panelsim::TPanelSim*> m_startedInTest;
  // Copies, because these panels may be gone by the time the test's result is known.
  std::vector<TPanelRecord> m_stoppedInTest;
  std::vector<TTraceFile> m_testTraces;
  std::vector<TTraceFile> m_suiteTraces;
  std::unique_ptr<TTracePlatform> m_inProcess;
  fs::path m_inProcessFile;
};

}  // namespace

fs::path ProgramTrace(const std::string& label, ETraceClock clock) {
  return TListener::Instance().NewTrace(label, clock);
}

void AddProgramTrace(const fs::path& file, const std::string& label, ETraceClock clock) {
  TListener::Instance().AddTrace(file, label, clock);
}

// Call it once, after InitGoogleTest and before RUN_ALL_TESTS: the panels' watcher is set only
// when the test program's start is announced, and GoogleTest's list takes ownership of the
// listener.
void Install() {
  testing::UnitTest::GetInstance()->listeners().Append(&TListener::Instance());
}

}  // namespace timingevidence
