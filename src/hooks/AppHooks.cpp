#include "hooks/AppHooks.h"

#include <mutex>
#include <utility>

namespace {
// The hooks are installed and read from more than one thread (a run beside the windows installs
// its own on its worker while the window thread may show a notice): each is copied under the lock
// and called outside it, so that a handler may install hooks itself.
std::mutex& HooksMutex() {
  static std::mutex mutex;
  return mutex;
}
TNoticeHandler& NoticeHandler() {
  static TNoticeHandler handler;
  return handler;
}
TNoticeHandler& NoticeObserver() {
  static TNoticeHandler observer;
  return observer;
}
TMessagePump& MessagePump() {
  static TMessagePump pump;
  return pump;
}
template <typename T>
T Copied(const T& hook) {
  std::lock_guard lock(HooksMutex());
  return hook;
}
template <typename T>
void Replace(T& hook, T value) {
  std::lock_guard lock(HooksMutex());
  hook = std::move(value);
}
}  // namespace

void ShowNotice(const std::string& caption, const std::string& text, int32_t height) {
  if (const TNoticeHandler observer = Copied(NoticeObserver())) observer(caption, text, height);
  if (const TNoticeHandler handler = Copied(NoticeHandler())) handler(caption, text, height);
}

void SetNoticeHandler(TNoticeHandler handler) {
  Replace(NoticeHandler(), std::move(handler));
}

void SetNoticeObserver(TNoticeHandler observer) {
  Replace(NoticeObserver(), std::move(observer));
}

TNoticeHandler CurrentNoticeHandler() {
  return Copied(NoticeHandler());
}

void ProcessMessages() {
  if (const TMessagePump pump = Copied(MessagePump())) pump();
}

void SetMessagePump(TMessagePump pump) {
  Replace(MessagePump(), std::move(pump));
}

TMessagePump CurrentMessagePump() {
  return Copied(MessagePump());
}
