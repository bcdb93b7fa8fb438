// uze-upgrade-console: one whole upgrade of the panel on a COM port, from a console window. It
// drives the same upgrade procedures as the windowed program and shows what they report as lines
// of text: the status line, the gauge in steps of ten per cent, and every message. Messages and
// the jumper instructions wait for Enter, as their windows wait for a click, unless --yes is given
// (for a panel whose jumpers move by themselves, as the simulated one's do).
//
//   uze-upgrade-console [--port N] [--yes]
// Exit status: 0 when the upgrade completed, 1 when it did not, 2 for a wrong command line.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/AppHooks.h"
#include "protocol/Gauge.h"
#include "serial/Ports.h"
#include "upgrade/Upgrade.h"
#include "upgrade/UpgradeUi.h"

namespace {

const char* const CompletionCaption = "Firmware upgrade completed";

void PrintLine(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// Message texts break lines with carriage returns alone.
std::string ConsoleText(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\r' ? '\n' : c;
  return out;
}

class TConsoleGauge : public TGauge {
 public:
  int Max() const override { return m_max; }
  int Progress() const override { return m_progress; }
  void SetMax(int max) override {
    m_max = max < 0 ? 0 : max;
    if (m_progress > m_max) m_progress = m_max;
  }
  void SetProgress(int progress) override {
    m_progress = progress < 0 ? 0 : progress > m_max ? m_max : progress;
    const int tenth = m_max == 0 ? 0 : m_progress * 10 / m_max;
    if (m_progress == 0) {
      m_shownTenth = 0;
    } else if (tenth > m_shownTenth) {
      m_shownTenth = tenth;
      PrintLine("  " + std::to_string(tenth * 10) + "%");
    }
  }
  void RepaintNow() override {}

 private:
  int m_max = 100;
  int m_progress = 0;
  int m_shownTenth = 0;
};

class TConsoleUi : public TUpgradeUi {
 public:
  TConsoleUi(std::string port, bool answerAtOnce) : m_port(std::move(port)), m_answerAtOnce(answerAtOnce) {
    SetNoticeHandler([this](const std::string& caption, const std::string& text, int32_t) {
      if (caption == CompletionCaption) m_completed = true;
      PrintLine(caption.empty() ? "** " + ConsoleText(text) : "** " + caption + " " + ConsoleText(text));
      WaitForEnter();
    });
  }
  ~TConsoleUi() override { SetNoticeHandler(nullptr); }
  TConsoleUi(const TConsoleUi&) = delete;
  TConsoleUi& operator=(const TConsoleUi&) = delete;

  bool Completed() const { return m_completed; }

  std::string PortText() override { return m_port; }
  void SetStatusText(const std::string& text) override {
    if (!text.empty() && text != m_status) PrintLine(text);
    m_status = text;
  }
  void SetStatusColor(TStatusColor) override {}
  void RepaintStatus() override {}
  TGauge& Gauge() override { return m_gauge; }
  void RepaintMainWindow() override {}
  void EnableTimer2() override {}
  void ShowJumperInstructions() override {
    PrintLine("** Fit the PRG and SERV jumpers on the panel's board, then power the panel up.");
    WaitForEnter();
  }
  bool TutorialVisible() override { return false; }
  void ShowTutorial() override {}
  void HideTutorial() override {}
  void RepaintTutorial() override {}
  void PlaceTutorialBesideMain(bool) override {}
  void TutorialStep1AtStart() override {}
  void TutorialStep3() override {}
  void TutorialIntro() override {}

 private:
  void WaitForEnter() {
    if (m_answerAtOnce) return;
    PrintLine("   (press Enter)");
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
  }

  std::string m_port;
  bool m_answerAtOnce;
  bool m_completed = false;
  std::string m_status;
  TConsoleGauge m_gauge;
};

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: uze-upgrade-console [--port N] [--yes]\n"
               "Upgrades the firmware of the UZE Unit panel on COM port N (default 1).\n"
               "  --port N   the COM port number, 1 to 64\n"
               "  --yes      do not wait for Enter after messages and instructions\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string port = "1";
  bool answerAtOnce = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--yes") {
      answerAtOnce = true;
    } else if (arg == "--port" && i + 1 < argc) {
      port = argv[++i];
      const int number = std::atoi(port.c_str());
      if (std::to_string(number) != port || number < 1 || number > 64) {
        std::fprintf(stderr, "uze-upgrade-console: the port is a number from 1 to 64\n");
        return 2;
      }
    } else if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      return 0;
    } else {
      PrintUsage(stderr);
      return 2;
    }
  }
  ResetPanelComm();
  TConsoleUi ui(port, answerAtOnce);
  PrintLine("Upgrading the panel on COM" + port + "...");
  RunUpgrade(ui);
  return ui.Completed() ? 0 : 1;
}
