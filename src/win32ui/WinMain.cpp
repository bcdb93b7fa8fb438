// The UZE Unit firmware upgrade tool on Windows: the windowed program, uze-upgrade.exe. The same
// program around the windows as on Linux: the command line (--help, --version, --list-ports,
// --trace), a record of every attempt in %LOCALAPPDATA%, and a run in progress stopped at its safe
// points when the session ends. A windowed program has no console of its own: what the command
// line prints goes to the console of the program that started it, when there is one, and into a
// message box otherwise.

// The serial layer's headers name the line-control functions that <windows.h> defines as macros:
// they come first.
#include "app/Interrupt.h"
#include "app/LineTrace.h"
#include "app/Options.h"
#include "app/RunningMark.h"
#include "app/WindowAttempt.h"
#include "forms/Forms.h"
#include "hooks/AppHooks.h"
#include "records/UpgradeRecord.h"
#include "serial/Clock.h"
#include "serial/PortDiagnostics.h"
#include "serial/Ports.h"
#include "serial/SComm.h"
#include "upgrade/Upgrade.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "win32ui/History.h"
#include "win32ui/Program.h"
#include "win32ui/WinControls.h"

namespace {

// Writes text where the person who ran the program sees it: its standard output (or error) when
// it was given one (a redirection, a pipe, a Unix shell under Wine), else the console of the program
// that started it, else a message box (an error's icon when error).
void Tell(const std::string& text, bool error) {
  std::string lines;
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  const auto writeTo = [&lines](HANDLE output) {
    DWORD written = 0;
    return WriteFile(output, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr) != FALSE;
  };
  HANDLE given = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (given != nullptr && given != INVALID_HANDLE_VALUE && GetFileType(given) != FILE_TYPE_UNKNOWN &&
      writeTo(given)) {
    return;
  }
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    HANDLE console = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    const bool written = console != INVALID_HANDLE_VALUE && writeTo(console);
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    FreeConsole();
    if (written) return;
  }
  MessageBoxA(nullptr, text.c_str(), Forms::ApplicationTitle,
              MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

// The procedures' thread sleep during a run: a wait on the interruption's event, then a safe point.
void StopAwareSleep(uint32_t milliseconds) {
  ThrowIfInterrupted();
  InterruptibleSleep(milliseconds);
  ThrowIfInterrupted();
}

}  // namespace

int main(int argc, char* argv[]) {
  // The setup refuses to replace or remove the programs while this exists.
  const TRunningMark running;
  const std::vector<std::string> arguments(argv, argv + argc);
  const TProgramOptions options = ParseProgramOptions(arguments, std::getenv(LineTraceVariable));
  const std::string name = "uze-upgrade";
  switch (options.Action) {
    case EProgramAction::Help:
      Tell(HelpText(name), false);
      return 0;
    case EProgramAction::Version:
      Tell(VersionText(), false);
      return 0;
    case EProgramAction::ListPorts:
      Tell(PortListingText(SystemPortRoots()), false);
      return 0;
    case EProgramAction::Error:
      Tell(name + ": " + options.Error + "\nTry '" + name + " --help' for more information.\n", true);
      return 2;
    case EProgramAction::Windows:
    case EProgramAction::History:
      break;
  }
  if (!options.TracePath.empty() && options.Action == EProgramAction::Windows) {
    std::string error;
    if (!StartLineTrace(options.TracePath, error)) {
      Tell(name + ": " + error + "\n", true);
      return 1;
    }
  }

  // The JPEG background is decoded by OLE; the port field's tooltip is a common control.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  Win32Ui::ReadSystemDpi();
  // The History window alone: the records are read, no port is opened, nothing is recorded.
  if (options.Action == EProgramAction::History) {
    const int status = Win32Ui::RunHistoryWindow(options.RecordFiles);
    CoUninitialize();
    return status;
  }

  // Ctrl-C in a console the program was started from, and the end of the session, stop a run at its
  // next safe point (app/Interrupt.h); the windows raise the latter through this event.
  InstallInterruptHandlers(EHangUp::Interrupts);
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  InterruptOnEvent(stop);

  int status = 0;
  {
    // Read-back verification is the window's "Verify after upgrade", on for this start with --verify.
    Win32Ui::TProgram program(options.Verify);
    SetInterruptWaker([&program] { program.Form1().PostStop(); });
    const bool tracing = !options.TracePath.empty();
    // What the start arrow runs: the upgrade, recorded, with the terminal program's safe points,
    // and the recovery offer after it, whose recovery runs the same way.
    TWindowAttempt attempt;
    attempt.Attempt = [](TUpgradeUi& ui, const std::function<void(TUpgradeUi&)>& run,
                         const std::optional<TRecoveryRequest>& recovery) {
      return RunInterruptibleAttempt(ui, run, &StopAwareSleep, recovery);
    };
    attempt.Ask = [&program](const TRecoveryOffer& offer) {
      return program.Recovery().ShowOffer(offer.Caption, offer.Text);
    };
    attempt.Traced = tracing;
    attempt.Window = &program.Form1().WindowThread();
    program.Form1().RunUpgradeAction = [attempt](TUpgradeUi& ui) { RunAttemptOfferingRecovery(ui, attempt); };
    // The flag is set here, on the window thread, before any window closes for the stop: a prompt
    // that the stop closes is never taken for an answer.
    program.Form1().OnSessionEnd = [] { InterruptForSessionEnd(); };
    program.Form1().OnStop = [stop] {
      InterruptNow();
      SetEvent(stop);
    };
    status = program.Run();
    SetInterruptWaker(nullptr);
  }
  StopLineTrace();
  CoUninitialize();
  return status;
}
