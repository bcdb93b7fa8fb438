#include "hooks/AppHooks.h"

#include <utility>

namespace {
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
}  // namespace

void ShowNotice(const std::string& caption, const std::string& text, int32_t height) {
  if (NoticeObserver()) NoticeObserver()(caption, text, height);
  if (NoticeHandler()) NoticeHandler()(caption, text, height);
}

void SetNoticeHandler(TNoticeHandler handler) {
  NoticeHandler() = std::move(handler);
}

void SetNoticeObserver(TNoticeHandler observer) {
  NoticeObserver() = std::move(observer);
}

TNoticeHandler CurrentNoticeHandler() {
  return NoticeHandler();
}

void ProcessMessages() {
  if (MessagePump()) MessagePump()();
}

void SetMessagePump(TMessagePump pump) {
  MessagePump() = std::move(pump);
}

TMessagePump CurrentMessagePump() {
  return MessagePump();
}
