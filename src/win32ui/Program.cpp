#include "win32ui/Program.h"

#include "forms/Forms.h"
#include "hooks/AppHooks.h"
#include "win32ui/ControlIds.h"
#include "win32ui/History.h"

namespace Win32Ui {

namespace {
// Posted to the application window when it has been activated: the activation goes on.
constexpr UINT PassActivationMessage = WM_APP + 60;

// The application window: titled with the application title and carrying the program's icon, it
// has the program's taskbar button and its place in Alt+Tab, and owns the main window (an owned
// window has no button of its own). It has no area: shown at the screen's centre, 0 x 0.
// Activated from the taskbar or Alt+Tab, it passes the activation on to the window last active (the
// main window, or the modal window over it); minimised, it hides the program's windows and restored,
// shows them again; asked to close from the taskbar, it asks the main window.
LRESULT CALLBACK ApplicationProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto main = reinterpret_cast<HWND>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) PostMessageA(window, PassActivationMessage, 0, 0);
      return 0;
    case PassActivationMessage: {
      if (GetActiveWindow() != window || IsIconic(window)) return 0;
      HWND last = GetLastActivePopup(window);
      if (last == window || !IsWindowVisible(last) || !IsWindowEnabled(last)) last = main;
      if (last != nullptr) SetActiveWindow(last);
      return 0;
    }
    case WM_SIZE:
      // The windows it owns, and those the main window owns (the tutorial, a dialog), hide with
      // the button's minimising and come back with its restoring.
      if (main != nullptr && wParam == SIZE_MINIMIZED) {
        ShowOwnedPopups(main, FALSE);
        ShowOwnedPopups(window, FALSE);
      }
      if (main != nullptr && wParam == SIZE_RESTORED) {
        ShowOwnedPopups(window, TRUE);
        ShowOwnedPopups(main, TRUE);
      }
      return 0;
    case WM_CLOSE:
      if (main != nullptr) PostMessageA(main, WM_CLOSE, 0, 0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}
}  // namespace

TProgram::TProgram(bool verifyForced) {
  WNDCLASSEXA applicationClass{};
  applicationClass.cbSize = sizeof applicationClass;
  applicationClass.lpfnWndProc = &ApplicationProcedure;
  applicationClass.hInstance = GetModuleHandleA(nullptr);
  applicationClass.hIcon = LoadIconA(GetModuleHandleA(nullptr), "APPICON");
  applicationClass.lpszClassName = UzeWindows::ApplicationClass;
  RegisterClassExA(&applicationClass);
  m_application = CreateWindowExA(0, UzeWindows::ApplicationClass, Forms::ApplicationTitle,
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                                  GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  m_form1 = std::make_unique<TForm1>(m_application);
  SetWindowLongPtrA(m_application, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_form1->Handle()));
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
