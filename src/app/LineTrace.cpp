/*
 * Keeps at most one serial line trace for the whole process and adds to it what the technician
 * sees. Starting a trace makes a TTracePlatform over the system's ports the default platform and
 * observes the notices. RunWithTrace wraps the UI so that status changes land in the same trace,
 * then closes the run with a line built from the last status and the last notice.
 */
#include "app/LineTrace.h"

#include <memory>
#include <mutex>

#include "app/Options.h"
#include "hooks/AppHooks.h"
#include "serial/TracePlatform.h"
#include "upgrade/Upgrade.h"

namespace {

// Guards both the trace pointer and the last notice. It is not recursive and NoteLineTrace takes
// it, so callers must leave their own locked block before they note anything.
std::mutex TraceMutex;
std::unique_ptr<TTracePlatform>& Trace() {
  static std::unique_ptr<TTracePlatform> trace;
  return trace;
}

// The last notice shown while a trace runs, for the end of a run.
std::string& LastNotice() {
  static std::string notice;
  return notice;
}

// Passes everything on to the window's own UI and notes in the trace each new status text.
class TTracedUi final : public TUpgradeUi {
 public:
  explicit TTracedUi(TUpgradeUi& ui) : m_ui(ui) {}
  // The status text the run left, "" when it set none.
  const std::string& LastStatus() const { return m_status; }
  bool StatusSet() const { return m_statusSet; }

  std::string PortText() override { return m_ui.PortText(); }
  void SetStatusText(const std::string& text) override {
    // Only a change is noted: "A", "A", "B" gives two notes, while all three calls reach the
    // window. A first text of "" is not noted either, but m_statusSet still records that the run
    // set one.
    if (text != m_status) NoteLineTrace("status \"" + text + "\"");
    m_status = text;
    m_statusSet = true;
    m_ui.SetStatusText(text);
  }
  void SetStatusColor(TStatusColor color) override { m_ui.SetStatusColor(color); }
  void RepaintStatus() override { m_ui.RepaintStatus(); }
  TGauge& Gauge() override { return m_ui.Gauge(); }
  void RepaintMainWindow() override { m_ui.RepaintMainWindow(); }
  void EnableTimer2() override { m_ui.EnableTimer2(); }
  void ShowJumperInstructions() override {
    NoteLineTrace("jumper instructions shown");
    m_ui.ShowJumperInstructions();
  }
  bool TutorialVisible() override { return m_ui.TutorialVisible(); }
  void ShowTutorial() override { m_ui.ShowTutorial(); }
  void HideTutorial() override { m_ui.HideTutorial(); }
  void RepaintTutorial() override { m_ui.RepaintTutorial(); }
  void PlaceTutorialBesideMain(bool topAligned) override { m_ui.PlaceTutorialBesideMain(topAligned); }
  void TutorialStep1AtStart() override { m_ui.TutorialStep1AtStart(); }
  void TutorialStep3() override { m_ui.TutorialStep3(); }
  void TutorialIntro() override { m_ui.TutorialIntro(); }

 private:
  TUpgradeUi& m_ui;
  std::string m_status;
  bool m_statusSet = false;
};

}  // namespace

bool StartLineTrace(const std::string& path, std::string& error) {
  // The old trace goes before the new file is tried, so a failure below leaves no trace running.
  StopLineTrace();
  std::unique_ptr<TTracePlatform> trace = TTracePlatform::Create(SystemSerialPlatform(), path, error);
  if (!trace) return false;
  trace->Note("uze-upgrade " + ProgramVersion());
  {
    std::lock_guard lock(TraceMutex);
    Trace() = std::move(trace);
    SetDefaultSerialPlatform(Trace().get());
    LastNotice().clear();
  }
  SetNoticeObserver([](const std::string& caption, const std::string& text, int32_t) {
    {
      std::lock_guard lock(TraceMutex);
      LastNotice() = caption + ": " + text;
    }
    NoteLineTrace("notice \"" + caption + "\": " + text);
  });
  return true;
}

void StopLineTrace() {
  SetNoticeObserver(nullptr);
  // Declared outside the locked block so that the trace is destroyed after the mutex is released
  // and after the default platform has stopped pointing at it.
  std::unique_ptr<TTracePlatform> trace;
  {
    std::lock_guard lock(TraceMutex);
    SetDefaultSerialPlatform(nullptr);
    trace = std::move(Trace());
  }
  // The file is completed and closed here, after no record can reach the decorator any more.
}

bool LineTraceRunning() {
  std::lock_guard lock(TraceMutex);
  return Trace() != nullptr;
}

void NoteLineTrace(const std::string& text) {
  std::lock_guard lock(TraceMutex);
  if (Trace()) Trace()->Note(text);
}

void RunWithTrace(TUpgradeUi& ui, const std::function<void(TUpgradeUi&)>& run, const std::string& what) {
  if (!LineTraceRunning()) {
    run(ui);
    return;
  }
  {
    std::lock_guard lock(TraceMutex);
    // Without this a notice from before the run would be reported as the one it ended with.
    LastNotice().clear();
  }
  TTracedUi traced(ui);
  NoteLineTrace(what + " started on COM " + std::to_string(ReadPortNumber(ui.PortText())));
  run(traced);
  std::string notice;
  {
    std::lock_guard lock(TraceMutex);
    notice = LastNotice();
  }
  // With a status of "Done" and a notice "Error: no reply", an upgrade's line reads: upgrade
  // ended; status line "Done"; last notice Error: no reply. Either part is left out when the run
  // produced none.
  std::string ending = what + " ended";
  if (traced.StatusSet()) ending += "; status line \"" + traced.LastStatus() + "\"";
  if (!notice.empty()) ending += "; last notice " + notice;
  NoteLineTrace(ending);
}

void RunUpgradeWithTrace(TUpgradeUi& ui) {
  RunWithTrace(
      ui, [](TUpgradeUi& u) { RunUpgrade(u); }, "upgrade");
}
