#include "win32ui/WinControls.h"

#include <ole2.h>
#include <olectl.h>
#include <windowsx.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "forms/FormRules.h"

namespace Win32Ui {

namespace {
int SystemDpi = 96;
bool Stopping = false;
// When the last modal window was hidden (GetTickCount), once one has been.
std::optional<DWORD> ModalHidden;

const char ControlClass[] = "TUzeControl";

std::string ResourceName(const char* file) {
  // "background.jpg" is the resource BACKGROUND_JPG (Resources.rc).
  std::string name;
  for (const char* c = file; *c != '\0'; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? static_cast<char>(std::toupper(*c)) : '_';
  }
  return name;
}

TBitmap Measured(HBITMAP handle) {
  TBitmap bitmap;
  bitmap.Handle = handle;
  BITMAP info{};
  if (handle != nullptr && GetObjectA(handle, sizeof info, &info) != 0) {
    bitmap.Width = info.bmWidth;
    bitmap.Height = info.bmHeight;
  }
  return bitmap;
}

// The JPEG background: the resource's bytes in a stream, decoded by OLE's picture loader, which
// every Windows (and Wine) has; the result copied into a bitmap of our own.
TBitmap LoadJpeg(const std::string& name) {
  HRSRC resource = FindResourceA(nullptr, name.c_str(), MAKEINTRESOURCEA(10));  // RT_RCDATA
  if (resource == nullptr) return {};
  const DWORD size = SizeofResource(nullptr, resource);
  const void* bytes = LockResource(LoadResource(nullptr, resource));
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (bytes == nullptr || memory == nullptr) return {};
  std::memcpy(GlobalLock(memory), bytes, size);
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    return {};
  }
  IPicture* picture = nullptr;
  HBITMAP copy = nullptr;
  if (SUCCEEDED(OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture,
                               reinterpret_cast<void**>(&picture)))) {
    OLE_HANDLE handle = 0;
    if (SUCCEEDED(picture->get_Handle(&handle))) {
      copy = static_cast<HBITMAP>(CopyImage(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(handle)),
                                            IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    }
    picture->Release();
  }
  stream->Release();
  return Measured(copy);
}

std::map<std::tuple<std::string, int, bool, bool>, HFONT>& Fonts() {
  static std::map<std::tuple<std::string, int, bool, bool>, HFONT> fonts;
  return fonts;
}
}  // namespace

void ReadSystemDpi() {
  HDC screen = GetDC(nullptr);
  SystemDpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  if (SystemDpi <= 0) SystemDpi = 96;
}

int Px(int pixels) {
  return MulDiv(pixels, SystemDpi, 96);
}

RECT Px(const Forms::TRect& rect) {
  return {Px(rect.Left), Px(rect.Top), Px(rect.Right()), Px(rect.Bottom())};
}

int Unpx(int devicePixels) {
  return MulDiv(devicePixels, 96, SystemDpi);
}

COLORREF Color(Forms::TRgb rgb) {
  return RGB(rgb.R, rgb.G, rgb.B);
}

HFONT Font(const Forms::TFontLook& look) {
  const auto key = std::make_tuple(std::string(look.Face), look.PixelHeight, look.Bold, look.Italic);
  HFONT& font = Fonts()[key];
  if (font == nullptr) {
    // A negative height asks for the character height, as the description gives it.
    font = CreateFontA(-Px(look.PixelHeight), 0, 0, 0, look.Bold ? FW_BOLD : FW_NORMAL,
                       look.Italic ? TRUE : FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, look.Face);
  }
  return font;
}

SIZE OuterSizeFor(DWORD style, DWORD exStyle, int clientWidth, int clientHeight) {
  RECT rect{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&rect, style, FALSE, exStyle);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

void CenterOnScreen(HWND window) {
  RECT outer{};
  GetWindowRect(window, &outer);
  RECT area{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  SetWindowPos(window, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TBitmap LoadPicture(const char* file) {
  const std::string name = ResourceName(file);
  const std::string extension = name.substr(name.size() > 4 ? name.size() - 4 : 0);
  if (extension == "_JPG") return LoadJpeg(name);
  return Measured(static_cast<HBITMAP>(
      LoadImageA(GetModuleHandleA(nullptr), name.c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
}

void DrawPicture(HDC dc, const TBitmap& picture, int left, int top, bool whiteTransparent) {
  if (picture.Handle == nullptr) return;
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, picture.Handle);
  if (whiteTransparent) {
    GdiTransparentBlt(dc, left, top, Px(picture.Width), Px(picture.Height), source, 0, 0, picture.Width,
                      picture.Height, RGB(255, 255, 255));
  } else {
    SetStretchBltMode(dc, HALFTONE);
    StretchBlt(dc, left, top, Px(picture.Width), Px(picture.Height), source, 0, 0, picture.Width,
               picture.Height, SRCCOPY);
  }
  SelectObject(source, old);
  DeleteDC(source);
}

namespace {
void FillSolid(HDC dc, const RECT& rect, COLORREF color) {
  SetBkColor(dc, color);
  ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

// A one-pixel bevel along the edges of rect: topLeft on the top and left, bottomRight on the others.
void DrawBevel(HDC dc, const RECT& rect, COLORREF topLeft, COLORREF bottomRight) {
  FillSolid(dc, {rect.left, rect.top, rect.right, rect.top + 1}, topLeft);
  FillSolid(dc, {rect.left, rect.top, rect.left + 1, rect.bottom}, topLeft);
  FillSolid(dc, {rect.left, rect.bottom - 1, rect.right, rect.bottom}, bottomRight);
  FillSolid(dc, {rect.right - 1, rect.top, rect.right, rect.bottom}, bottomRight);
}
}  // namespace

void DrawBevelFrame(HDC dc, const RECT& rect, COLORREF color, int borderWidth) {
  const COLORREF highlight = RGB(255, 255, 255);
  const COLORREF shadow = RGB(128, 128, 128);
  FillSolid(dc, rect, color);
  DrawBevel(dc, rect, highlight, shadow);
  const int inset = 1 + Px(borderWidth);
  DrawBevel(dc, {rect.left + inset, rect.top + inset, rect.right - inset, rect.bottom - inset}, shadow,
            highlight);
}

void DrawTextIn(HDC dc, const std::string& text, RECT rect, const Forms::TFontLook& font, COLORREF color,
                UINT format) {
  HGDIOBJ old = SelectObject(dc, Font(font));
  SetTextColor(dc, color);
  SetBkMode(dc, TRANSPARENT);
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &rect, format | DT_NOPREFIX);
  SelectObject(dc, old);
}

// --- TControl

TControl::~TControl() {
  if (m_handle != nullptr && IsWindow(m_handle)) SetWindowLongPtrA(m_handle, GWLP_USERDATA, 0);
}

void TControl::Create(HWND parent, int id, const RECT& place, const std::string& text, bool visible) {
  static const bool registered = [] {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TControl::Procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.lpszClassName = ControlClass;
    return RegisterClassExA(&windowClass) != 0;
  }();
  (void)registered;
  m_handle =
      CreateWindowExA(0, ControlClass, text.c_str(), WS_CHILD | WS_CLIPSIBLINGS | (visible ? WS_VISIBLE : 0),
                      place.left, place.top, place.right - place.left, place.bottom - place.top, parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), this);
}

std::string TControl::Text() const {
  std::string text(static_cast<size_t>(GetWindowTextLengthA(m_handle)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(m_handle, text.data(), static_cast<int>(text.size()))));
  return text;
}

void TControl::SetText(const std::string& text) {
  SetWindowTextA(m_handle, text.c_str());
}

LRESULT CALLBACK TControl::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<TControl*>(create->lpCreateParams)->m_handle = window;
  }
  auto* control = reinterpret_cast<TControl*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (control == nullptr) return DefWindowProcA(window, message, wParam, lParam);
  return control->Handle(message, wParam, lParam);
}

LRESULT TControl::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  if (OnMessage) {
    if (const std::optional<LRESULT> result = OnMessage(message, wParam, lParam)) return *result;
  }
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // the paint covers everything
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(m_handle, &paint);
      RECT client{};
      GetClientRect(m_handle, &client);
      // Drawn off screen and copied at once, so that nothing flickers while the procedures repaint.
      HDC buffer = CreateCompatibleDC(dc);
      HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
      HGDIOBJ old = SelectObject(buffer, bitmap);
      if (Paint) Paint(buffer, client);
      BitBlt(dc, 0, 0, client.right, client.bottom, buffer, 0, 0, SRCCOPY);
      SelectObject(buffer, old);
      DeleteObject(bitmap);
      DeleteDC(buffer);
      EndPaint(m_handle, &paint);
      return 0;
    }
    case WM_SETCURSOR:
      if (HandCursor) {
        SetCursor(LoadCursor(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_MOUSEMOVE:
      if (HoverTracking && !Hover) {
        Hover = true;
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_handle, 0};
        TrackMouseEvent(&track);
        InvalidateRect(m_handle, nullptr, FALSE);
      }
      return 0;
    case WM_MOUSELEAVE:
      Hover = false;
      InvalidateRect(m_handle, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
      m_pressed = true;
      SetCapture(m_handle);
      return 0;
    case WM_LBUTTONUP: {
      const bool pressed = m_pressed;
      m_pressed = false;
      ReleaseCapture();
      RECT client{};
      GetClientRect(m_handle, &client);
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (pressed && PtInRect(&client, at) && OnClick) OnClick();
      return 0;
    }
    case WM_CAPTURECHANGED:
      m_pressed = false;
      return 0;
    case BM_CLICK:
      if (OnClick) OnClick();
      return 0;
    default:
      break;
  }
  return DefWindowProcA(m_handle, message, wParam, lParam);
}

// --- Windows and event processing

namespace {
std::map<HWND, TFormBase*>& Forms() {
  static std::map<HWND, TFormBase*> forms;
  return forms;
}
// The modal windows up now, the last on top.
std::vector<HWND>& ModalWindows() {
  static std::vector<HWND> windows;
  return windows;
}
}  // namespace

void TFormBase::CreateForm(const char* className, const char* title, DWORD style, DWORD exStyle, HWND owner,
                           int clientWidth, int clientHeight) {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  if (!GetClassInfoExA(GetModuleHandleA(nullptr), className, &windowClass)) {
    windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TFormBase::Procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.hIcon = LoadIconA(GetModuleHandleA(nullptr), "APPICON");
    windowClass.lpszClassName = className;
    RegisterClassExA(&windowClass);
  }
  const SIZE outer = OuterSizeFor(style, exStyle, Px(clientWidth), Px(clientHeight));
  m_handle = CreateWindowExA(exStyle, className, title, style, CW_USEDEFAULT, CW_USEDEFAULT, outer.cx,
                             outer.cy, owner, nullptr, GetModuleHandleA(nullptr), this);
}

LRESULT CALLBACK TFormBase::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    auto* form = static_cast<TFormBase*>(create->lpCreateParams);
    form->m_handle = window;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    Forms()[window] = form;
  }
  auto* form = reinterpret_cast<TFormBase*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) {
    Forms().erase(window);
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  }
  if (form == nullptr) return DefWindowProcA(window, message, wParam, lParam);
  return form->WindowProc(message, wParam, lParam);
}

LRESULT TFormBase::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(m_handle, message, wParam, lParam);
}

void DispatchOne(MSG& message) {
  // A key or a click typed while a modal window was still on the screen was meant for it: once the
  // window has gone it does not reach the windows beneath (an Enter pressed again on a dialog that
  // the first Enter answered must not start an upgrade; Wine without a window manager leaves a
  // hidden window on the screen for up to 2 s).
  if (ModalHidden && TypedBefore(message, *ModalHidden)) return;
  if (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST && message.hwnd != nullptr &&
      !ModalWindows().empty() && !IsWindowEnabled(GetAncestor(message.hwnd, GA_ROOT))) {
    // Keys typed while a modal window is up belong to it, wherever the focus was left (a desktop
    // without a window manager may not move it).
    message.hwnd = ModalWindows().back();
  }
  if (message.message == WM_CHAR && message.hwnd != nullptr) {
    // Key preview: the window that holds the focused control sees the character first.
    const auto found = Forms().find(GetAncestor(message.hwnd, GA_ROOT));
    if (found != Forms().end() && found->second->FormKeyPress(static_cast<wchar_t>(message.wParam))) return;
  }
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

void ProcessPendingMessages() {
  MSG message{};
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    DispatchOne(message);
  }
}

bool IsTypedInput(const MSG& message) {
  const UINT kind = message.message;
  return (kind >= WM_KEYFIRST && kind <= WM_KEYLAST) ||
         (kind >= WM_LBUTTONDOWN && kind <= WM_MOUSELAST && kind != WM_MOUSEWHEEL &&
          kind != WM_MOUSEHWHEEL) ||
         (kind >= WM_NCLBUTTONDOWN && kind <= WM_NCMBUTTONDBLCLK);
}

bool TypedBefore(const MSG& message, DWORD tick) {
  // The tick count wraps after 49.7 days: the difference tells the order.
  return IsTypedInput(message) && static_cast<LONG>(message.time - tick) < 0;
}

void ShowModal(HWND window, const std::function<bool()>& done) {
  // The program's other windows take no input while this one is up.
  std::vector<HWND> disabled;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND other, LPARAM list) -> BOOL {
        auto& windows = *reinterpret_cast<std::vector<HWND>*>(list);
        if (IsWindowVisible(other) && IsWindowEnabled(other)) windows.push_back(other);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&disabled));
  std::erase(disabled, window);
  for (HWND other : disabled) EnableWindow(other, FALSE);
  ModalWindows().push_back(window);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(window);
  const DWORD shown = GetTickCount();
  MSG message{};
  bool quit = false;
  int quitCode = 0;
  while (!done() && !Stopping && IsWindowVisible(window)) {
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got <= 0) {
      quit = true;
      quitCode = static_cast<int>(message.wParam);
      break;
    }
    // A second Enter pressed while the panel was being identified must not close the window that
    // came up after it.
    if (TypedBefore(message, shown)) continue;
    DispatchOne(message);
  }
  ModalWindows().pop_back();
  // Enabled again before this one hides, so that the activation goes back to them.
  for (HWND other : disabled) EnableWindow(other, TRUE);
  ShowWindow(window, SW_HIDE);
  ModalHidden = GetTickCount();
  if (quit) PostQuitMessage(quitCode);
}

void RequestStop() {
  Stopping = true;
  PostMessageA(nullptr, WM_NULL, 0, 0);  // wakes a modal loop waiting in GetMessage
}

bool StopRequested() {
  return Stopping;
}

// --- What the windows share

void FillWhite(HDC dc, const RECT& rect) {
  SetBkColor(dc, RGB(255, 255, 255));
  ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

void PaintFlatButton(const TControl& button, HDC dc, const RECT& client, const Forms::TFontLook& font) {
  FillWhite(dc, client);
  if (button.Hover) {
    RECT frame = client;
    DrawEdge(dc, &frame, BDR_RAISEDINNER, BF_RECT);
  }
  DrawTextIn(dc, button.Text(), client, font, Color(Forms::Navy), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void PaintMessageText(const TControl& label, HDC dc, const RECT& client, const Forms::TFontLook& font) {
  FillWhite(dc, client);
  const std::string text = Forms::MessageText(label.Text(), "\r\n");
  RECT measured = client;
  HGDIOBJ old = SelectObject(dc, Font(font));
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &measured,
            DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
  SelectObject(dc, old);
  const int height = measured.bottom - measured.top;
  RECT place = client;
  place.top = client.top + (client.bottom - client.top - height) / 2;
  place.bottom = place.top + height;
  DrawTextIn(dc, text, place, font, Color(Forms::Navy), DT_CENTER | DT_WORDBREAK);
}

void PaintMessageFrame(HWND window) {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window, &paint);
  RECT client{};
  GetClientRect(window, &client);
  DrawBevelFrame(dc, client, Color(Forms::Navy), Forms::Messages::FrameWidth - 2);
  const LONG frame = Px(Forms::Messages::FrameWidth);
  FillWhite(dc,
            {frame, frame, std::max(frame, client.right - frame), std::max(frame, client.bottom - frame)});
  EndPaint(window, &paint);
}

RECT InWindow(const Forms::TRect& rect, std::initializer_list<Forms::TRect> parents) {
  Forms::TRect placed = rect;
  for (const Forms::TRect& parent : parents) {
    placed.Left += parent.Left;
    placed.Top += parent.Top;
  }
  return Px(placed);
}

void PlaceOnFirstShowing(HWND window, bool& placed) {
  if (placed) return;
  placed = true;
  CenterOnScreen(window);
}

}  // namespace Win32Ui
