#include "protocol/SERPROG.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "hooks/AppHooks.h"
#include "protocol/ByteSum.h"
#include "serial/Ports.h"
#include "serial/SComm.h"

namespace {

constexpr uint16_t MaxFrameData = 64;
constexpr std::size_t HeaderSize = 6;
constexpr std::size_t WriteReplySize = 6;
constexpr std::size_t CommandSize = 6;

// Pause that precedes every frame, measured from entry.
void FramePauseFromEntry() {
  WaitSeconds(TimeStamp(), FramePause);
}

std::array<uint8_t, HeaderSize> BuildHeader(uint8_t code, uint16_t address, uint16_t count) {
  const uint16_t last = static_cast<uint16_t>(count - 1);
  std::array<uint8_t, HeaderSize> header{code,
                                         static_cast<uint8_t>(address & 0xFF),
                                         static_cast<uint8_t>(address >> 8),
                                         static_cast<uint8_t>(last & 0xFF),
                                         static_cast<uint8_t>(last >> 8),
                                         0};
  header[5] = ByteSum(std::span(header).first(5));
  return header;
}

// Discards stale input, sends the request and waits for a reply of exactly replySize bytes
// within the reply window. A queue holding more than that is not a reply: it ends in the
// time-out unless a later look finds the exact length (it cannot shrink, so it never does).
bool Exchange(const std::vector<uint8_t>& request, std::size_t replySize, std::vector<uint8_t>& reply) {
  TComm& comm = *ActiveComm;
  CommPurge(comm);
  CommWrite(comm, request.data(), static_cast<uint16_t>(request.size()));

  const TStamp stamp = TimeStamp();
  for (;;) {
    const int32_t waiting = CommInQueue(comm);
    if (waiting == static_cast<int32_t>(replySize)) break;
    const double elapsed = SecondsSince(stamp);
    // A last look once the window has closed, as every wait for an answer takes one (SComm.cpp): a
    // thread left unscheduled between the look above and the clock must not miss a whole reply.
    if (elapsed > FrameReplyWindow) {
      if (CommInQueue(comm) == static_cast<int32_t>(replySize)) break;
      return false;
    }
    // Wake on the next arrival, or just past the end of the window.
    CommWaitInput(comm, waiting, FrameReplyWindow - elapsed + 0.0005);
  }
  reply.assign(replySize, 0);
  CommRead(comm, reply.data(), static_cast<uint16_t>(replySize));
  return true;
}

}  // namespace

bool WriteMem(const uint8_t* data, uint16_t address, uint16_t count) {
  FramePauseFromEntry();
  if (count < 1 || count > MaxFrameData || ActiveComm == nullptr) return false;

  const auto header = BuildHeader(FrameWrite, address, count);
  std::vector<uint8_t> request(header.begin(), header.end());
  request.insert(request.end(), data, data + count);
  request.push_back(ByteSum({data, count}));

  std::vector<uint8_t> reply;
  return Exchange(request, WriteReplySize, reply) && JudgeWriteReply(reply);
}

bool ReadMem(uint8_t* destination, uint16_t address, uint16_t count) {
  FramePauseFromEntry();
  if (count < 1 || count > MaxFrameData || ActiveComm == nullptr) return false;

  const auto header = BuildHeader(FrameRead, address, count);
  const std::vector<uint8_t> request(header.begin(), header.end());

  std::vector<uint8_t> reply;
  if (!Exchange(request, HeaderSize + count + 1, reply)) return false;
  return JudgeReadReply(reply, count, destination);
}

bool SendCommand(uint8_t code, uint16_t argument) {
  FramePauseFromEntry();
  if (ActiveComm == nullptr) return false;

  const auto frame = CommandFrame(code, argument);
  const std::vector<uint8_t> request(frame.begin(), frame.end());

  std::vector<uint8_t> reply;
  if (!Exchange(request, CommandSize, reply)) return false;
  return JudgeCommandEcho(reply, code, argument);
}

bool JudgeWriteReply(std::span<const uint8_t> reply) {
  return reply.size() == WriteReplySize;  // the answer's contents are not examined
}

bool JudgeReadReply(std::span<const uint8_t> reply, uint16_t count, uint8_t* destination) {
  if (count < 1 || count > MaxFrameData || reply.size() != HeaderSize + count + 1) return false;
  const auto data = reply.subspan(HeaderSize, count);
  if (ByteSum(data) != reply[HeaderSize + count]) return false;
  std::copy(data.begin(), data.end(), destination);
  return true;
}

bool JudgeCommandEcho(std::span<const uint8_t> reply, uint8_t code, uint16_t argument) {
  const auto request = CommandFrame(code, argument);
  return reply.size() == request.size() && std::equal(reply.begin(), reply.end(), request.begin());
}

std::array<uint8_t, CommandSize> CommandFrame(uint8_t code, uint16_t argument) {
  std::array<uint8_t, CommandSize> frame{code, static_cast<uint8_t>(argument & 0xFF), 0, 0, 0, 0};
  frame[5] = ByteSum(std::span(frame).first(5));
  return frame;
}

bool EndProgrammingSession() {
  return SendCommand(ProgrammingCommand, EndProgramming);
}

bool WriteMemBlocks(uint16_t count, const uint8_t* data, uint16_t address, TGauge* gauge) {
  const int full = count / MaxFrameData;
  const int rest = count % MaxFrameData;
  if (gauge != nullptr) {
    gauge->SetMax(full);
    gauge->SetProgress(0);
  }
  for (int frame = 0; frame < full; ++frame) {
    if (!WriteMem(data, address, MaxFrameData)) return false;
    data += MaxFrameData;
    address = static_cast<uint16_t>(address + MaxFrameData);
    if (gauge != nullptr) {
      gauge->SetProgress(gauge->Progress() + 1);
      gauge->RepaintNow();
    }
  }
  if (rest != 0 && !WriteMem(data, address, static_cast<uint16_t>(rest))) return false;
  return true;
}

bool WaitPanelReady(uint16_t address, uint16_t count, uint8_t* destination) {
  constexpr int Attempts = 30;
  constexpr int FirstNudgeAttempt = 16;
  std::array<uint8_t, MaxFrameData> scratch{};

  SleepMs(1000);
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    ProcessMessages();
    if (ReadMem(scratch.data(), address, count)) {
      if (destination != nullptr) std::copy_n(scratch.begin(), count, destination);
      SleepMs(1000);
      return true;
    }
    SleepMs(500);
    if (attempt == Attempts - 1) return false;
    if (attempt >= FirstNudgeAttempt && SendCommand(ProgrammingCommand, NudgePanel)) EndProgrammingSession();
  }
  return false;
}
