/*
 * Works out sizes, texts and key meanings for the windows as plain functions that call no toolkit.
 * Only the two classes keep state: one holds a single flag, the other runs the callbacks it is
 * given and uses its flags to put off closing and quitting while a run is under way.
 */
#include "forms/FormRules.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace Forms {

bool PortFieldTakes(char32_t character) {
  return (character >= U'0' && character <= U'9') || character < 0x20;
}

std::optional<int32_t> ReadSignedDecimal(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  // std::from_chars reads a minus sign but not a plus, so a plus is stepped over by hand.
  if (first != last && *first == '+') ++first;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // An empty text or a lone "+" leaves nothing to read, and "5a" stops short of the end; both give
  // nullopt, as does a value beyond int32_t.
  if (first == last || error != std::errc() || end != last) return std::nullopt;
  return value;
}

std::string ClampPortText(const std::string& text) {
  std::string result = text;
  // "99" becomes "64" and "-3" becomes "1", while "007" is in range and keeps its zeros.
  if (const auto number = ReadSignedDecimal(result); number && *number >= 64) result = "64";
  if (const auto number = ReadSignedDecimal(result); number && *number <= 0) result = "1";
  return result;
}

int GaugePercent(int progress, int max) {
  if (max == 0) return 0;
  // Widened before multiplying: a progress of 30,000,000 times 100 would not fit a 32-bit int.
  return static_cast<int>(static_cast<int64_t>(progress) * 100 / max);
}

std::string GaugeText(int progress, int max) {
  return std::to_string(GaugePercent(progress, max)) + "%";
}

bool TTimer2Switch::SwitchOn() {
  if (m_on) return false;
  m_on = true;
  return true;
}

std::string RunPortToolTip(int32_t portNumber) {
  return "In use by this program's run on COM " + std::to_string(portNumber) + ".";
}

void TStartOrder::Request() {
  if (m_running || m_quitPending) return;
  m_running = true;
  if (Run) Run();
  m_running = false;
  if (m_closePending) {
    m_closePending = false;
    if (Close) Close();
  }
  // A quit asked for during the run only set its flag, so QuitWhenIdle is called again now that
  // m_running is false.
  if (m_quitPending) QuitWhenIdle();
}

bool TStartOrder::MayClose() {
  if (!m_running) return true;
  m_closePending = true;
  return false;
}

void TStartOrder::QuitWhenIdle() {
  m_quitPending = true;
  if (m_running) return;
  if (Close) Close();
  if (Quit) Quit();
}

TMessageLayout LayoutMessageDialog(int clientWidth, int clientHeight) {
  TMessageLayout layout{};
  layout.Panel1 = {0, 0, clientWidth, clientHeight};
  const int frame = Messages::FrameWidth;
  layout.MainPnl = {frame, frame, std::max(0, clientWidth - 2 * frame),
                    std::max(0, clientHeight - 2 * frame)};
  // At 357 x 96 the interior is 341 x 80, so the label gets 54 rows and the strip starts at 54.
  const int inner = layout.MainPnl.Height;
  layout.MsgLbl = {0, 0, layout.MainPnl.Width, std::max(0, inner - Messages::StripHeight)};
  layout.Panel2 = {0, inner - Messages::StripHeight, layout.MainPnl.Width, Messages::StripHeight};
  layout.Button = Messages::Button;
  return layout;
}

std::string MessageText(const std::string& text, const std::string& lineBreak) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    if (c == '\r') {
      result += lineBreak;
    } else {
      result += c;
    }
  }
  return result;
}

TRecoveryLayout LayoutRecoveryDialog() {
  const TMessageLayout panels = LayoutMessageDialog(Recovery::ClientWidth, Recovery::ClientHeight);
  TRecoveryLayout layout{};
  layout.Panel1 = panels.Panel1;
  layout.MainPnl = panels.MainPnl;
  layout.MsgLbl = panels.MsgLbl;
  layout.Panel2 = panels.Panel2;
  layout.AcceptButton = Recovery::AcceptButton;
  layout.DeclineButton = Recovery::DeclineButton;
  return layout;
}

std::optional<ERecoveryButton> RecoveryKeyPress(char32_t key, ERecoveryButton focused) {
  switch (key) {
    case U'\r':
    case U' ':
      return focused;
    case 0x1B:
      return ERecoveryButton::Decline;
    default:
      return std::nullopt;
  }
}

TRect TutorialPageArea(bool stripShown) {
  using namespace Tutorial;
  // With the strip the page is 275 - 30 = 245 high and ends at 253, where the strip starts.
  return {FrameWidth, FrameWidth, InteriorWidth, InteriorHeight - (stripShown ? StripHeight : 0)};
}

TRect TutorialStripArea() {
  using namespace Tutorial;
  return {FrameWidth, FrameWidth + InteriorHeight - StripHeight, InteriorWidth, StripHeight};
}

TPoint TutorialBesideMain(const TRect& mainOuter, int tutorialTop, bool topAligned) {
  return {mainOuter.Left + mainOuter.Width, topAligned ? mainOuter.Top : tutorialTop};
}

}  // namespace Forms
