#pragma once
// Tutorial: the optional side window TfrmTutorial with a short page for each phase of an upgrade.
// The upgrade procedures switch its pages and place it beside the main window.

#include <windows.h>

#include "forms/FormHandlers.h"
#include "win32ui/WinControls.h"

namespace Win32Ui {

// The page switches, "Start..." (Label2Click) and OnFocusMain are the handlers'
// (Forms::TTutorialHandlers).
class TfrmTutorial final : public TFormBase, public Forms::TTutorialHandlers {
 public:
  explicit TfrmTutorial(HWND owner);
  void RepaintNow();
  bool FormKeyPress(wchar_t) override { return false; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void ApplyPages() override;

 private:
  TControl m_start;  // Label2 of PnlBottom
};

}  // namespace Win32Ui
