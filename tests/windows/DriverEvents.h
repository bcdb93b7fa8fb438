#pragma once
// What uze-window-driver printed, line by line (see tests/windows/WindowDriver.cpp for its lines).

#include <sstream>
#include <string>
#include <vector>

namespace winebench {

// One line of the driver's output: its time, its kind and its fields (quoted texts unescaped).
struct TEvent {
  double Time = 0;
  std::string Kind;
  std::vector<std::string> Fields;
};

inline std::vector<TEvent> EventsOf(const std::string& output) {
  std::vector<TEvent> events;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    TEvent event;
    if (!(in >> event.Time >> event.Kind)) continue;
    in >> std::ws;
    while (in.peek() != EOF) {
      std::string field;
      if (in.peek() == '"') {
        in.get();
        for (int c = in.get(); c != EOF && c != '"'; c = in.get()) {
          if (c == '\\') {
            const int next = in.get();
            field += next == 'r' ? '\r' : next == 'n' ? '\n' : static_cast<char>(next);
          } else {
            field += static_cast<char>(c);
          }
        }
      } else {
        in >> field;
      }
      event.Fields.push_back(field);
      in >> std::ws;
    }
    events.push_back(event);
  }
  return events;
}

inline std::vector<TEvent> OfKind(const std::vector<TEvent>& events, const std::string& kind) {
  std::vector<TEvent> found;
  for (const auto& event : events)
    if (event.Kind == kind) found.push_back(event);
  return found;
}

}  // namespace winebench
