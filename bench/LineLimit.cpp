#include "LineLimit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "firmware/Payloads.h"
#include "firmware/SectionMaps.h"

namespace {

constexpr int ServiceBaud = 9600;  // service frames, 8 data bits, even parity
constexpr int LinkBaud = 19200;    // boot loader, 8 data bits, no parity
constexpr int FastBaud = 38400;    // kernel blocks and UZE7 frames, 8 data bits, even parity

// Service frames.
constexpr double FramePause = 0.1;        // before every frame
constexpr double FrameReplyWindow = 0.3;  // for the answer of exact length
constexpr uint64_t FrameHeader = 6;       // code, address (2), count - 1 (2), header sum
constexpr uint64_t FrameData = 64;        // at most, per frame
constexpr uint64_t WriteAnswer = 6;       // any 6 bytes
constexpr uint64_t CommandSize = 6;       // answered by its echo
constexpr uint64_t ReadAnswerExtra = 7;   // a read's answer: the header, the data, its sum

// Where the configuration writes put the memory they fill.
constexpr uint16_t ConstantsSmallAddress = 0x0E96;
constexpr uint16_t ConstantsAddress = 0x6140;  // the large models' and the UZE7's

// Polling of a restarting panel.
constexpr double PollFirstSleep = 1.0;
constexpr double PollFailSleep = 0.5;
constexpr double PollLastSleep = 1.0;
constexpr int PollAttempts = 30;
constexpr int PollFirstNudge = 16;

// Boot loader, kernel and flash.
constexpr double LineSequencePause = 0.1;  // RTS high, DTR high, pause, RTS low
constexpr uint64_t KernelLengthBytes = 2;  // the kernel frame starts with its length, high byte first
constexpr uint64_t FlashBlock = 128;
constexpr double SleepAfterIdentification = 1.0;
constexpr double PauseBeforeFastPort = 0.1;
constexpr double ReleasePause = 0.1;
constexpr double PauseAfterRelease = 1.0;
constexpr double FactoryDefaultsSleep = 2.0;

// Service-mode sequence.
constexpr double CorePauseBefore = 0.2;
constexpr double CorePauseAfter = 0.5;
constexpr double CoreStartPauseAfter = 0.5;
constexpr uint64_t LoaderFrame = 2000;
constexpr double LoaderSleep = 5.0;
constexpr uint64_t FlashFrame = 130;  // 128 image bytes and two zero bytes
constexpr uint64_t EndFrame = 130;
constexpr double SleepBeforeReopen = 4.0;
constexpr double SleepAfterConstants = 1.0;

// The limit built up exchange by exchange, in the order of the run.
class TTimeline {
 public:
  explicit TTimeline(const TPanelTimes& times) : m_times(times) {}

  void Stage(std::string name) {
    CloseStage();
    m_stageName = std::move(name);
    m_stageStart = m_limit.Seconds;
  }

  void Wait(double seconds) {
    m_limit.Seconds += seconds;
    m_limit.WaitSeconds += seconds;
  }

  void Send(int baud, uint64_t count) {
    m_limit.Bytes[baud].ToPanel += count;
    Wire(baud, count);
  }

  void Receive(int baud, uint64_t count) {
    m_limit.Bytes[baud].FromPanel += count;
    Wire(baud, count);
  }

  // The panel's answer to the request just sent.
  void Answer(int baud, uint64_t count) {
    Wait(m_times.ReplyDelaySeconds);
    Receive(baud, count);
  }

  void Exchange(int baud, uint64_t request, uint64_t answer) {
    Send(baud, request);
    Answer(baud, answer);
  }

  // One service frame: its pause, then request and answer at 9600 baud.
  void Frame(uint64_t request, uint64_t answer) {
    Wait(FramePause);
    Exchange(ServiceBaud, request, answer);
  }

  // A frame that nobody answers: the pause, the request on the line, then the whole reply window,
  // which starts when the request's last byte has left.
  void UnansweredFrame(uint64_t request) {
    Wait(FramePause);
    Send(ServiceBaud, request);
    Wait(FrameReplyWindow);
  }

  void ReadMemory(uint64_t count) { Frame(FrameHeader, count + ReadAnswerExtra); }
  void Command() { Frame(CommandSize, CommandSize); }

  // A block write: full 64-byte frames, then the rest in one shorter frame.
  void WriteBlocks(uint64_t count) {
    for (uint64_t i = 0; i < count / FrameData; ++i) Frame(FrameHeader + FrameData + 1, WriteAnswer);
    if (count % FrameData != 0) Frame(FrameHeader + count % FrameData + 1, WriteAnswer);
  }

  // A block write into the panel's memory, kept for the read-back.
  void WriteMemory(uint16_t address, uint64_t count) {
    m_written.push_back({address, address + count});
    WriteBlocks(count);
  }

  // The read-back verification of every WriteMemory so far: each byte once, as the last write
  // that covered it left it, region by region in the order written, 64 bytes a frame.
  void ReadBack() {
    Stage("read-back verification");
    const double start = m_limit.Seconds;
    const double wireStart = m_limit.WireSeconds;
    const double waitStart = m_limit.WaitSeconds;
    for (std::size_t i = 0; i < m_written.size(); ++i) {
      std::vector<TSpan> pieces{m_written[i]};
      for (std::size_t j = i + 1; j < m_written.size(); ++j) pieces = Without(pieces, m_written[j]);
      for (const TSpan& piece : pieces) {
        for (uint64_t at = piece.First; at < piece.End; at += FrameData) {
          const uint64_t count = std::min(FrameData, piece.End - at);
          ReadMemory(count);
          ++m_limit.ReadBack.Frames;
          m_limit.ReadBack.Bytes += count;
        }
      }
    }
    m_limit.ReadBack.Seconds = m_limit.Seconds - start;
    m_limit.ReadBack.WireSeconds = m_limit.WireSeconds - wireStart;
    m_limit.ReadBack.WaitSeconds = m_limit.WaitSeconds - waitStart;
  }

  // The polling of a panel that is back, at the earliest, at panelBack (seconds on this timeline):
  // a poll is answered when its first byte arrives after that.
  void PollUntilReady(uint64_t count, double panelBack) {
    Wait(PollFirstSleep);
    double lastMiss = -std::numeric_limits<double>::infinity();
    for (int attempt = 0; attempt < PollAttempts; ++attempt) {
      const double firstByte = m_limit.Seconds + FramePause + CharacterSeconds(ServiceBaud);
      if (firstByte >= panelBack) {
        m_limit.RestartMarginSeconds = std::min(firstByte - panelBack, panelBack - lastMiss);
        ReadMemory(count);
        Wait(PollLastSleep);
        return;
      }
      lastMiss = firstByte;
      UnansweredFrame(FrameHeader);
      Wait(PollFailSleep);
      ++m_limit.FailedPolls;
      if (attempt == PollAttempts - 1) break;
      if (attempt >= PollFirstNudge) {
        ++m_limit.Nudges;
        if (m_limit.Seconds + FramePause + CharacterSeconds(ServiceBaud) >= panelBack) {
          Command();  // (60, 196) echoed, then (60, 3)
          Command();
        } else {
          UnansweredFrame(CommandSize);
        }
      }
    }
    m_limit.PanelReturns = false;
  }

  double Now() const { return m_limit.Seconds; }

  TLineLimit Finish() {
    CloseStage();
    return std::move(m_limit);
  }

 private:
  // Addresses [First, End).
  struct TSpan {
    uint64_t First = 0;
    uint64_t End = 0;
  };

  static std::vector<TSpan> Without(const std::vector<TSpan>& pieces, const TSpan& later) {
    std::vector<TSpan> rest;
    for (const TSpan& piece : pieces) {
      if (later.End <= piece.First || later.First >= piece.End) {
        rest.push_back(piece);
        continue;
      }
      if (later.First > piece.First) rest.push_back({piece.First, later.First});
      if (later.End < piece.End) rest.push_back({later.End, piece.End});
    }
    return rest;
  }

  void Wire(int baud, uint64_t count) {
    const double seconds = static_cast<double>(count) * CharacterSeconds(baud);
    m_limit.Seconds += seconds;
    m_limit.WireSeconds += seconds;
  }

  void CloseStage() {
    if (!m_stageName.empty()) m_limit.Stages.push_back({m_stageName, m_limit.Seconds - m_stageStart});
    m_stageName.clear();
  }

  TPanelTimes m_times;
  TLineLimit m_limit;
  std::vector<TSpan> m_written;
  std::string m_stageName;
  double m_stageStart = 0.0;
};

uint64_t BlocksOf(int codeEnd, uint64_t blockSize) {
  // Blocks go out until the bytes sent reach or pass CodeEnd; the first always goes.
  return std::max<uint64_t>(1, (static_cast<uint64_t>(codeEnd) + blockSize - 1) / blockSize);
}

void FactoryDefaults(TTimeline& line) {
  line.Stage("factory defaults and close");
  line.Wait(FactoryDefaultsSleep);
  line.Frame(FrameHeader + 1 + 1, WriteAnswer);  // 0xFF at 0x8000
  line.Command();                                // (60, 3)
}

TLineLimit BootLoaderLimit(bool smallModel, const TPanelTimes& times, bool verify) {
  TTimeline line(times);

  line.Stage("identification");
  line.ReadMemory(12);  // identity block
  line.ReadMemory(1);   // the byte at address 1
  line.WriteBlocks(1);  // 0x69 at address 1
  line.Command();       // (60, 3)
  line.Wait(SleepAfterIdentification);

  line.Stage("boot-loader link and erase");
  line.Wait(LineSequencePause);
  line.Exchange(LinkBaud, 1, 1);  // the first probe is answered
  line.Send(LinkBaud, 1);         // erase command
  line.Wait(times.EraseSeconds);
  line.Answer(LinkBaud, 1);  // 0xAA

  line.Stage("kernel");
  const uint64_t kernelFrame = KernelLengthBytes + KernelCode().Used().size();
  for (uint64_t i = 0; i < kernelFrame; ++i) line.Exchange(LinkBaud, 1, 1);  // each byte echoed
  line.Receive(LinkBaud, 1);                                                 // 0xAA right after the last echo

  line.Stage("flash image");
  line.Wait(PauseBeforeFastPort);
  const int codeEnd = MapCodeEnd(smallModel ? SectionMapSmall() : SectionMapLarge(), 1);
  const uint64_t blocks = BlocksOf(codeEnd, FlashBlock);
  for (uint64_t i = 0; i < blocks; ++i) line.Exchange(FastBaud, FlashBlock, 1);  // answered by its sum
  line.Wait(ReleasePause);
  line.Wait(PauseAfterRelease);

  // The technician removes PRG as the tool opens the service port; the panel restarts from then.
  line.Stage("panel restart");
  line.PollUntilReady(12, line.Now() + times.RestartSeconds);

  line.Stage("configuration writes");
  if (smallModel) {
    line.WriteMemory(ConstantsSmallAddress, ConstantsSmall().Bytes().size());
  } else {
    line.WriteMemory(ConstantsAddress, ConstantsLarge().Bytes().size());
    line.WriteMemory(OverlayEepromBase, FlashImageLargeOverlay().Used().size());
    line.WriteMemory(VectorTableAddress, std::tuple_size_v<TVectorTable>);
    line.WriteMemory(0x7FFF, 1);
    line.WriteMemory(0x02F1, 4);
    line.WriteMemory(0x01FC, 3);
    line.WriteMemory(0x7FFB, 1);
  }
  if (verify) line.ReadBack();
  FactoryDefaults(line);
  return line.Finish();
}

TLineLimit ServiceLimit(const TPanelTimes& times, bool verify) {
  TTimeline line(times);

  line.Stage("identification");
  line.ReadMemory(12);

  line.Stage("core block");
  line.WriteBlocks(1);  // programming mode at 0xF00A
  line.Wait(CorePauseBefore);
  line.WriteBlocks(ServiceCoreBlock().Used().size());
  line.Wait(CorePauseAfter);
  line.WriteBlocks(1);  // 0xF00B
  line.Wait(CoreStartPauseAfter);

  line.Stage("loader");
  line.Exchange(FastBaud, LoaderFrame, 1);  // answered by the loader's sum
  line.Wait(LoaderSleep);

  line.Stage("flash image");
  const uint64_t frames = BlocksOf(MapCodeEnd(SectionMapService(), 2), FlashBlock);
  for (uint64_t i = 0; i < frames; ++i) line.Exchange(FastBaud, FlashFrame, 1);
  line.Send(FastBaud, EndFrame);
  const double panelBack = line.Now() + times.RestartSeconds;  // it restarts on the end frame
  line.Answer(FastBaud, 1);

  line.Stage("panel restart");
  line.Wait(SleepBeforeReopen);
  line.PollUntilReady(10, panelBack);

  line.Stage("EEPROM writes");
  line.WriteMemory(ConstantsAddress, ServiceConstants().Bytes().size());
  line.Wait(SleepAfterConstants);
  line.WriteMemory(OverlayEepromBase, ServiceFlashOverlay().Used().size());
  line.WriteMemory(VectorTableAddress, std::tuple_size_v<TVectorTable>);
  line.WriteMemory(0x7FFF, 1);
  line.WriteMemory(0x0113, 3);
  line.WriteMemory(0x7FFB, 1);
  if (verify) line.ReadBack();
  FactoryDefaults(line);
  return line.Finish();
}

}  // namespace

int BitsPerCharacter(int baud) {
  return baud == LinkBaud ? 10 : 11;
}

double CharacterSeconds(int baud) {
  return static_cast<double>(BitsPerCharacter(baud)) / baud;
}

TLineLimit ComputeLineLimit(panelmodels::EModel path, const TPanelTimes& times, bool verify) {
  if (panelmodels::ModelInfo(path).Path == panelmodels::EPath::Service) return ServiceLimit(times, verify);
  return BootLoaderLimit(path == panelmodels::EModel::Small, times, verify);
}

const char* PathName(panelmodels::EModel path) {
  const panelmodels::TModel& model = panelmodels::ModelInfo(path);
  return model.Prefix[0] != '\0' ? model.Prefix : model.Name;
}
