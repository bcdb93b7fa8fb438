#pragma once
// The few control kinds the native windows are made of, and the event processing they share:
// fonts and colours of the description (forms/Forms.h) in GDI terms, a child control that paints
// itself through a function and answers BM_CLICK, the windows' pictures, the panels' bevels, the
// key preview, the pump and the modal loop.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forms/Forms.h"
#include "win32ui/WinAccessible.h"

namespace Win32Ui {

// --- Scale: the description is in pixels at 96 dots per inch. The program is aware of each
// monitor's DPI (per-monitor v2; its manifest says so): every window is laid out and drawn at the
// DPI of the monitor it is on, and again when it moves to a monitor of another DPI or the scale is
// changed (WM_DPICHANGED). Px and Unpx scale by the DPI of the window whose messages are being
// handled (a control's: its window's), by the system's DPI outside them; a window's own Px (see
// TFormBase) by its DPI wherever it is called.
void ReadSystemDpi();
int Px(int pixels);
RECT Px(const Forms::TRect& rect);
int Unpx(int devicePixels);  // back to the description's pixels
int PxAt(int pixels, int dpi);
RECT PxAt(const Forms::TRect& rect, int dpi);
// The DPI Px scales by now.
int CurrentDpi();
// The DPI of a window as the system tells it (the system's before Windows 10, 1607).
int WindowDpi(HWND window);
// Px and Unpx scale by dpi while this lives (a window's messages being handled).
class TDpiScope {
 public:
  explicit TDpiScope(int dpi);
  ~TDpiScope();
  TDpiScope(const TDpiScope&) = delete;
  TDpiScope& operator=(const TDpiScope&) = delete;

 private:
  int m_previous;
};

COLORREF Color(Forms::TRgb rgb);
// A font of the description at the current DPI, or at dpi; kept for the program's lifetime, one per
// distinct face, height, style and DPI.
HFONT Font(const Forms::TFontLook& look);
HFONT Font(const Forms::TFontLook& look, int dpi);

// The outer size, at dpi, of a window of that style whose client area is clientWidth x clientHeight
// device pixels.
SIZE OuterSizeFor(DWORD style, DWORD exStyle, int clientWidth, int clientHeight, int dpi);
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
// Draws it at (left, top), scaled to the DPI; white pixels left out when whiteTransparent. Scaled
// smoothly (interpolated, the transparent edges blended with what lies beneath) where the DPI is
// not 96; pixel for pixel at 96.
void DrawPicture(HDC dc, const TBitmap& picture, int left, int top, bool whiteTransparent);

// A picture's pixels as 0xAARRGGBB, premultiplied by their alpha, row by row from the top.
struct TPixels {
  int Width = 0, Height = 0;
  std::vector<uint32_t> Argb;
};
// The picture's pixels, opaque, its white pixels transparent (0) when whiteTransparent.
TPixels PixelsOf(const TBitmap& picture, bool whiteTransparent);
// The pixels at another size: interpolated between neighbours when enlarged, averaged over the
// pixels each covers when reduced.
TPixels ScaleSmoothly(const TPixels& source, int width, int height);

// A coloured panel's frame: raised outer bevel, border of the panel's colour, lowered inner bevel.
void DrawBevelFrame(HDC dc, const RECT& rect, COLORREF color, int borderWidth);
// Text in a rectangle in a font and colour, on a transparent background; with the letter at
// underline (0-based) underlined, when it is 0 or more (an access key shown).
void DrawTextIn(HDC dc, const std::string& text, RECT rect, const Forms::TFontLook& font, COLORREF color,
                UINT format, int underline = -1);

// --- A child control: paints through Paint, clicks through OnClick (a left click released inside,
// or BM_CLICK), a hand cursor when asked; other messages through OnMessage first. Its text is the
// window text (WM_GETTEXT reads it). Screen readers get it as Accessible tells (WM_GETOBJECT), its
// window text as its name unless Accessible names it. It keeps its place in the description's
// pixels: when its window's DPI changes it takes that place at the new DPI.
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
  std::shared_ptr<TAccessibleFacts> Accessible;
  bool HandCursor = false;
  bool Hover = false;  // the mouse is over it (tracked when HoverTracking)
  bool HoverTracking = false;

  // Takes its place at dpi (its window's new DPI).
  void ApplyDpi(int dpi);
  // The control of a window of this kind, or nullptr.
  static TControl* Of(HWND window);

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void KeepPlace();
  HWND m_handle = nullptr;
  bool m_pressed = false;
  Forms::TRect m_place{};  // in the description's pixels
};

// --- The windows and their event processing

// A top-level window of the program: its key preview (typed characters reach FormKeyPress before
// the focused control sees them; true when the window keeps the character), its access keys (Alt
// with a letter reaches FormAccessKey; true when it was one), and its DPI.
class TFormBase {
 public:
  virtual ~TFormBase() = default;
  HWND Handle() const { return m_handle; }
  virtual bool FormKeyPress(wchar_t key) = 0;
  virtual bool FormAccessKey(wchar_t) { return false; }
  // Alt is held (true) or let go (false) in this window: the access keys' letters show underlined
  // while it is held, or always where the system is set to underline them.
  virtual void ShowAccessKeys(bool) {}
  int Dpi() const { return m_dpi; }
  // The window of the program that holds window (a control of it, or itself), or nullptr.
  static TFormBase* Of(HWND window);

 protected:
  // Registers the class once and creates the window hidden, its client area clientWidth x
  // clientHeight of the description's pixels at its DPI; the procedure calls WindowProc.
  void CreateForm(const char* className, const char* title, DWORD style, DWORD exStyle, HWND owner,
                  int clientWidth, int clientHeight);
  // Answers WM_DPICHANGED: the window keeps its client size in the description's pixels and the
  // top-left corner Windows suggests, its controls their places, its icons come at the new size;
  // then DpiChanged lays out the rest, and everything is painted again.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // After the DPI changed: what the controls' places do not cover (fonts of standard controls, a
  // layout made by hand).
  virtual void DpiChanged() {}
  // Scaled by this window's DPI.
  int Px(int pixels) const { return PxAt(pixels, m_dpi); }
  RECT Px(const Forms::TRect& rect) const { return PxAt(rect, m_dpi); }
  int Unpx(int devicePixels) const { return MulDiv(devicePixels, 96, m_dpi); }
  HWND m_handle = nullptr;
  int m_dpi = 96;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void SetIcons();
  // Gives the client area that size in device pixels, the top-left corner at corner when given.
  void SizeClient(int width, int height, const POINT* corner);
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
// A child's place in the window: rect in parent, the parents' corners added (scaled by Px).
RECT InWindow(const Forms::TRect& rect, std::initializer_list<Forms::TRect> parents);
// True where the system is set to underline access keys always, not only while Alt is held.
bool AccessKeysAlwaysShown();
// Shows a window that has been placed by hand the first time: centred on the screen then, where it
// was afterwards.
void PlaceOnFirstShowing(HWND window, bool& placed);

}  // namespace Win32Ui
