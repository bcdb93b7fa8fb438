#pragma once
// What the windows are, for every toolkit that draws them (the Qt windows in ui/, the native
// Windows ones in win32ui/): titles, sizes, places, colours, fonts, texts and pictures. Standard
// library only. Positions are left, top within the parent's client area; sizes are client sizes
// unless they say outer; font sizes are character heights in pixels.

#include <array>
#include <cstddef>
#include <cstdint>

#include "upgrade/ToolVersionText.h"
#include "upgrade/UpgradeTexts.h"

namespace Forms {

struct TRgb {
  uint8_t R, G, B;
  bool operator==(const TRgb&) const = default;
};
inline constexpr TRgb Navy{0, 0, 128};
inline constexpr TRgb Red{255, 0, 0};
inline constexpr TRgb Maroon{128, 0, 0};
inline constexpr TRgb White{255, 255, 255};
inline constexpr TRgb Black{0, 0, 0};

struct TFontLook {
  const char* Face;
  int PixelHeight;
  bool Bold = false;
  bool Italic = false;
};
constexpr TFontLook Arial(int pixelHeight, bool bold = false, bool italic = false) {
  return {"Arial", pixelHeight, bold, italic};
}
// Two texts joined at compile time, for a text built from shared parts.
template <std::size_t A, std::size_t B>
constexpr std::array<char, A + B - 1> JoinTexts(const char (&first)[A], const char (&second)[B]) {
  std::array<char, A + B - 1> joined{};
  for (std::size_t i = 0; i + 1 < A; ++i) joined[i] = first[i];
  for (std::size_t i = 0; i < B; ++i) joined[A - 1 + i] = second[i];
  return joined;
}
// The windows' default font (the port field's).
inline constexpr TFontLook DefaultFont{"MS Sans Serif", 11};

struct TRect {
  int Left, Top, Width, Height;
  constexpr int Right() const { return Left + Width; }   // one past the last column
  constexpr int Bottom() const { return Top + Height; }  // one past the last row
  bool operator==(const TRect&) const = default;
};

// A text placed in a window: name of the control, place, text, font.
struct TPlacedText {
  const char* Name;
  TRect Place;
  const char* Text;
  TFontLook Font;
};

// A picture among the windows' pictures (src/ui/pictures/), drawn at its own size from Place's
// corner; white pixels show what lies beneath when WhiteTransparent.
struct TPicture {
  const char* File;
  int Left, Top, Width, Height;
  bool WhiteTransparent;
};

// What a screen reader says of a control beyond what it shows. The views name each control by its
// own text where it shows one (the labels, the buttons, the status line) and by Name where it shows
// none (the pictures, the port field, the gauge); Description says what it is for. Both empty for a
// picture that only decorates: the views leave it out.
struct TAccessibleText {
  const char* Name;
  const char* Description;
};

// An access key: Alt with Letter does what a click on the control does, wherever the focus is in
// its window, and the letter shows underlined while Alt is held (Underline: its place in the
// control's text; -1 where the control shows no text). Typed characters, Enter and the port field's
// digits come without Alt: no access key takes one of the windows' keys.
struct TAccessKey {
  char Letter;
  int Underline;
};

// The name the desktop shows for the running tool (task bar).
inline constexpr char ApplicationTitle[] = "UZE Unit Firmware Upgrade 2.11";
// The installed desktop entry, packaging/uze-upgrade.desktop, without its ".desktop".
inline constexpr char DesktopEntryName[] = "uze-upgrade";
// Why the desktop session waits while a run writes a panel: the system shows it beside the program
// in its log-out or shut-down screen.
inline constexpr char SessionBlockReason[] =
    "Upgrading a panel's firmware: stopping now leaves the panel halfway";

// --- The main window, TForm1
namespace Main {
inline constexpr char Caption[] = "Uze Unit Firmware Upgrade";
inline constexpr int OuterWidth = 248, OuterHeight = 172;  // fixed: not resizable
inline constexpr int ClientWidth = 240, ClientHeight = 145;
// The status line while idle.
inline constexpr char IdlePrompt[] = "Click on the arrow to start...";
// "v. 2.12": the tool's one version.
inline constexpr auto VersionLabelText = JoinTexts("v. ", ToolVersionText);
inline constexpr const char* VersionLabel = VersionLabelText.data();

// Painting order, bottom to top: Image1, Gauge, Image2, Label2, Label3, Label4, Label5; Label1 and
// Edit1 lie above all of them.
inline constexpr TPicture Image1{"background.jpg", 0, 0, 240, 143, false};  // a 240 x 143 JPEG
inline constexpr TRect Gauge{9, 63, 221, 17};
inline constexpr TFontLook GaugeFont = Arial(13);
inline constexpr TPicture Image2{"arrow.bmp", 20, 67, 200, 59, true};  // the start arrow, 256 colours
inline constexpr TPlacedText Label2{"Label2", {204, 124, 33, 14}, VersionLabel, Arial(11, true)};
inline constexpr TPlacedText Label3{"Label3", {8, 4, 36, 16}, "Info...", Arial(13, true)};
inline constexpr TPlacedText Label4{"Label4", {112, 4, 61, 16}, "Tutorial...", Arial(13, true)};
inline constexpr TPlacedText Label5{"Label5", {112, 24, 33, 16}, "Com:", Arial(13, true)};
// Labels 2 to 5: navy on a transparent background, left and top aligned; 3, 4 and 5 show a hand.
// The status line: one line centred, single-line black border, white background.
inline constexpr TPlacedText Label1{"Label1", {9, 43, 221, 17}, IdlePrompt, Arial(13, true)};
// The port number: a thin flat black frame on white, the default font.
inline constexpr TRect Edit1{156, 24, 33, 17};
inline constexpr char Edit1Initial[] = "1";

// Screen readers and the keyboard. The status line reads as a status bar, the gauge as a progress
// bar whose value is the percentage it shows, "Info..." and "Tutorial..." as links, the start arrow
// as a button; the background picture only decorates.
inline constexpr TAccessibleText Image1Access{"", ""};
inline constexpr TAccessibleText GaugeAccess{"Progress", "How much of the upgrade is done"};
inline constexpr TAccessibleText Image2Access{"Start the upgrade",
                                              "Upgrades the panel on the COM port given (Enter)"};
inline constexpr TAccessibleText Label2Access{"", "The version of this program"};
inline constexpr TAccessibleText Label3Access{"", "General information on the upgrade"};
inline constexpr TAccessibleText Label4Access{"", "Shows the tutorial beside this window"};
inline constexpr TAccessibleText Label1Access{"", "What the upgrade is doing"};
inline constexpr TAccessibleText Edit1Access{"COM port number", "1 to 64"};
inline constexpr TAccessKey Label3Key{'I', 0};   // Alt+I: "Info..."
inline constexpr TAccessKey Label4Key{'T', 0};   // Alt+T: "Tutorial..."
inline constexpr TAccessKey Image2Key{'S', -1};  // Alt+S: the start arrow, as Enter

// Timer2 brings the idle prompt back this long after it was switched on.
inline constexpr int Timer2IntervalMs = 5000;
}  // namespace Main

// --- The message dialog, TfrmMessages
namespace Messages {
// Sizable tool window; outer 365 x 123 at start. Every notice sets the outer height; the width
// stays; centred the first time shown, later showings keep the top-left corner.
inline constexpr int OuterWidth = 365, OuterHeight = 123;
inline constexpr int ClientWidth = 357, ClientHeight = 96;
inline constexpr int FrameWidth = 8;            // Panel1: raised bevel, 6 px navy border, lowered bevel
inline constexpr int StripHeight = 26;          // Panel2, the button strip at the bottom of MainPnl
inline constexpr TRect Button{140, 3, 61, 21};  // in the strip; keeps its place on resizing
inline constexpr char ButtonCaption[] = "OK";
inline constexpr TFontLook ButtonFont = Arial(13, true, true);
inline constexpr TFontLook TextFont = Arial(13);  // navy, lines centred, block centred vertically
}  // namespace Messages

// --- The offer to recover a panel left halfway, TfrmRecovery
namespace Recovery {
// Tool window, not sizable; the message dialog's frame, strip, colours and fonts; centred the first
// time shown, later showings keep the place. The caption, the text and the buttons' words are the
// offer's (app/RecoveryOffer.h): accept "Recover...", decline "Cancel". The focus starts on decline.
// Taller than the message dialog: the offer names the attempt and the firmware it writes.
inline constexpr int OuterWidth = 365, OuterHeight = 290;
inline constexpr int ClientWidth = 357, ClientHeight = 263;
inline constexpr TRect AcceptButton{81, 3, 81, 21};  // in the strip, left
inline constexpr TRect DeclineButton{179, 3, 81, 21};
inline constexpr TFontLook ButtonFont = Messages::ButtonFont;
inline constexpr TFontLook TextFont = Messages::TextFont;
}  // namespace Recovery

// --- The jumper instructions, TfrmImgs
namespace Jumpers {
// Tool window, not sizable; white; centred the first time shown, later showings keep the place.
inline constexpr char Caption[] = "UZE Unit Firmware Upgrade 2.04";
inline constexpr int ClientWidth = 806, ClientHeight = 454;
inline constexpr TPicture Image1{"board-large.bmp", 428, 0, 375, 385, true};
inline constexpr TPicture Image2{"board-small.bmp", 0, 104, 427, 297, true};
// Navy on white, top to bottom.
inline constexpr TPlacedText Steps[] = {
    {"StaticText2", {84, 4, 119, 20}, JumperInstructionLines[0], Arial(13, true)},
    {"StaticText1", {84, 24, 111, 20}, JumperInstructionLines[1], Arial(13)},
    {"StaticText3", {84, 44, 197, 20}, JumperInstructionLines[2], Arial(13)},
    {"StaticText4", {84, 64, 123, 20}, JumperInstructionLines[3], Arial(13)},
    {"StaticText5", {84, 84, 255, 20}, JumperInstructionLines[4], Arial(13)},
};
inline constexpr TPlacedText Button{"SpeedButton1", {350, 416, 105, 33}, "Continue...", Arial(19, true)};
inline constexpr TAccessibleText Image1Access{"Board of the large models, PRG and SERV jumpers circled", ""};
inline constexpr TAccessibleText Image2Access{"Board of the small models, PRG and SERV jumpers circled", ""};
}  // namespace Jumpers

// --- The tutorial, TfrmTutorial
namespace Tutorial {
// Tool window, not sizable; no position of its own: whoever shows it places it.
inline constexpr char Caption[] = "Tutorial";
inline constexpr int ClientWidth = 212, ClientHeight = 291;
inline constexpr int FrameWidth = 8;  // Panel1: raised bevel, 6 px navy border, lowered bevel
inline constexpr int InteriorWidth = 196, InteriorHeight = 275;
inline constexpr int StripHeight = 30;  // PnlBottom at the bottom of the interior
inline constexpr int TextWidth = 189;

enum class TPageName { Intro, Step1, Step3 };  // Help1Pnl, Help2Pnl, Help4Pnl
struct TPageText {
  TPageName Page;
  const char* Name;
  int Left, Top, Height;  // width TextWidth; lines centred and word-wrapped, navy
  const char* Text;
  bool Heading;  // bold
};
inline constexpr TPageText Texts[] = {
    {TPageName::Intro, "Help1_1Lbl", 3, 34, 112,
     "This software has been expressly developed to perform firmware upgrade on UZE Unit series panels.",
     false},
    {TPageName::Intro, "Help1_2Lbl", 3, 158, 53, "This tutorial will guide you trough the upgrade pocess.",
     false},
    {TPageName::Step1, "Help2_1Lbl", 3, 0, 17, "STEP 1", true},
    {TPageName::Step1, "Help2_3Lbl", 3, 28, 57,
     "Power on the panel with a full charged battery to avoid power loss during the upgrade process.", false},
    {TPageName::Step1, "Help2_2Lbl", 3, 88, 49,
     "Connect serial cable to the DB9 connector on panel motherboard.", false},
    {TPageName::Step1, "Label6", -1, 140, 81,
     "Before starting the upgrade, save current panel configuration using UZE Unit software contained in "
     "Corvane Vivavuva Suite.",
     false},
    {TPageName::Step1, "Help2_4Lbl", 3, 236, 33, "Click on yellow arrow to start (or press Enter)", false},
    {TPageName::Step3, "Label3", 3, 0, 17, "STEP 3", true},
    {TPageName::Step3, "Label4", 3, 76, 49, "Wait for the software to complete update operations.", false},
    {TPageName::Step3, "Label5", 3, 136, 33, "Do not disconnect or power off the panel during this process!",
     false},
};
inline constexpr TFontLook TextFont = Arial(13);
inline constexpr TFontLook HeadingFont = Arial(13, true);
// "Start..." in the strip; a hand cursor.
inline constexpr TPlacedText StartLabel{"Label2", {67, 4, 59, 22}, "Start...", Arial(19, true)};
inline constexpr TAccessibleText StartLabelAccess{"", "Shows STEP 1 of the tutorial"};
}  // namespace Tutorial

}  // namespace Forms
