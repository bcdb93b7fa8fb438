#pragma once
// RecoveryUnit: the offer to recover a panel left halfway, TfrmRecovery.

#include <windows.h>

#include <string>

#include "win32ui/WinControls.h"

namespace Win32Ui {

// The offer to recover a panel left halfway: "Recover..." and "Cancel" in the message dialog's style.
class TfrmRecovery final : public TFormBase {
 public:
  explicit TfrmRecovery(HWND owner);
  // The offer's caption and text (carriage returns end lines), shown modally with the focus on
  // "Cancel"; true when "Recover..." was pressed. Cancel, Escape, the close box and a stop decline.
  bool ShowOffer(const std::string& caption, const std::string& text);
  void AcceptBtnClick();
  void DeclineBtnClick();
  // Tab moves the focus to the other button; Enter and space press the focused one, Escape Cancel.
  bool FormKeyPress(wchar_t key) override;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Answer(bool accepted);
  TControl m_msgLbl;
  TControl m_accept, m_decline;
  HWND m_focus = nullptr;  // the button that has or last had the focus
  bool m_answered = true;
  bool m_accepted = false;
  bool m_placed = false;
};

}  // namespace Win32Ui
