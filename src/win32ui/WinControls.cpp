#include "win32ui/WinControls.h"

#include <ole2.h>
#include <olectl.h>
#include <windowsx.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "forms/FormRules.h"

namespace Win32Ui {

namespace {
int SystemDpi = 96;
thread_local int ScopeDpi = 0;  // 0: none, the system's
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

std::map<std::tuple<std::string, int, bool, bool, int>, HFONT>& Fonts() {
  static std::map<std::tuple<std::string, int, bool, bool, int>, HFONT> fonts;
  return fonts;
}

// The per-monitor functions of Windows 10, 1607 and later, looked up at run time: the program also
// starts on older systems, which scale by the system's DPI.
template <class TFunction>
TFunction* User32Function(const char* name) {
  return reinterpret_cast<TFunction*>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), name)));
}
}  // namespace

void ReadSystemDpi() {
  HDC screen = GetDC(nullptr);
  SystemDpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  if (SystemDpi <= 0) SystemDpi = 96;
}

int CurrentDpi() {
  return ScopeDpi > 0 ? ScopeDpi : SystemDpi;
}

TDpiScope::TDpiScope(int dpi) : m_previous(ScopeDpi) {
  ScopeDpi = dpi;
}

TDpiScope::~TDpiScope() {
  ScopeDpi = m_previous;
}

int WindowDpi(HWND window) {
  static const auto getDpiForWindow = User32Function<decltype(GetDpiForWindow)>("GetDpiForWindow");
  const int dpi =
      getDpiForWindow != nullptr && window != nullptr ? static_cast<int>(getDpiForWindow(window)) : 0;
  return dpi > 0 ? dpi : SystemDpi;
}

int PxAt(int pixels, int dpi) {
  return MulDiv(pixels, dpi, 96);
}

RECT PxAt(const Forms::TRect& rect, int dpi) {
  return {PxAt(rect.Left, dpi), PxAt(rect.Top, dpi), PxAt(rect.Right(), dpi), PxAt(rect.Bottom(), dpi)};
}

int Px(int pixels) {
  return PxAt(pixels, CurrentDpi());
}

RECT Px(const Forms::TRect& rect) {
  return PxAt(rect, CurrentDpi());
}

int Unpx(int devicePixels) {
  return MulDiv(devicePixels, 96, CurrentDpi());
}

COLORREF Color(Forms::TRgb rgb) {
  return RGB(rgb.R, rgb.G, rgb.B);
}

HFONT Font(const Forms::TFontLook& look) {
  return Font(look, CurrentDpi());
}

HFONT Font(const Forms::TFontLook& look, int dpi) {
  const auto key = std::make_tuple(std::string(look.Face), look.PixelHeight, look.Bold, look.Italic, dpi);
  HFONT& font = Fonts()[key];
  if (font == nullptr) {
    // A negative height asks for the character height, as the description gives it; scaled down to
    // whole pixels, so that a text never outgrows the box laid out for it at 96 DPI ("v. 2.12"
    // fills its box there, and at the window's edge).
    font = CreateFontA(-(look.PixelHeight * dpi / 96), 0, 0, 0, look.Bold ? FW_BOLD : FW_NORMAL,
                       look.Italic ? TRUE : FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, look.Face);
  }
  return font;
}

SIZE OuterSizeFor(DWORD style, DWORD exStyle, int clientWidth, int clientHeight, int dpi) {
  RECT rect{0, 0, clientWidth, clientHeight};
  // The caption bar and the borders at the window's DPI where the system scales them so.
  static const auto adjustForDpi =
      User32Function<decltype(AdjustWindowRectExForDpi)>("AdjustWindowRectExForDpi");
  if (adjustForDpi == nullptr || !adjustForDpi(&rect, style, FALSE, exStyle, static_cast<UINT>(dpi))) {
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
  }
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

TPixels PixelsOf(const TBitmap& picture, bool whiteTransparent) {
  TPixels pixels{picture.Width, picture.Height, {}};
  if (picture.Handle == nullptr || picture.Width <= 0 || picture.Height <= 0) return {};
  pixels.Argb.resize(static_cast<size_t>(picture.Width) * static_cast<size_t>(picture.Height));
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = picture.Width;
  format.bmiHeader.biHeight = -picture.Height;  // from the top
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  const int rows = GetDIBits(screen, picture.Handle, 0, static_cast<UINT>(picture.Height), pixels.Argb.data(),
                             &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (rows != picture.Height) return {};
  for (uint32_t& pixel : pixels.Argb) {
    const uint32_t rgb = pixel & 0x00FFFFFFu;
    pixel = whiteTransparent && rgb == 0x00FFFFFFu ? 0u : (rgb | 0xFF000000u);
  }
  return pixels;
}

namespace {
// How each pixel of a row of `to` pixels takes from a row of `from`: the first source pixel and the
// weights (fixed point, 1 << 16 in all) of the pixels from there.
struct TTaps {
  int First;
  std::vector<uint32_t> Weights;
};
constexpr uint32_t One = 1u << 16;

std::vector<TTaps> TapsFor(int from, int to) {
  std::vector<TTaps> taps(static_cast<size_t>(to));
  const double scale = static_cast<double>(from) / to;
  for (int t = 0; t < to; ++t) {
    TTaps& tap = taps[static_cast<size_t>(t)];
    if (scale <= 1.0) {
      // Enlarged: between the two source pixels whose centres lie around this pixel's centre.
      const double centre = std::clamp((t + 0.5) * scale - 0.5, 0.0, static_cast<double>(from - 1));
      tap.First = std::min(static_cast<int>(centre), std::max(0, from - 2));
      const double second = std::clamp(centre - tap.First, 0.0, 1.0);
      const auto weight = static_cast<uint32_t>(second * One + 0.5);
      tap.Weights = from > 1 ? std::vector<uint32_t>{One - weight, weight} : std::vector<uint32_t>{One};
    } else {
      // Reduced: the source pixels it covers, each by the part of it covered.
      const double begin = t * scale, end = (t + 1) * scale;
      tap.First = static_cast<int>(begin);
      const int last = std::min(from - 1, static_cast<int>(std::ceil(end)) - 1);
      uint32_t given = 0;
      for (int s = tap.First; s <= last; ++s) {
        const double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
        tap.Weights.push_back(static_cast<uint32_t>(covered / scale * One + 0.5));
        given += tap.Weights.back();
      }
      tap.Weights.back() += One - std::min(given, One);  // the rounding, so that the weights make one
    }
  }
  return taps;
}

// One channel (shift) of four, weighted.
uint32_t Blend(const uint32_t* pixels, size_t stride, const TTaps& tap, int shift) {
  uint64_t sum = 0;
  for (size_t i = 0; i < tap.Weights.size(); ++i)
    sum += uint64_t{(pixels[i * stride] >> shift) & 0xFFu} * tap.Weights[i];
  return static_cast<uint32_t>(std::min<uint64_t>(255, (sum + One / 2) >> 16)) << shift;
}
}  // namespace

TPixels ScaleSmoothly(const TPixels& source, int width, int height) {
  if (source.Width <= 0 || source.Height <= 0 || width <= 0 || height <= 0) return {};
  // Across, then down; premultiplied pixels blend without a fringe at the transparent edges.
  const std::vector<TTaps> across = TapsFor(source.Width, width);
  const std::vector<TTaps> down = TapsFor(source.Height, height);
  std::vector<uint32_t> wide(static_cast<size_t>(width) * static_cast<size_t>(source.Height));
  for (int y = 0; y < source.Height; ++y) {
    const uint32_t* row = &source.Argb[static_cast<size_t>(y) * static_cast<size_t>(source.Width)];
    for (int x = 0; x < width; ++x) {
      const TTaps& tap = across[static_cast<size_t>(x)];
      uint32_t pixel = 0;
      for (int shift = 0; shift < 32; shift += 8) pixel |= Blend(row + tap.First, 1, tap, shift);
      wide[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = pixel;
    }
  }
  TPixels scaled{width, height,
                 std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height))};
  for (int y = 0; y < height; ++y) {
    const TTaps& tap = down[static_cast<size_t>(y)];
    for (int x = 0; x < width; ++x) {
      const uint32_t* column =
          &wide[static_cast<size_t>(tap.First) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      uint32_t pixel = 0;
      for (int shift = 0; shift < 32; shift += 8)
        pixel |= Blend(column, static_cast<size_t>(width), tap, shift);
      scaled.Argb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = pixel;
    }
  }
  return scaled;
}

namespace {
// A picture scaled for one size, as a 32-bit premultiplied bitmap; made once per picture and size.
HBITMAP ScaledBitmap(const TBitmap& picture, int width, int height, bool whiteTransparent) {
  static std::map<std::tuple<HBITMAP, int, int, bool>, HBITMAP> made;
  HBITMAP& bitmap = made[std::make_tuple(picture.Handle, width, height, whiteTransparent)];
  if (bitmap != nullptr) return bitmap;
  const TPixels scaled = ScaleSmoothly(PixelsOf(picture, whiteTransparent), width, height);
  if (scaled.Argb.empty()) return nullptr;
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr) std::memcpy(bits, scaled.Argb.data(), scaled.Argb.size() * sizeof(uint32_t));
  return bitmap;
}
}  // namespace

void DrawPicture(HDC dc, const TBitmap& picture, int left, int top, bool whiteTransparent) {
  if (picture.Handle == nullptr) return;
  const int width = Px(picture.Width), height = Px(picture.Height);
  HDC source = CreateCompatibleDC(dc);
  if (width == picture.Width && height == picture.Height) {
    // At 96 DPI, pixel for pixel.
    HGDIOBJ old = SelectObject(source, picture.Handle);
    if (whiteTransparent) {
      GdiTransparentBlt(dc, left, top, width, height, source, 0, 0, width, height, RGB(255, 255, 255));
    } else {
      BitBlt(dc, left, top, width, height, source, 0, 0, SRCCOPY);
    }
    SelectObject(source, old);
  } else if (HBITMAP scaled = ScaledBitmap(picture, width, height, whiteTransparent)) {
    HGDIOBJ old = SelectObject(source, scaled);
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    GdiAlphaBlend(dc, left, top, width, height, source, 0, 0, width, height, blend);
    SelectObject(source, old);
  }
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
                UINT format, int underline) {
  HGDIOBJ old = SelectObject(dc, Font(font));
  SetTextColor(dc, color);
  SetBkMode(dc, TRANSPARENT);
  if (underline >= 0 && static_cast<size_t>(underline) < text.size() && text.find('&') == std::string::npos) {
    // The letter marked as an access key's: DrawText underlines the one after "&".
    std::string marked = text;
    marked.insert(static_cast<size_t>(underline), 1, '&');
    DrawTextA(dc, marked.c_str(), static_cast<int>(marked.size()), &rect, format);
  } else {
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &rect, format | DT_NOPREFIX);
  }
  SelectObject(dc, old);
}

// --- TControl

TControl::~TControl() {
  // Screen readers may still hold its object: it says nothing of this control any more.
  if (Accessible) *Accessible = {};
  if (m_handle != nullptr && IsWindow(m_handle)) SetWindowLongPtrA(m_handle, GWLP_USERDATA, 0);
}

TControl* TControl::Of(HWND window) {
  char name[32] = {};
  if (window == nullptr || GetClassNameA(window, name, sizeof name) == 0 ||
      std::strcmp(name, ControlClass) != 0) {
    return nullptr;
  }
  return reinterpret_cast<TControl*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

void TControl::KeepPlace() {
  const TFormBase* form = TFormBase::Of(m_handle);
  const int dpi = form != nullptr ? form->Dpi() : CurrentDpi();
  RECT place{};
  GetWindowRect(m_handle, &place);
  MapWindowPoints(nullptr, GetParent(m_handle), reinterpret_cast<POINT*>(&place), 2);
  const auto unscaled = [dpi](LONG value) { return MulDiv(value, 96, dpi); };
  m_place = {unscaled(place.left), unscaled(place.top), unscaled(place.right) - unscaled(place.left),
             unscaled(place.bottom) - unscaled(place.top)};
}

void TControl::ApplyDpi(int dpi) {
  const RECT place = PxAt(m_place, dpi);
  const Forms::TRect kept = m_place;
  SetWindowPos(m_handle, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  m_place = kept;  // the same place, not one read back through two roundings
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
  KeepPlace();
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
  // Drawn and laid out at its window's DPI.
  const TFormBase* form = TFormBase::Of(window);
  TDpiScope scope(form != nullptr ? form->Dpi() : CurrentDpi());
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
    case WM_WINDOWPOSCHANGED:
      // Moved or sized by its window: that is its place from now on, at every DPI.
      if ((reinterpret_cast<const WINDOWPOS*>(lParam)->flags & (SWP_NOMOVE | SWP_NOSIZE)) !=
          (SWP_NOMOVE | SWP_NOSIZE)) {
        KeepPlace();
      }
      break;
    case WM_GETOBJECT:
      if (const std::optional<LRESULT> answer = AnswerGetObject(m_handle, wParam, lParam, Accessible)) {
        return *answer;
      }
      break;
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
  m_dpi = SystemDpi;
  const SIZE outer = OuterSizeFor(style, exStyle, Px(clientWidth), Px(clientHeight), m_dpi);
  m_handle = CreateWindowExA(exStyle, className, title, style, CW_USEDEFAULT, CW_USEDEFAULT, outer.cx,
                             outer.cy, owner, nullptr, GetModuleHandleA(nullptr), this);
  // Created on a monitor of another DPI than the system's: sized for that one.
  m_dpi = WindowDpi(m_handle);
  SizeClient(Px(clientWidth), Px(clientHeight), nullptr);
  SetIcons();
}

void TFormBase::SizeClient(int width, int height, const POINT* corner) {
  const UINT keep = SWP_NOZORDER | SWP_NOACTIVATE | (corner == nullptr ? SWP_NOMOVE : 0);
  const POINT at = corner != nullptr ? *corner : POINT{};
  const SIZE outer =
      OuterSizeFor(static_cast<DWORD>(GetWindowLongPtrA(m_handle, GWL_STYLE)),
                   static_cast<DWORD>(GetWindowLongPtrA(m_handle, GWL_EXSTYLE)), width, height, m_dpi);
  SetWindowPos(m_handle, nullptr, at.x, at.y, outer.cx, outer.cy, keep);
  // Where the caption bar and the borders keep another size than the system said (a system that
  // scales only the client area), the outer size is corrected by what the client area lacks.
  RECT client{};
  GetClientRect(m_handle, &client);
  if (client.right != width || client.bottom != height) {
    RECT window{};
    GetWindowRect(m_handle, &window);
    SetWindowPos(m_handle, nullptr, 0, 0, window.right - window.left + width - client.right,
                 window.bottom - window.top + height - client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

TFormBase* TFormBase::Of(HWND window) {
  const auto found = Forms().find(GetAncestor(window, GA_ROOT));
  return found != Forms().end() ? found->second : nullptr;
}

void TFormBase::SetIcons() {
  // The icon drawn for each size (icon.ico holds 16 to 256 px): the small one for the caption bar,
  // the large one for Alt+Tab, at this window's DPI.
  static std::map<int, HICON> icons;
  static const auto metricsForDpi =
      User32Function<decltype(GetSystemMetricsForDpi)>("GetSystemMetricsForDpi");
  const auto icon = [this](int metric) {
    const int size = metricsForDpi != nullptr ? metricsForDpi(metric, static_cast<UINT>(m_dpi))
                                              : MulDiv(GetSystemMetrics(metric), m_dpi, SystemDpi);
    HICON& loaded = icons[size];
    if (loaded == nullptr) {
      loaded =
          static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), "APPICON", IMAGE_ICON, size, size, 0));
    }
    return loaded;
  };
  if (HICON small = icon(SM_CXSMICON))
    SendMessageA(m_handle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  if (HICON big = icon(SM_CXICON))
    SendMessageA(m_handle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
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
  TDpiScope scope(form->m_dpi);
  return form->WindowProc(message, wParam, lParam);
}

LRESULT TFormBase::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DPICHANGED) {
    const int before = m_dpi;
    RECT client{};
    GetClientRect(m_handle, &client);
    m_dpi = LOWORD(wParam);
    TDpiScope scope(m_dpi);
    // The controls first, so that a layout made on the resize finds them at the new DPI.
    for (HWND child = GetWindow(m_handle, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      if (TControl* control = TControl::Of(child)) control->ApplyDpi(m_dpi);
    }
    // The client area keeps its size in the description's pixels; the corner is Windows' choice.
    const auto& suggested = *reinterpret_cast<const RECT*>(lParam);
    const POINT corner{suggested.left, suggested.top};
    SizeClient(Px(MulDiv(client.right, 96, before)), Px(MulDiv(client.bottom, 96, before)), &corner);
    SetIcons();
    DpiChanged();
    RedrawWindow(m_handle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    return 0;
  }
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
  if (message.hwnd != nullptr && message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST) {
    if (TFormBase* form = TFormBase::Of(message.hwnd)) {
      // Alt held shows the access keys' letters; Alt with a letter is the window's to take.
      const bool alt = message.wParam == VK_MENU;
      if (message.message == WM_SYSKEYDOWN && alt) form->ShowAccessKeys(true);
      if ((message.message == WM_SYSKEYUP || message.message == WM_KEYUP) && alt) form->ShowAccessKeys(false);
      if (message.message == WM_SYSCHAR && form->FormAccessKey(static_cast<wchar_t>(message.wParam))) return;
    }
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

bool AccessKeysAlwaysShown() {
  BOOL always = FALSE;
  return SystemParametersInfoA(SPI_GETKEYBOARDCUES, 0, &always, 0) && always;
}

void PlaceOnFirstShowing(HWND window, bool& placed) {
  if (placed) return;
  placed = true;
  CenterOnScreen(window);
}

}  // namespace Win32Ui
