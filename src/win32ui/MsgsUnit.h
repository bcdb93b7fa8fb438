#pragma once
// MsgsUnit: the message dialog TfrmMessages, which shows the procedures' notices and "Info...": a
// text and OK, shown modally.

#include <windows.h>

#include <string>

#include "win32ui/WinControls.h"

namespace Win32Ui {

class TfrmMessages final : public TFormBase {
 public:
  explicit TfrmMessages(HWND owner);
  // Caption, text (carriage returns end lines) and outer height; shown modally, returns when closed.
  void ShowNotice(const std::string& caption, const std::string& text, int height);
  void SpeedButton1Click();
  bool FormKeyPress(wchar_t key) override;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Layout();
  TControl m_msgLbl;
  TControl m_button;
  bool m_closed = true;
  bool m_placed = false;
};

}  // namespace Win32Ui
