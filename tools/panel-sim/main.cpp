// uze-panel-sim: a simulated UZE Unit panel on a pseudo-terminal, published as COM n, with a
// technician who follows the tool's dialogs (auto mode). Prints a line per stage and, on SIGINT or
// SIGTERM, what the panel now holds.

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LogFile.h"
#include "PanelModels.h"
#include "PanelSim.h"

namespace {

using panelsim::EDirection;
using panelsim::EExchange;
using panelsim::EState;
using panelsim::TLogEntry;

struct TOptions {
  std::string Model = "UZER2";
  std::string Version = "2.05";
  std::optional<std::string> Identity;
  std::optional<std::string> PortDir;
  int Com = 1;
  bool WireTime = false;
  double RestartSeconds = 1.5;
  double EraseSeconds = 0.2;
  double ReplyDelaySeconds = 0.0;
  double AdapterLatencySeconds = 0.0;
  std::optional<std::string> LogFile;
  std::optional<std::uint32_t> CutAtBlock;
  bool Verbose = false;
};

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: uze-panel-sim [options]\n"
               "A simulated UZE Unit panel on a pseudo-terminal. A technician follows the tool's\n"
               "dialogs: jumpers are fitted and removed, and the panel powered, as the tool asks.\n"
               "\n"
               "  --model NAME          model in the identity block (default UZER2; UZET4, UZE7, ...)\n"
               "  --version V           firmware version, 4 characters (default 2.05)\n"
               "  --identity TEXT       the whole identity block (12 characters: model in 1-5,\n"
               "                        version in 9-12) instead of --model and --version\n"
               "  --port-dir DIR        publish the port as DIR/comN (default: $UZE_PORT_DIR if set)\n"
               "  --com N               the COM number to publish (default 1)\n"
               "  --wire-time           every byte takes its real time on the line\n"
               "  --restart-seconds S   silence after a reset (default 1.5)\n"
               "  --erase-seconds S     flash erase time of the boot loader (default 0.2, below 1)\n"
               "  --reply-delay S       the panel's processing time before each answer (default 0)\n"
               "  --adapter-latency MS  a USB serial adapter between panel and tool: the panel's\n"
               "                        bytes reach the tool at its latency timer's ticks (1 for\n"
               "                        low latency, 16 a common default; default 0: a plain line)\n"
               "  --log FILE            when stopped, write the panel's whole log to FILE (one entry\n"
               "                        a line, steady-clock times; for a bench in another process)\n"
               "  --cut-at-block N      the first download leaves the panel halfway: flash block N\n"
               "                        (0 to 447) goes unanswered\n"
               "  --verbose             print every exchange\n"
               "  --help                this text\n"
               "\n"
               "Stop it with Ctrl-C (SIGINT) or SIGTERM.\n");
}

bool ParseSeconds(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || v < 0.0 || v > 3600.0) return false;
  value = v;
  return true;
}

// Returns false (after a message) when the command line is wrong.
bool ParseOptions(int argc, char** argv, TOptions& options, bool& help) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "uze-panel-sim: %s needs a value\n", arg.c_str());
        return nullptr;
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--wire-time") {
      options.WireTime = true;
    } else if (arg == "--verbose") {
      options.Verbose = true;
    } else if (arg == "--model" || arg == "--version" || arg == "--identity" || arg == "--port-dir" ||
               arg == "--com" || arg == "--restart-seconds" || arg == "--erase-seconds" ||
               arg == "--reply-delay" || arg == "--adapter-latency" || arg == "--log" ||
               arg == "--cut-at-block") {
      const char* v = value();
      if (!v) return false;
      bool ok = true;
      if (arg == "--model") {
        options.Model = v;
        ok = !options.Model.empty() && options.Model.size() <= 8;
      } else if (arg == "--version") {
        options.Version = v;
        ok = options.Version.size() <= 4;
      } else if (arg == "--identity") {
        options.Identity = v;
        ok = options.Identity->size() == 12;
      } else if (arg == "--port-dir") {
        options.PortDir = v;
      } else if (arg == "--log") {
        options.LogFile = v;
        ok = !options.LogFile->empty();
      } else if (arg == "--com") {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        ok = *end == '\0' && n >= 1 && n <= 64;
        options.Com = static_cast<int>(n);
      } else if (arg == "--cut-at-block") {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        ok = *end == '\0' && n >= 0 && n < 448;
        options.CutAtBlock = static_cast<std::uint32_t>(n);
      } else if (arg == "--restart-seconds") {
        ok = ParseSeconds(v, options.RestartSeconds);
      } else if (arg == "--erase-seconds") {
        ok = ParseSeconds(v, options.EraseSeconds);
      } else if (arg == "--adapter-latency") {
        double ms = 0.0;
        ok = ParseSeconds(v, ms) && ms <= 1000.0;
        options.AdapterLatencySeconds = ms / 1000.0;
      } else {
        ok = ParseSeconds(v, options.ReplyDelaySeconds);
      }
      if (!ok) {
        std::fprintf(stderr, "uze-panel-sim: bad value for %s: %s\n", arg.c_str(), v);
        return false;
      }
    } else {
      std::fprintf(stderr, "uze-panel-sim: unknown option %s (try --help)\n", arg.c_str());
      return false;
    }
  }
  return true;
}

std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out;
}

std::string Hex(std::uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string Span(std::uint32_t first, std::uint32_t last) {
  return first == last ? Hex(first) : Hex(first) + "-" + Hex(last);
}

// Where the upgrade of the identity's model writes (from the catalogue of panel models), and how
// much of the flash it fills.
using panelmodels::TArea;

struct TExpectation {
  std::vector<TArea> Areas;
  std::uint32_t FlashEnd;  // one past the last flash byte the download sends
};

TExpectation ExpectedFor(const std::string& identity) {
  const auto model = panelmodels::ModelOf(identity);
  return {panelmodels::Areas(model), static_cast<std::uint32_t>(panelmodels::FlashRegionSize(model))};
}

// Turns the panel's log into lines a person can follow.
class TReporter {
 public:
  TReporter(bool verbose, std::vector<TArea> areas)
      : m_verbose(verbose), m_areas(std::move(areas)), m_start(panelsim::TClock::now()) {}

  void operator()(const TLogEntry& e) {
    if (m_verbose) PrintRaw(e);
    switch (e.Direction) {
      case EDirection::FromPanel:
        return;
      case EDirection::Event:
        return OnEvent(e);
      case EDirection::ToPanel:
        return OnRequest(e);
    }
  }

  void Finish() { FlushWrites(); }

 private:
  void Line(panelsim::TClock::time_point when, const std::string& text) {
    const double seconds = std::chrono::duration<double>(when - m_start).count();
    std::printf("[%9.3f] %s\n", seconds, text.c_str());
    std::fflush(stdout);
  }

  void PrintRaw(const TLogEntry& e) {
    const char* dir = e.Direction == EDirection::ToPanel     ? "tool->panel"
                      : e.Direction == EDirection::FromPanel ? "panel->tool"
                                                             : "event";
    std::string bytes = panelsim::HexBytes(e.Bytes, 16);
    if (e.Bytes.size() > 16) bytes += " (" + std::to_string(e.Bytes.size()) + " bytes)";
    Line(e.Time, std::string("  ") + dir + " @" + std::to_string(e.Baud) + " " + e.Text +
                     (bytes.empty() ? "" : ": " + bytes));
  }

  void OnEvent(const TLogEntry& e) {
    if (e.Text.starts_with("line at ")) {
      FlushWrites();
      Line(e.Time,
           (m_portOpen ? "tool switched the port to " : "tool opened the port at ") + e.Text.substr(8));
      m_portOpen = true;
      return;
    }
    if (e.Text.starts_with("port closed")) {
      FlushWrites();
      m_portOpen = false;
      Line(e.Time, "tool closed the port");
      return;
    }
    if (e.Text.starts_with("ignored") || e.Text.starts_with("fault")) return;
    FlushWrites();
    if (m_lastState && *m_lastState != e.State) OnLeave(*m_lastState, e);
    m_lastState = e.State;
    Line(e.Time, (e.Text.starts_with("technician") ? "" : "panel: ") + e.Text);
  }

  void OnLeave(EState state, const TLogEntry& e) {
    if ((state == EState::Kernel || state == EState::Loader) && m_flashCount > 0) {
      Line(e.Time, "flash: " + std::to_string(m_flashCount) + " blocks of 128 bytes taken");
      m_flashCount = 0;
      m_flashReported = 0;
    }
  }

  void OnRequest(const TLogEntry& e) {
    switch (e.Kind) {
      case EExchange::ServiceWrite: {
        const std::uint32_t address = e.Bytes[1] | (e.Bytes[2] << 8);
        const std::uint32_t count = e.Bytes[3] + 1u;
        if (m_run && m_run->Last + 1 == address) {
          m_run->Last = address + count - 1;
        } else {
          FlushWrites();
          m_run = TRun{address, address + count - 1, e.Time};
        }
        return;
      }
      case EExchange::ServiceRead:
        FlushWrites();
        Line(e.Time, std::string(e.Text) +
                         (e.Bytes[1] == 0 && e.Bytes[2] == 0 && e.Bytes[3] == 11 ? " (identity)" : ""));
        return;
      case EExchange::Command:
        FlushWrites();
        Line(e.Time, e.Text);
        return;
      case EExchange::LinkProbe:
        if (!m_probeReported) Line(e.Time, "boot loader: link probe answered");
        m_probeReported = true;
        return;
      case EExchange::Erase:
        m_probeReported = false;
        Line(e.Time, "boot loader: erase command");
        return;
      case EExchange::FlashBlock:
      case EExchange::FlashFrame: {
        ++m_flashCount;
        const unsigned total = e.Kind == EExchange::FlashBlock ? 448 : 424;
        const unsigned percent = m_flashCount * 100 / total;
        if (percent / 10 > m_flashReported / 10) {
          m_flashReported = percent;
          Line(e.Time,
               "flash: " + std::to_string(m_flashCount) + " blocks (" + std::to_string(percent) + "%)");
        }
        return;
      }
      case EExchange::LoaderFrame:
        Line(e.Time, "loader frame taken (" + std::to_string(e.Bytes.size()) + " bytes)");
        return;
      case EExchange::EndFrame:
        Line(e.Time, "end frame taken");
        return;
      case EExchange::None:
      case EExchange::KernelByte:
      case EExchange::KernelAccept:
      case EExchange::Restart:
        return;
    }
  }

  void FlushWrites() {
    if (!m_run) return;
    const auto count = m_run->Last - m_run->First + 1;
    std::string names;
    for (const auto& area : m_areas) {
      if (area.Last < m_run->First || area.First > m_run->Last) continue;
      if (names.find(area.Name) != std::string::npos) continue;
      names += names.empty() ? " (" : ", ";
      names += area.Name;
    }
    if (!names.empty()) names += ")";
    Line(m_run->Time, "wrote " + std::to_string(count) + (count == 1 ? " byte at " : " bytes at ") +
                          Span(m_run->First, m_run->Last & 0xFFFF) + names);
    m_run.reset();
  }

  struct TRun {
    std::uint32_t First;
    std::uint32_t Last;
    panelsim::TClock::time_point Time;
  };

  bool m_verbose;
  std::vector<TArea> m_areas;
  panelsim::TClock::time_point m_start;
  bool m_portOpen = false;
  bool m_probeReported = false;
  std::optional<EState> m_lastState;
  std::optional<TRun> m_run;
  unsigned m_flashCount = 0;
  unsigned m_flashReported = 0;
};

void PrintSummary(const panelsim::TPanelSim& panel, const std::string& startIdentity) {
  const std::string identity = panel.Identity();
  std::printf("\nThe panel now holds:\n");
  std::printf("  identity  \"%s\", version %s (was %s); %s\n", Printable(identity).c_str(),
              Printable(panel.Version()).c_str(), Printable(startIdentity.substr(8)).c_str(),
              panelsim::StateName(panel.State()));

  const auto expectation = ExpectedFor(startIdentity);
  const auto blocks = panel.FlashBlocksWritten();
  const auto flashBlocks = static_cast<std::size_t>(std::count(blocks.begin(), blocks.end(), true));
  const std::size_t wanted = expectation.FlashEnd / panelsim::FlashBlockSize;
  const bool flashComplete = std::all_of(blocks.begin(), blocks.begin() + wanted, [](bool b) { return b; });
  std::printf("  flash     %zu blocks of 128 bytes written; 0x0000-%s %s\n", flashBlocks,
              Hex(expectation.FlashEnd - 1).c_str(), flashComplete ? "complete" : "not complete");
  const auto kernel = panel.Kernel();
  const auto loader = panel.LoaderFrame();
  if (!kernel.empty()) std::printf("  kernel    %zu bytes received\n", kernel.size());
  if (!loader.empty()) std::printf("  loader    %zu-byte frame received\n", loader.size());

  const auto written = panel.WrittenMask();
  const auto memory = panel.Memory();
  std::vector<bool> known(panelsim::MemorySize, false);
  std::printf("  memory written by service frames:\n");
  for (const auto& area : expectation.Areas) {
    std::size_t count = 0;
    for (std::uint32_t a = area.First; a <= area.Last; ++a) {
      count += written[a] ? 1 : 0;
      known[a] = true;
    }
    const std::size_t size = area.Last - area.First + 1;
    std::string values;
    if (size <= 4 && count == size) {
      values = " =";
      for (std::uint32_t a = area.First; a <= area.Last; ++a) {
        char hex[6];
        std::snprintf(hex, sizeof hex, " %02X", memory[a]);
        values += hex;
      }
    }
    std::printf("    %-13s %-36s %5zu of %5zu bytes  %s%s\n", Span(area.First, area.Last).c_str(), area.Name,
                count, size,
                count == size ? "complete"
                : count == 0  ? "not written"
                              : "partial",
                values.c_str());
  }
  std::size_t elsewhere = 0;
  std::string ranges;
  for (const auto& range : panel.WrittenRanges()) {
    for (std::uint32_t a = range.First; a <= range.Last; ++a) {
      if (known[a]) continue;
      ++elsewhere;
    }
    bool outside = false;
    for (std::uint32_t a = range.First; a <= range.Last && !outside; ++a) outside = !known[a];
    if (outside) {
      ranges += ' ';
      ranges += Span(range.First, range.Last);
    }
  }
  if (elsewhere == 0)
    std::printf("    nothing written elsewhere\n");
  else
    std::printf("    %zu bytes written elsewhere, in:%s\n", elsewhere, ranges.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  bool help = false;
  if (!ParseOptions(argc, argv, options, help)) return 2;
  if (help) {
    PrintUsage(stdout);
    return 0;
  }
  if (!options.PortDir) {
    if (const char* dir = std::getenv("UZE_PORT_DIR"); dir && *dir) options.PortDir = dir;
  }

  // The signals are taken by sigwait below; block them before the panel's thread starts, so that
  // it inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  panelsim::TConfig config;
  config.Identity =
      options.Identity ? *options.Identity : panelsim::MakeIdentity(options.Model, options.Version);
  config.Auto = true;
  config.WireTime = options.WireTime;
  config.RestartSeconds = options.RestartSeconds;
  config.EraseSeconds = options.EraseSeconds;
  config.ReplyDelaySeconds = options.ReplyDelaySeconds;
  config.AdapterLatencySeconds = options.AdapterLatencySeconds;
  // The reporter follows the log as it goes; keep little of it unless it is to be written out.
  if (!options.LogFile) config.LogLimit = 1000;

  try {
    TReporter reporter(options.Verbose, ExpectedFor(config.Identity).Areas);
    panelsim::TPanelSim panel(config);
    panel.SetObserver([&reporter](const TLogEntry& e) { reporter(e); });
    if (options.CutAtBlock) {
      panel.AddFault({.Match = {.Kind = EExchange::FlashBlock, .Index = *options.CutAtBlock},
                      .Kind = panelsim::EFault::NoAnswer});
    }
    std::printf("UZE Unit panel simulator: identity \"%s\" on %s\n", Printable(config.Identity).c_str(),
                panel.SlavePath().c_str());
    if (options.PortDir) {
      const auto link = panel.Publish(*options.PortDir, options.Com);
      std::printf("published as COM%d: %s (UZE_PORT_DIR=%s)\n", options.Com, link.c_str(),
                  options.PortDir->c_str());
    }
    std::printf("auto mode: jumpers and power follow the tool's instructions%s\n",
                options.WireTime ? "; bytes take their wire time" : "");
    if (options.AdapterLatencySeconds > 0.0)
      std::printf("behind a USB adapter with a latency timer of %g ms\n",
                  options.AdapterLatencySeconds * 1000.0);
    std::fflush(stdout);

    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    // The adapter's ticks are read while the line still exists.
    panelsim::TLogFile logFile;
    if (options.LogFile) {
      for (TLogEntry& entry : panel.Log()) {
        const auto tick =
            entry.Direction == EDirection::FromPanel ? panel.AdapterTickAfter(entry.Time) : entry.Time;
        logFile.Entries.push_back({std::move(entry), tick});
      }
    }
    panel.Stop();
    reporter.Finish();
    if (options.LogFile) {
      logFile.Identity = panel.Identity();
      if (!panelsim::WriteLogFile(*options.LogFile, logFile))
        std::fprintf(stderr, "uze-panel-sim: cannot write the log to %s\n", options.LogFile->c_str());
    }
    std::printf("\nstopped by %s\n", strsignal(signal));
    PrintSummary(panel, config.Identity);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "uze-panel-sim: %s\n", error.what());
    return 1;
  }
  return 0;
}
