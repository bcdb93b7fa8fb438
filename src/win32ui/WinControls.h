#pragma once
// The few control kinds the native windows are made of, and the event processing they share:
// fonts and colours of the description (forms/Forms.h) in GDI terms, a child control that paints
// itself through a function and answers BM_CLICK, the windows' pictures, the panels' bevels, the
// key preview, the pump and the modal loop.

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "forms/Forms.h"

namespace Win32Ui {

// --- Scale: the description is in pixels at 96 dots per inch; the program is DPI aware (its
// manifest says so), and draws at the system's DPI.
void ReadSystemDpi();
int Px(int pixels);
RECT Px(const Forms::TRect& rect);
int Unpx(int devicePixels);  // back to the description's pixels

COLORREF Color(Forms::TRgb rgb);
// A font of the description; kept for the program's lifetime, one per distinct face, height and style.
HFONT Font(const Forms::TFontLook& look);

// The outer size of a window of that style whose client area is clientWidth x clientHeight.
SIZE OuterSizeFor(DWORD style, DWORD exStyle, int clientWidth, int clientHeight);
void CenterOnScreen(HWND window);

// --- Pictures: a bitmap (device-independent) and its size.
struct TBitmap {
  HBITMAP Handle = nullptr;
  int Width = 0, Height = 0;
};
// Loads one of the windows' pictures from the program's resources by its file name
// (Forms::TPicture::File): BMP files are BITMAP resources, the JPEG background an RCDATA resource
// decoded by OleLoadPicture.
TBitmap LoadPicture(const char* file);
// Draws it at (left, top), scaled to the DPI; white pixels left out when whiteTransparent.
void DrawPicture(HDC dc, const TBitmap& picture, int left, int top, bool whiteTransparent);

// A coloured panel's frame: raised outer bevel, border of the panel's colour, lowered inner bevel.
void DrawBevelFrame(HDC dc, const RECT& rect, COLORREF color, int borderWidth);
// Text in a rectangle in a font and colour, on a transparent background.
void DrawTextIn(HDC dc, const std::string& text, RECT rect, const Forms::TFontLook& font, COLORREF color,
                UINT format);

// --- A child control: paints through Paint, clicks through OnClick (a left click released inside,
// or BM_CLICK), a hand cursor when asked; other messages through OnMessage first. Its text is the
// window text (WM_GETTEXT reads it).
class TControl {
 public:
  TControl() = default;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;
  ~TControl();

  void Create(HWND parent, int id, const RECT& place, const std::string& text, bool visible = true);
  HWND Handle() const { return m_handle; }
  std::string Text() const;
  void SetText(const std::string& text);

  std::function<void(HDC dc, const RECT& client)> Paint;
  std::function<void()> OnClick;
  std::function<std::optional<LRESULT>(UINT message, WPARAM wParam, LPARAM lParam)> OnMessage;
  bool HandCursor = false;
  bool Hover = false;  // the mouse is over it (tracked when HoverTracking)
  bool HoverTracking = false;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  HWND m_handle = nullptr;
  bool m_pressed = false;
};

// --- The windows and their event processing

// A top-level window of the program: its key preview (typed characters reach FormKeyPress before
// the focused control sees them; true when the window keeps the character).
class TFormBase {
 public:
  virtual ~TFormBase() = default;
  HWND Handle() const { return m_handle; }
  virtual bool FormKeyPress(wchar_t key) = 0;

 protected:
  // Registers the class once and creates the window hidden; the procedure calls WindowProc.
  void CreateForm(const char* className, const char* title, DWORD style, DWORD exStyle, HWND owner,
                  int clientWidth, int clientHeight);
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  HWND m_handle = nullptr;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

// The key preview, then translation and dispatch of one message; a key or a click typed before the
// last modal window was hidden is dropped.
void DispatchOne(MSG& message);
// Processes every pending message and returns (the application hook ProcessMessages). A WM_QUIT
// met there is posted again for the main loop.
void ProcessPendingMessages();
// A key or a mouse button of the technician's (not a move, not a message the program posts itself).
bool IsTypedInput(const MSG& message);
// True when the message is such input and was queued before tick (GetTickCount's clock, which
// GetMessageTime shares): typed ahead of whatever came up at tick.
bool TypedBefore(const MSG& message, DWORD tick);
// Shows window modally: the program's other windows take no input until done() is true (the window
// hides itself when closed) or the program is asked to stop. Returns when it is hidden again. Keys
// and clicks typed before it came up are dropped: they were meant for what was there before; so are
// those typed before it was hidden again, left over once it was answered: they were meant for it.
void ShowModal(HWND window, const std::function<bool()>& done);
// A stop was asked for (the session ends): open modal windows close, none waits any more.
void RequestStop();
bool StopRequested();

// --- What the windows share

// Tool windows: a small caption bar with a close box.
inline constexpr DWORD ToolStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
inline constexpr DWORD ToolExStyle = WS_EX_TOOLWINDOW;

void FillWhite(HDC dc, const RECT& rect);
// A flat button: its caption centred in navy; a raised frame while the mouse is over it.
void PaintFlatButton(const TControl& button, HDC dc, const RECT& client, const Forms::TFontLook& font);
// A message's text on white: lines centred and word-wrapped, the block of lines centred vertically.
void PaintMessageText(const TControl& label, HDC dc, const RECT& client, const Forms::TFontLook& font);
// The message dialog's frame: Panel1's navy border with its bevels, MainPnl and the button strip
// white (the text and the buttons paint themselves).
void PaintMessageFrame(HWND window);
// A child's place in the window: rect in parent, the parents' corners added.
RECT InWindow(const Forms::TRect& rect, std::initializer_list<Forms::TRect> parents);
// Shows a window that has been placed by hand the first time: centred on the screen then, where it
// was afterwards.
void PlaceOnFirstShowing(HWND window, bool& placed);

}  // namespace Win32Ui
