#pragma once
// Program: the windowed program's start, the windows and the connections between them and the
// core.

#include <windows.h>

#include <memory>

#include "app/Settings.h"
#include "app/VerifySetting.h"
#include "win32ui/Main.h"
#include "win32ui/MsgsUnit.h"
#include "win32ui/RecoveryUnit.h"
#include "win32ui/Tutorial.h"
#include "win32ui/UnitImgs.h"

namespace Win32Ui {

// Program start: the windows in the order main window, jumper instructions, message dialog,
// tutorial, recovery offer, all hidden; the core's notices and event processing connected to them;
// the user's settings read (app/Settings.h): read-back verification is the stored "Verify after
// upgrade", or on when verifyForced (--verify). The destructor undoes the connections.
class TProgram {
 public:
  explicit TProgram(bool verifyForced = false);
  ~TProgram();
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;
  TForm1& Form1() { return *m_form1; }
  TfrmRecovery& Recovery() { return *m_frmRecovery; }
  // Shows the main window and runs the event loop until it closes; the exit code.
  int Run();

 private:
  HWND m_application = nullptr;
  std::unique_ptr<TForm1> m_form1;
  std::unique_ptr<TfrmImgs> m_frmImgs;
  std::unique_ptr<TfrmMessages> m_frmMessages;
  std::unique_ptr<TfrmTutorial> m_frmTutorial;
  std::unique_ptr<TfrmRecovery> m_frmRecovery;
  std::unique_ptr<TSettingsStore> m_settings;
  std::unique_ptr<TVerifySetting> m_verify;
};

}  // namespace Win32Ui
