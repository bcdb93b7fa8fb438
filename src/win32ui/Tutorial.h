#pragma once
// Tutorial: the optional side window TfrmTutorial with a short page for each phase of an upgrade.
// The upgrade procedures switch its pages and place it beside the main window.

#include <windows.h>

#include <array>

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
  void DpiChanged() override { PlaceTexts(); }

 private:
  // Places the page texts: those of the page shown, within the page's area; the others hidden.
  void PlaceTexts();
  TControl m_start;  // Label2 of PnlBottom
  // The pages' texts are controls of their own, which screen readers find and read.
  std::array<TControl, std::size(Forms::Tutorial::Texts)> m_texts;
};

}  // namespace Win32Ui
