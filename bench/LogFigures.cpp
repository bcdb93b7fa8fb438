#include "LogFigures.h"

#include <algorithm>

namespace {

using panelsim::EDirection;
using panelsim::EExchange;
using panelsim::TLogEntry;

constexpr int ServiceBaud = 9600;
constexpr std::size_t PollRequest = 6;
constexpr std::size_t ReadRequest = 6;  // code, address (2), count - 1 (2), header sum
constexpr double FramePause = 0.1;
// A gap longer than this after an answer holds a sleep or a pause besides the frame pause (the
// shortest of them is 0.2 s).
constexpr double FramePauseGapLimit = 0.15;

double Seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

std::chrono::steady_clock::duration Duration(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

std::chrono::steady_clock::duration WireTime(int baud, std::size_t count) {
  return Duration(static_cast<double>(count) * CharacterSeconds(baud));
}

// The bytes a read request asks for.
uint64_t ReadCount(const std::vector<uint8_t>& request) {
  if (request.size() != ReadRequest) return 0;
  return (static_cast<uint64_t>(request[3]) | static_cast<uint64_t>(request[4]) << 8) + 1;
}

bool IsServiceFrame(EExchange kind) {
  return kind == EExchange::ServiceRead || kind == EExchange::ServiceWrite || kind == EExchange::Command;
}

// Answers that the tool follows with its next bytes at once, without a pause or sleep between.
bool FollowsAtOnce(EExchange answer, EExchange next) {
  switch (answer) {
    case EExchange::LinkProbe:
      return next == EExchange::Erase;
    case EExchange::Erase:
      return next == EExchange::KernelByte;
    case EExchange::KernelByte:
      return next == EExchange::KernelByte;
    case EExchange::FlashBlock:
      return next == EExchange::FlashBlock;
    case EExchange::FlashFrame:
      return next == EExchange::FlashFrame || next == EExchange::EndFrame;
    default:
      return false;
  }
}

}  // namespace

TLogFigures AnalyseLog(const std::vector<panelsim::TLoggedEntry>& log, const TPanelTimes& times,
                       bool adapter) {
  TLogFigures figures;
  std::size_t ignoredServiceBytes = 0;

  const TLogEntry* request = nullptr;  // the last request the panel took
  bool requestAnswered = false;
  TSteadyTime lastDue{};              // when the panel's model has its last answer end
  const TLogEntry* answer = nullptr;  // the last answer, while no bytes have followed it
  TSteadyTime answerReached{};        // when its last byte reached the tool's side
  bool afterWrites = false;           // the last requests were memory writes, then reads only
  bool readingBack = false;           // the last request was a read-back frame
  TSteadyTime lastAnswer{};           // the last answer's last byte, on the panel's side

  for (const panelsim::TLoggedEntry& logged : log) {
    const TLogEntry& entry = logged.Entry;
    if (entry.Direction == EDirection::Event) continue;
    TLineBytes& bytes = figures.Bytes[entry.Baud];

    if (entry.Direction == EDirection::ToPanel) {
      bytes.ToPanel += entry.Bytes.size();
      if (entry.Kind == EExchange::None) {
        // Bytes the panel did not take: the polls that reach it while it restarts.
        if (entry.Baud == ServiceBaud) ignoredServiceBytes += entry.Bytes.size();
        answer = nullptr;
        afterWrites = false;
        readingBack = false;
        continue;
      }
      ++figures.Requests;
      const bool readBack = entry.Kind == EExchange::ServiceRead && afterWrites;
      if (readBack) {
        ++figures.ReadBackFrames;
        figures.ReadBackBytes += ReadCount(entry.Bytes);
      } else if (entry.Kind == EExchange::ServiceWrite) {
        afterWrites = true;
      } else {
        afterWrites = false;
      }
      readingBack = readBack;
      const TSteadyTime start = entry.Time - WireTime(entry.Baud, entry.Bytes.size());
      if (answer != nullptr && FollowsAtOnce(answer->Kind, entry.Kind)) {
        figures.LineReactions.push_back(Seconds(start - answerReached));
        figures.ReactionsByAnswer[answer->Kind].push_back(Seconds(start - answerReached));
      }
      if (answer != nullptr && IsServiceFrame(answer->Kind) && IsServiceFrame(entry.Kind)) {
        const double gap = Seconds(start - answer->Time);
        if (gap >= FramePause && gap < FramePauseGapLimit)
          figures.FramePauseOvershoots.push_back(gap - FramePause);
      }
      answer = nullptr;
      request = &entry;
      requestAnswered = false;
      continue;
    }

    bytes.FromPanel += entry.Bytes.size();
    // From the answer before the read-back frame (the last write's, or the frame before's).
    if (readingBack) figures.ReadBackSeconds += Seconds(entry.Time - lastAnswer);
    lastAnswer = entry.Time;
    if (request != nullptr) {
      // When the answer's last byte is due: after the request (and the erase, for the erase
      // command) and the reply delay, or right after the answer queued before it.
      TSteadyTime due = request->Time + Duration(times.ReplyDelaySeconds);
      if (request->Kind == EExchange::Erase) due += Duration(times.EraseSeconds);
      if (requestAnswered) due = std::max(due, lastDue);
      due += WireTime(entry.Baud, entry.Bytes.size());
      figures.PanelLateSeconds += std::max(0.0, Seconds(entry.Time - due));
      lastDue = due;
      requestAnswered = true;
    }
    answer = &entry;
    // Through an adapter an answer's last byte waits for the latency timer's next tick, unless it
    // completes a USB packet, which goes at once.
    const bool held = adapter && entry.Bytes.size() % panelsim::AdapterPacketBytes != 0;
    answerReached = held ? logged.AdapterTick : entry.Time;
    figures.AdapterHoldSeconds += Seconds(answerReached - entry.Time);
  }
  figures.IgnoredPolls = static_cast<int>(ignoredServiceBytes / PollRequest);
  return figures;
}
