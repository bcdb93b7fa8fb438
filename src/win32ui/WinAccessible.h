#pragma once
// What screen readers get of the native windows' own controls: an MSAA object (which UI Automation
// reads as well) that answers WM_GETOBJECT for a control's client area with its name, role, value,
// description, access key and default action, and leaves everything else (its place, its parent,
// its state, the focus) to the system's standard object for the window. Self-painted controls have
// no role of their own otherwise (the system calls them "client"), nor a name where they show a
// picture, nor a value where they draw a gauge.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Win32Ui {

struct TAccessibleFacts {
  long Role = 0;                       // ROLE_SYSTEM_* of oleacc.h; 0: the standard object's
  std::function<std::string()> Name;   // none: the window's text
  std::string Description;             // empty: none
  std::function<std::string()> Value;  // none: the standard object's (none)
  std::string KeyboardShortcut;        // e.g. "Alt+I"; empty: none
  bool Clickable = false;              // its default action clicks it (BM_CLICK, posted)
};

// The answer to WM_GETOBJECT for window's client area (OBJID_CLIENT), from facts as they are when a
// screen reader asks (the objects handed out share them); nothing for other objects, which the
// window's default procedure answers. A control that goes away empties its facts first.
std::optional<LRESULT> AnswerGetObject(HWND window, WPARAM wParam, LPARAM lParam,
                                       const std::shared_ptr<TAccessibleFacts>& facts);

// Tells screen readers that the value of window's client area changed (a gauge's percentage).
void TellValueChanged(HWND window);

}  // namespace Win32Ui
