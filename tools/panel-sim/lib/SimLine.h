#pragma once
// The simulated panel's line: the pseudo-terminal whose slave the tool opens as its serial port,
// the line speed the tool has set (seen on the master), the bytes in both directions with their
// time on the wire, random noise, and the USB adapter model that hands the panel's bytes to the
// tool in bursts at its latency timer's ticks. Not thread safe: TPanelSim guards it with its lock,
// except Wait(), which only the panel's thread calls.

#include <deque>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "PanelLog.h"
#include "PanelMachine.h"
#include "PanelTypes.h"

namespace panelsim {

class TSimLine : public TPanelMachine::IOutput {
 public:
  // Bytes that reach the panel, and a change of the tool's line speed (IdleBaud: port closed).
  using TReceive = std::function<void(const TIncoming&)>;
  using TSpeedChange = std::function<void(int baud, TClock::time_point now)>;

  // Opens the pty pair and sets the slave raw at IdleBaud. Throws std::system_error.
  TSimLine(const TConfig& config, TPanelLog& log, TReceive receive, TSpeedChange speedChange);
  ~TSimLine() override;
  TSimLine(const TSimLine&) = delete;
  TSimLine& operator=(const TSimLine&) = delete;

  const std::string& SlavePath() const { return m_slavePath; }
  int Baud() const { return m_baud; }
  // Makes dir/comN a symlink to the slave; RemoveLinks() takes back the links that still point there.
  std::filesystem::path Publish(const std::filesystem::path& dir, int comNumber);
  void RemoveLinks();
  // Closes every descriptor (the simulator stops).
  void Close();

  void SetNoise(const TNoise& noise);
  // The first tick of the adapter's latency timer after `time`; `time` itself on a plain line.
  TClock::time_point TickAfter(TClock::time_point time) const;

  // --- The panel's thread ---
  // Takes what the tool wrote, noticing speed changes first.
  void Read(TClock::time_point now);
  // Puts the panel's bytes that are due on the line towards the tool.
  void Flush(TClock::time_point now);
  // When the line has something to do next (it also looks at the speed every few milliseconds).
  TClock::time_point NextDeadline(TClock::time_point now) const;
  // Whether the line is behind with work that is due: bytes from the tool not read yet, bytes of
  // an answer due but not on the line yet, or bytes put on the line within HandOver (the pty hands
  // them to the tool's side asynchronously). Deliberate delays (wire time, late answers, the
  // adapter's ticks) are not work that is due.
  bool Behind(TClock::time_point now) const;
  static constexpr TClock::duration HandOver = std::chrono::milliseconds(5);
  // Sleeps in the kernel until the deadline, a byte from the tool, or Wake().
  void Wait(TClock::time_point deadline);
  void Wake();

  // --- TPanelMachine::IOutput ---
  void Send(TBytes bytes, TClock::time_point when, int baud, EExchange kind, std::string text) override;
  void DropPending() override { m_outgoing.clear(); }
  void PullCable() override;

 private:
  // One answer on its way out. Byte k leaves at Start + (k + 1) * CharTime.
  struct TOutgoing {
    TBytes Bytes;
    TClock::time_point Start;
    TClock::duration CharTime{};
    int Baud = 0;
    EExchange Kind = EExchange::None;
    std::string Text;
    std::size_t Sent = 0;
  };

  void RefreshBaud(TClock::time_point now);
  void OnBaudChange(int baud, TClock::time_point now);
  TClock::duration CharTime(int baud) const;
  std::uint8_t Corrupt(std::uint8_t byte, double rate);
  // Hands bytes that have left the panel to the tool: straight into the pty on a plain line, into
  // the adapter's buffer otherwise. Returns how many were taken.
  std::size_t Deliver(const std::uint8_t* bytes, std::size_t count, TClock::time_point now);
  void ReleaseAdapter(TClock::time_point now);

  const TConfig& m_config;
  TPanelLog& m_log;
  TReceive m_receive;
  TSpeedChange m_speedChange;

  int m_master = -1;
  int m_slave = -1;
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
  std::string m_slavePath;
  std::vector<std::filesystem::path> m_links;
  int m_baud = IdleBaud;

  TClock::time_point m_rxFree{};
  TClock::time_point m_lastDelivery{};
  std::deque<TOutgoing> m_outgoing;
  TClock::time_point m_txFree{};
  TBytes m_adapterHeld;
  TClock::time_point m_adapterEpoch;
  TClock::time_point m_adapterRelease{};

  TNoise m_noise;
  std::mt19937 m_random{1};
};

}  // namespace panelsim
