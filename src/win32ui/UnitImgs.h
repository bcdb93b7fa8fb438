#pragma once
// UnitImgs: the jumper instructions TfrmImgs, two pictures of the board and the steps, shown
// modally.

#include <windows.h>

#include <array>

#include "win32ui/WinControls.h"

namespace Win32Ui {

class TfrmImgs final : public TFormBase {
 public:
  explicit TfrmImgs(HWND owner);
  // Shows the window modally; returns when it has been closed, however that happened.
  void ShowModal();
  void SpeedButton1Click();
  bool FormKeyPress(wchar_t key) override;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  TBitmap m_image1, m_image2;
  // The pictures and the steps are controls of their own, which screen readers find and read.
  TControl m_image1Control, m_image2Control;
  std::array<TControl, std::size(Forms::Jumpers::Steps)> m_steps;
  TControl m_button;
  bool m_closed = true;
  bool m_placed = false;
};

}  // namespace Win32Ui
