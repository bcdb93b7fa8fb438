#pragma once
// Program start of the windowed tool: the application's settings, the windows and the event loop.

#include <functional>
#include <memory>

#include "app/RecoveryOffer.h"
#include "app/Settings.h"
#include "app/VerifySetting.h"

class TForm1;
class TfrmImgs;
class TfrmMessages;
class TfrmRecovery;
class TfrmTutorial;
class TUpgradeUi;

// What the start arrow runs (RunUpgrade unless the program start gives another, e.g. the traced run).
using TUpgradeRunner = std::function<void(TUpgradeUi&)>;

// Settings that must be made before the QApplication exists. On X11, the procedures' repaints
// (the status line before every kernel byte, the gauge after flash blocks) are sent without shared
// memory: a shared-memory transfer makes each of these small repaints wait for the X server, often
// 0.2-2 ms, while the panel waits for the next byte. A setting already in the environment stands.
void PrepareApplication();

// Program start: sets the application's title, creates the windows hidden, in the order main
// window, jumper instructions, message dialog, tutorial, recovery offer, and connects the core's
// notices and event processing to them; reads the user's settings (app/Settings.h): read-back
// verification is the stored "Verify after upgrade", or on when verifyForced (--verify). Needs the
// QApplication. The destructor undoes all of it.
class TProgram {
 public:
  explicit TProgram(bool verifyForced = false);
  ~TProgram();
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;

 private:
  std::unique_ptr<TForm1> m_form1;
  std::unique_ptr<TfrmImgs> m_frmImgs;
  std::unique_ptr<TfrmMessages> m_frmMessages;
  std::unique_ptr<TfrmTutorial> m_frmTutorial;
  std::unique_ptr<TfrmRecovery> m_frmRecovery;
  std::unique_ptr<TSettingsStore> m_settings;
  std::unique_ptr<TVerifySetting> m_verify;
};

// The offer shown in the recovery dialog (frmRecovery); true when the technician accepted it.
bool AskRecovery(const TRecoveryOffer& offer);

// Runs the windowed tool: makes the application, the windows, shows the main window and runs the
// event loop until it closes. Returns the program's exit code. runUpgrade, when given, is what the
// start arrow runs. stopFd, when not negative, becomes readable when the program is asked to stop
// (a signal; app/Interrupt.h): a modal window open then, or opened later by the run in progress,
// closes at once, the run ends at its next safe point, and the program quits normally.
// verifyForced: --verify on the command line (TProgram).
int RunWindows(int argc, char* argv[], TUpgradeRunner runUpgrade = {}, int stopFd = -1,
               bool verifyForced = false);
