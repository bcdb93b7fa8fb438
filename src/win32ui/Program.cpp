#include "win32ui/Program.h"

#include "forms/Forms.h"
#include "hooks/AppHooks.h"
#include "win32ui/ControlIds.h"
#include "win32ui/History.h"

namespace Win32Ui {

TProgram::TProgram(bool verifyForced) {
  // The application's own hidden window, titled with the application title, as desktop tools that
  // list a program's windows expect of this tool.
  WNDCLASSEXA applicationClass{};
  applicationClass.cbSize = sizeof applicationClass;
  applicationClass.lpfnWndProc = &DefWindowProcA;
  applicationClass.hInstance = GetModuleHandleA(nullptr);
  applicationClass.lpszClassName = UzeWindows::ApplicationClass;
  RegisterClassExA(&applicationClass);
  m_application = CreateWindowExA(0, UzeWindows::ApplicationClass, Forms::ApplicationTitle, WS_POPUP, 0, 0, 0,
                                  0, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  m_form1 = std::make_unique<TForm1>();
  m_frmImgs = std::make_unique<TfrmImgs>(m_form1->Handle());
  m_frmMessages = std::make_unique<TfrmMessages>(m_form1->Handle());
  m_frmTutorial = std::make_unique<TfrmTutorial>(m_form1->Handle());
  m_frmRecovery = std::make_unique<TfrmRecovery>(m_form1->Handle());
  m_form1->ConnectGuideWindows(*m_frmImgs, *m_frmTutorial);
  m_form1->ConnectMessages(*m_frmMessages);
  m_settings = OpenUserSettings();
  m_verify = std::make_unique<TVerifySetting>(*m_settings, verifyForced);
  m_form1->Menu.ConnectVerify(*m_verify);
  // "History...": the History window beside the main window.
  m_form1->Menu.OpenHistory = [](HWND owner) { ShowHistoryWindow(owner); };
  SetNoticeHandler(
      [messages = m_frmMessages.get()](const std::string& caption, const std::string& text, int32_t height) {
        messages->ShowNotice(caption, text, height);
      });
  SetMessagePump(&ProcessPendingMessages);
}

TProgram::~TProgram() {
  SetNoticeHandler(nullptr);
  SetMessagePump(nullptr);
  if (m_application != nullptr) DestroyWindow(m_application);
}

int TProgram::Run() {
  m_form1->Show();
  MSG message{};
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (m_form1->OlderThanLastRun(message)) continue;
    DispatchOne(message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace Win32Ui
