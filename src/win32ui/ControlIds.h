#pragma once
// The native windows' names for whoever works them from outside the process (the Wine driver test,
// an accessibility tool): window classes and titles of the windows, the control ids of their
// parts, and the window messages each part answers. Plain constants, no headers: a driver includes
// this file alone.
//
// Working the windows with messages:
// - find a window with FindWindowA(class, nullptr) (the message dialog's caption changes with every
//   notice; the others have fixed titles), a control with GetDlgItem(window, id);
// - read a text with WM_GETTEXT (the status line, the message text, the port field, the version);
// - set the port number with SetDlgItemTextA(main, Edit1, "3") (the field clamps it as typed text);
// - press with BM_CLICK: the start arrow, "Info...", "Tutorial...", "OK", "Continue...",
//   "Start...", "Recover..." and "Cancel" all answer it as a button does (the click runs inside the
//   SendMessage, so post it with PostMessage when the press opens a modal window or starts an upgrade);
// - read the gauge with PBM_GETPOS / PBM_GETRANGE, as of a progress bar;
// - close a modal window with WM_CLOSE (its close box) or BM_CLICK on its button.

namespace UzeWindows {

// --- Window classes (FindWindowA's first argument)
inline constexpr char MainClass[] = "TForm1";               // the main window
inline constexpr char MessagesClass[] = "TfrmMessages";     // the message dialog
inline constexpr char JumpersClass[] = "TfrmImgs";          // the jumper instructions
inline constexpr char TutorialClass[] = "TfrmTutorial";     // the tutorial
inline constexpr char RecoveryClass[] = "TfrmRecovery";     // the offer to recover a panel left halfway
inline constexpr char ApplicationClass[] = "TApplication";  // the taskbar button: the application title

// --- Window titles
inline constexpr char MainTitle[] = "Uze Unit Firmware Upgrade";
inline constexpr char JumpersTitle[] = "UZE Unit Firmware Upgrade 2.04";
inline constexpr char TutorialTitle[] = "Tutorial";
// The message dialog's title is the caption of the notice it shows ("Error!", "Info", ...), the
// recovery offer's that of the offer ("Recover panel?").

// --- Controls of the main window (TForm1)
inline constexpr int Edit1 = 1001;   // the COM port number (an EDIT control)
inline constexpr int Image2 = 1002;  // the start arrow (BitBtn1Click on BM_CLICK or a click)
inline constexpr int BitBtn1 = Image2;
inline constexpr int Label1 = 1003;  // the status line; WM_GETTEXT reads it
inline constexpr int Gauge = 1004;   // the progress gauge; PBM_GETPOS, PBM_GETRANGE
inline constexpr int Label2 = 1005;  // "v. 2.12"
inline constexpr int Label3 = 1006;  // "Info..." (BM_CLICK)
inline constexpr int Label4 = 1007;  // "Tutorial..." (BM_CLICK)
inline constexpr int Label5 = 1008;  // "Com:" (answers BM_CLICK by doing nothing, as a click does)

// --- The main window's menu: its entries below a separator in the window's system menu (chosen:
// WM_SYSCOMMAND with the id) and, the same, its context menu (WM_CONTEXTMENU; chosen: WM_COMMAND
// with the id). Their texts and access keys are those of forms/MainMenu.h.
inline constexpr int MenuVerifyAfterUpgrade = 0x0110;  // "&Verify after upgrade", a check mark
inline constexpr int MenuHistory = 0x0120;             // "&History..."
inline constexpr int MenuOpenRecordsFolder = 0x0130;   // "&Open records folder"
inline constexpr int MenuAbout = 0x0140;               // "A&bout": a notice captioned "About"

// --- Controls of the message dialog (TfrmMessages)
inline constexpr int MsgLbl = 2001;          // the message text, carriage returns as given
inline constexpr int MessagesButton = 2002;  // "OK" (SpeedButton1; BM_CLICK)

// --- Controls of the recovery offer (TfrmRecovery)
inline constexpr int RecoveryLbl = 5001;      // the offer's text, carriage returns as given
inline constexpr int RecoveryAccept = 5002;   // "Recover..." (BM_CLICK): the recovery runs
inline constexpr int RecoveryDecline = 5003;  // "Cancel" (BM_CLICK; also Escape, the close box)

// --- Controls of the jumper instructions (TfrmImgs)
inline constexpr int JumpersButton = 3001;  // "Continue..." (SpeedButton1; BM_CLICK)
inline constexpr int JumpersImage1 = 3002;  // the pictures of the boards (their names as text)
inline constexpr int JumpersImage2 = 3003;
inline constexpr int JumpersStep1 = 3011;  // the steps, top to bottom: 3011 to 3015

// --- Controls of the tutorial (TfrmTutorial)
inline constexpr int TutorialStart = 4001;  // "Start..." (Label2 of PnlBottom; BM_CLICK)
inline constexpr int TutorialText1 = 4011;  // the pages' texts in the description's order, 4011 on;
                                            // those of the page shown are visible

// --- Messages
// The gauge answers the progress bar's messages (commctrl.h's values, repeated here):
inline constexpr unsigned GaugeGetPos = 0x0400 + 8;    // PBM_GETPOS: the progress
inline constexpr unsigned GaugeGetRange = 0x0400 + 7;  // PBM_GETRANGE(wParam FALSE): the maximum
// Sent to the tutorial window: its page flags as bits (the window shows the topmost page whose flag
// is on: intro over STEP 3 over STEP 1).
inline constexpr unsigned TutorialGetPages = 0x8000 + 1;  // WM_APP + 1
inline constexpr unsigned PageIntro = 1;                  // Help1Pnl
inline constexpr unsigned PageStep1 = 2;                  // Help2Pnl
inline constexpr unsigned PageStep3 = 4;                  // Help4Pnl
inline constexpr unsigned PageStrip = 8;                  // PnlBottom, the "Start..." strip
// Sent to the main window: 1 while an upgrade runs (from a start request until it has returned).
inline constexpr unsigned MainGetRunning = 0x8000 + 2;  // WM_APP + 2
// Sent to the main window: the status line's colour as 0x00BBGGRR (navy 0x800000, red 0x0000FF,
// maroon 0x000080).
inline constexpr unsigned MainGetStatusColor = 0x8000 + 3;  // WM_APP + 3
// Sent to the main window: 1 while Timer2 runs (the idle prompt is due).
inline constexpr unsigned MainGetTimer2 = 0x8000 + 4;  // WM_APP + 4
// Sent to the main window, wParam a menu entry's id, lParam 0 for the system menu and 1 for the
// context menu: the entry's state as GetMenuState gives it (MenuChecked, MenuGrayed as bits), -1 when
// that menu has no such entry.
inline constexpr unsigned MainGetMenuState = 0x8000 + 5;  // WM_APP + 5
inline constexpr unsigned MenuGrayed = 0x1;               // MF_GRAYED
inline constexpr unsigned MenuChecked = 0x8;              // MF_CHECKED

}  // namespace UzeWindows
