#pragma once
// What the core layers need from the application above them without depending on it:
// the message dialog and "let the windows process their pending events". The UI installs
// handlers at start; the tests install recording fakes. Without a handler both do nothing.

#include <cstdint>
#include <functional>
#include <string>

using TNoticeHandler =
    std::function<void(const std::string& caption, const std::string& text, int32_t height)>;
using TMessagePump = std::function<void()>;

// Shows a modal message and returns when the technician has closed it.
void ShowNotice(const std::string& caption, const std::string& text, int32_t height);
void SetNoticeHandler(TNoticeHandler handler);
// Called with every notice before it is shown, whoever shows it (the trace of the line notes them).
void SetNoticeObserver(TNoticeHandler observer);
// The handler installed now, for a wrapper that observes notices and passes them on.
TNoticeHandler CurrentNoticeHandler();

// Lets the application process its pending events (repaints, clicks, keys, timers) and returns.
void ProcessMessages();
void SetMessagePump(TMessagePump pump);
// The pump installed now, for a wrapper that adds to it.
TMessagePump CurrentMessagePump();
