// The simulated panel's line (see SimLine.h).

#include "SimLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "serial/TermiosSpeeds.h"

namespace panelsim {

namespace {

constexpr auto SpeedWatchPeriod = std::chrono::milliseconds(5);
constexpr std::size_t MaxPendingOutput = 0x10000;

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

TSimLine::TSimLine(const TConfig& config, TPanelLog& log, TReceive receive, TSpeedChange speedChange)
    : m_config(config),
      m_log(log),
      m_receive(std::move(receive)),
      m_speedChange(std::move(speedChange)),
      m_adapterEpoch(TClock::now()) {
  try {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) ThrowErrno("posix_openpt");
    if (::grantpt(m_master) != 0) ThrowErrno("grantpt");
    if (::unlockpt(m_master) != 0) ThrowErrno("unlockpt");
    char name[128];
    if (::ptsname_r(m_master, name, sizeof name) != 0) ThrowErrno("ptsname_r");
    m_slavePath = name;
    if (::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0) ThrowErrno("fcntl");

    // The panel's own hold on the slave: keeps the pty alive while the tool's port is closed,
    // and carries the idle settings that the tool restores when it closes.
    m_slave = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_slave < 0) ThrowErrno("open " + m_slavePath);
    termios settings{};
    if (::tcgetattr(m_slave, &settings) != 0) ThrowErrno("tcgetattr");
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&settings, B1200);
    ::cfsetospeed(&settings, B1200);
    if (::tcsetattr(m_slave, TCSANOW, &settings) != 0) ThrowErrno("tcsetattr");

    int wake[2];
    if (::pipe(wake) != 0) ThrowErrno("pipe");
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
    for (int fd : wake) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  } catch (...) {
    Close();
    throw;
  }
}

TSimLine::~TSimLine() {
  Close();
}

void TSimLine::Close() {
  CloseFd(m_master);
  CloseFd(m_slave);
  CloseFd(m_wakeRead);
  CloseFd(m_wakeWrite);
}

void TSimLine::RemoveLinks() {
  for (const auto& link : m_links) {
    std::error_code error;
    if (std::filesystem::is_symlink(link, error) && std::filesystem::read_symlink(link, error) == m_slavePath)
      std::filesystem::remove(link, error);
  }
  m_links.clear();
}

void TSimLine::SetNoise(const TNoise& noise) {
  m_noise = noise;
  m_random.seed(noise.Seed);
}

void TSimLine::PullCable() {
  CloseFd(m_master);
  CloseFd(m_slave);
  m_outgoing.clear();
  m_adapterHeld.clear();
  m_baud = 0;
  m_log.SetBaud(0);
}

void TSimLine::Wake() {
  if (m_wakeWrite < 0) return;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(m_wakeWrite, &byte, 1);  // a full pipe wakes it too
}

void TSimLine::Wait(TClock::time_point deadline) {
  pollfd fds[2];
  nfds_t count = 0;
  fds[count++] = {m_wakeRead, POLLIN, 0};
  if (m_master >= 0) fds[count++] = {m_master, POLLIN, 0};
  // The time-out is taken from the clock right before the wait, so that the work of this round
  // does not make the next byte leave late.
  const auto wait = std::max(deadline - TClock::now(), TClock::duration::zero());
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  const timespec timeout{static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
  if (::ppoll(fds, count, &timeout, nullptr) > 0 && (fds[0].revents & POLLIN)) {
    char drain[64];
    while (::read(m_wakeRead, drain, sizeof drain) > 0) {
    }
  }
}

TClock::time_point TSimLine::NextDeadline(TClock::time_point now) const {
  auto next = now + SpeedWatchPeriod;
  if (!m_outgoing.empty()) {
    const auto& out = m_outgoing.front();
    const auto due = out.Start + out.CharTime * static_cast<int>(out.Sent + 1);
    next = std::min(next, std::max(due, now));
  }
  if (!m_adapterHeld.empty()) next = std::min(next, std::max(m_adapterRelease, now));
  return next;
}

void TSimLine::RefreshBaud(TClock::time_point now) {
  if (m_master < 0) return;
  termios settings{};
  if (::tcgetattr(m_master, &settings) != 0) return;
  const int baud = static_cast<int>(BaudRateOf(::cfgetospeed(&settings)));
  if (baud != m_baud) OnBaudChange(baud, now);
}

void TSimLine::Read(TClock::time_point now) {
  RefreshBaud(now);
  if (m_master < 0) return;
  std::uint8_t buffer[4096];
  for (;;) {
    const auto got = ::read(m_master, buffer, sizeof buffer);
    if (got <= 0) break;
    // A closed port sends nothing, and the tool sets its speed before it writes: bytes found
    // while the last look saw the port closed came after it was reopened, at its new speed.
    if (m_baud == IdleBaud) RefreshBaud(now);
    const auto charTime = CharTime(m_baud);
    for (ssize_t i = 0; i < got; ++i) {
      TIncoming in;
      in.Byte = Corrupt(buffer[i], m_noise.ToPanelErrorRate);
      in.Baud = m_baud;
      in.Arrival = now;
      if (charTime > TClock::duration::zero()) {
        // On a real line the bytes the tool wrote at once come in one after another.
        in.Arrival = std::max(now, m_rxFree) + charTime;
        m_rxFree = in.Arrival;
      }
      m_receive(in);
    }
  }
}

void TSimLine::OnBaudChange(int baud, TClock::time_point now) {
  m_baud = baud;
  m_log.SetBaud(baud);
  if (baud == IdleBaud) {
    m_log.Note(now, "port closed (line idle)");
    // A real port loses what it never read; a pty would keep it for the next opening.
    if (m_slave >= 0) ::tcflush(m_slave, TCIFLUSH);
    m_adapterHeld.clear();
  } else {
    m_log.Note(now, "line at " + std::to_string(baud) + " baud");
  }
  m_speedChange(baud, now);
}

TClock::duration TSimLine::CharTime(int baud) const {
  if (!m_config.WireTime || baud <= 0) return TClock::duration::zero();
  // Start bit, 8 data bits, the parity bit of the presets that have one (9600 and 38400 are
  // even parity, 19200 has none), stop bit.
  const int bits = 10 + ((baud == ServiceBaud || baud == FastBaud) ? 1 : 0);
  return Seconds(static_cast<double>(bits) / baud);
}

std::uint8_t TSimLine::Corrupt(std::uint8_t byte, double rate) {
  if (rate <= 0.0) return byte;
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  if (chance(m_random) >= rate) return byte;
  std::uniform_int_distribution<int> flip(1, 255);
  return static_cast<std::uint8_t>(byte ^ flip(m_random));
}

void TSimLine::Send(TBytes bytes, TClock::time_point when, int baud, EExchange kind, std::string text) {
  if (m_master < 0 || bytes.empty()) return;
  std::size_t pending = 0;
  for (const auto& out : m_outgoing) pending += out.Bytes.size() - out.Sent;
  if (pending + bytes.size() > MaxPendingOutput) {
    m_log.Note(when, "output dropped: the tool is not reading");
    return;
  }
  for (auto& b : bytes) b = Corrupt(b, m_noise.FromPanelErrorRate);
  TOutgoing out;
  out.CharTime = CharTime(baud);
  out.Start = when;
  // Answers leave in order, one after the other, each byte taking its time on the wire.
  if (!m_outgoing.empty()) {
    const auto& last = m_outgoing.back();
    out.Start = std::max(out.Start, last.Start + last.CharTime * static_cast<int>(last.Bytes.size()));
  }
  if (out.CharTime > TClock::duration::zero()) {
    out.Start = std::max(out.Start, m_txFree);
    m_txFree = out.Start + out.CharTime * static_cast<int>(bytes.size());
  }
  out.Bytes = std::move(bytes);
  out.Baud = baud;
  out.Kind = kind;
  out.Text = std::move(text);
  m_outgoing.push_back(std::move(out));
}

std::size_t TSimLine::Deliver(const std::uint8_t* bytes, std::size_t count, TClock::time_point now) {
  if (m_config.AdapterLatencySeconds <= 0.0) {
    const auto written = ::write(m_master, bytes, count);
    if (written <= 0) return 0;
    m_lastDelivery = now;
    return static_cast<std::size_t>(written);
  }
  // The latency timer ticks on a fixed grid; bytes wait for the first tick after they arrived.
  if (m_adapterHeld.empty()) m_adapterRelease = TickAfter(now);
  m_adapterHeld.insert(m_adapterHeld.end(), bytes, bytes + count);
  ReleaseAdapter(now);
  return count;
}

TClock::time_point TSimLine::TickAfter(TClock::time_point time) const {
  if (m_config.AdapterLatencySeconds <= 0.0) return time;
  const auto period = Seconds(m_config.AdapterLatencySeconds);
  return m_adapterEpoch + ((time - m_adapterEpoch) / period + 1) * period;
}

void TSimLine::ReleaseAdapter(TClock::time_point now) {
  if (m_adapterHeld.empty()) return;
  if (m_master < 0) {
    m_adapterHeld.clear();
    return;
  }
  // A full packet goes at once; at a tick, whatever has gathered.
  std::size_t ready = now >= m_adapterRelease
                          ? m_adapterHeld.size()
                          : m_adapterHeld.size() / AdapterPacketBytes * AdapterPacketBytes;
  std::size_t done = 0;
  while (done < ready) {
    const auto written = ::write(m_master, m_adapterHeld.data() + done, ready - done);
    if (written <= 0) break;  // the pty is full; the rest goes on the next round
    done += static_cast<std::size_t>(written);
  }
  m_adapterHeld.erase(m_adapterHeld.begin(), m_adapterHeld.begin() + static_cast<std::ptrdiff_t>(done));
}

bool TSimLine::Behind(TClock::time_point now) const {
  if (m_master < 0) return false;  // nothing is due on a pulled cable or a stopped panel
  // Bytes the tool wrote reach the master side through the tty's hand-over work, which a busy
  // machine may run late; until it has run, neither a read nor FIONREAD sees them. A poll makes
  // the hand-over complete before it looks (the line discipline flushes it when nothing is there
  // yet), so bytes written but not yet handed over count as unread too.
  pollfd master{m_master, POLLIN, 0};
  if (::poll(&master, 1, 0) > 0 && (master.revents & POLLIN) != 0) return true;
  if (!m_outgoing.empty()) {
    const auto& out = m_outgoing.front();
    if (out.Start + out.CharTime * static_cast<int>(out.Sent + 1) <= now) return true;
  }
  return m_lastDelivery != TClock::time_point{} && now - m_lastDelivery < HandOver;
}

void TSimLine::Flush(TClock::time_point now) {
  ReleaseAdapter(now);
  while (!m_outgoing.empty()) {
    if (m_master < 0) {
      m_outgoing.clear();
      return;
    }
    auto& out = m_outgoing.front();
    std::size_t due = out.Sent;
    while (due < out.Bytes.size() && out.Start + out.CharTime * static_cast<int>(due + 1) <= now) ++due;
    if (due == out.Sent) return;
    if (out.Sent == 0 && out.Baud != m_baud) {
      // The tool closed or switched its port meanwhile: on a real line this answer is lost.
      m_log.Add({now, m_baud, EDirection::Event, out.Kind, m_log.State(), out.Bytes,
                 out.Text + " lost: the line is at " + std::to_string(m_baud) + " baud now"});
      m_outgoing.pop_front();
      continue;
    }
    const auto written = Deliver(out.Bytes.data() + out.Sent, due - out.Sent, now);
    if (written == 0) return;  // the pty is full; try again on the next round
    out.Sent += written;
    if (out.Sent < out.Bytes.size()) return;
    m_log.Add({now, out.Baud, EDirection::FromPanel, out.Kind, m_log.State(), out.Bytes, out.Text});
    m_outgoing.pop_front();
  }
}

std::filesystem::path TSimLine::Publish(const std::filesystem::path& dir, int comNumber) {
  std::filesystem::create_directories(dir);
  const auto link = dir / ("com" + std::to_string(comNumber));
  std::error_code error;
  const auto status = std::filesystem::symlink_status(link, error);
  if (std::filesystem::is_symlink(status))
    std::filesystem::remove(link);
  else if (std::filesystem::exists(status))
    throw std::runtime_error(link.string() + " exists and is not a link");
  std::filesystem::create_symlink(m_slavePath, link);
  m_links.push_back(link);
  return link;
}

}  // namespace panelsim
