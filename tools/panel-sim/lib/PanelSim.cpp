#include "PanelSim.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace panelsim {

namespace {

constexpr int ServiceBaud = 9600;
constexpr int LinkBaud = 19200;
constexpr int FastBaud = 38400;

constexpr std::uint8_t WriteFrameCode = 0x0F;
constexpr std::uint8_t ReadFrameCode = 0xF0;
constexpr std::size_t HeaderSize = 6;
constexpr std::size_t MaxFrameData = 64;
constexpr std::uint8_t CommandCode = 0x3C;
constexpr std::uint8_t EndProgrammingArgument = 0x03;
constexpr std::uint8_t NudgeArgument = 0xC4;

constexpr std::uint16_t ProgrammingModeAddress = 0xF00A;
constexpr std::size_t IdentitySize = 12;

constexpr std::uint8_t ProbeByte = 0x00;
constexpr std::uint8_t EraseByte = 0x55;
constexpr std::uint8_t DoneByte = 0xAA;
constexpr std::uint32_t MaxKernelLength = 4096;

constexpr std::size_t LoaderFrameSize = 2000;
constexpr std::size_t LoaderSize = 1326;
constexpr std::size_t LoaderFlashFrameSize = 130;
constexpr std::uint8_t EndFrameAnswer = 0x01;

// The boot-loader path fills the flash code region 0x0000-0xDFFF; only then does the panel come up
// with the new firmware.
constexpr std::size_t CodeRegionBlocks = 0xE000 / FlashBlockSize;

constexpr auto SpeedWatchPeriod = std::chrono::milliseconds(5);
constexpr std::size_t MaxPendingOutput = 0x10000;

std::uint8_t Sum(const std::uint8_t* bytes, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<std::uint8_t>(sum);
}

TClock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds));
}

int BaudOf(speed_t speed) {
  switch (speed) {
    case B50:
      return 50;
    case B75:
      return 75;
    case B110:
      return 110;
    case B134:
      return 134;
    case B150:
      return 150;
    case B200:
      return 200;
    case B300:
      return 300;
    case B600:
      return 600;
    case B1200:
      return 1200;
    case B1800:
      return 1800;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    case B230400:
      return 230400;
    default:
      return 0;
  }
}

std::string Hex(std::uint32_t value, int digits = 4) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

const char* FaultName(EFault kind) {
  switch (kind) {
    case EFault::NoAnswer:
      return "no answer";
    case EFault::WrongValue:
      return "wrong value";
    case EFault::Truncated:
      return "truncated answer";
    case EFault::Late:
      return "late answer";
    case EFault::ExtraByte:
      return "extra byte";
    case EFault::GarbageBefore:
      return "garbage before the answer";
    case EFault::NeverComeBack:
      return "never comes back";
    case EFault::PullCable:
      return "cable pulled";
    case EFault::PullCableAfterAnswer:
      return "cable pulled after the answer";
  }
  return "?";
}

}  // namespace

std::string MakeIdentity(std::string_view model, std::string_view version) {
  std::string identity(model.substr(0, 8));
  identity.resize(8, ' ');
  std::string v(version.substr(0, 4));
  v.resize(4, ' ');
  return identity + v;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes, std::size_t shown) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < shown; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%s%02X", i == 0 ? "" : " ", bytes[i]);
    text += hex;
  }
  if (bytes.size() > shown) text += " ...";
  return text;
}

const char* StateName(EState state) {
  switch (state) {
    case EState::Service:
      return "service mode";
    case EState::ProgrammingMode:
      return "programming mode";
    case EState::Restarting:
      return "restarting";
    case EState::BootLoader:
      return "boot loader";
    case EState::Erasing:
      return "erasing flash";
    case EState::KernelLoad:
      return "loading kernel";
    case EState::Kernel:
      return "kernel running";
    case EState::Loader:
      return "loader running";
    case EState::Dead:
      return "dead";
    case EState::Unplugged:
      return "unplugged";
  }
  return "?";
}

const char* ExchangeName(EExchange kind) {
  switch (kind) {
    case EExchange::None:
      return "none";
    case EExchange::ServiceRead:
      return "service read";
    case EExchange::ServiceWrite:
      return "service write";
    case EExchange::Command:
      return "command";
    case EExchange::LinkProbe:
      return "link probe";
    case EExchange::Erase:
      return "erase";
    case EExchange::KernelByte:
      return "kernel byte";
    case EExchange::KernelAccept:
      return "kernel accept";
    case EExchange::FlashBlock:
      return "flash block";
    case EExchange::LoaderFrame:
      return "loader frame";
    case EExchange::FlashFrame:
      return "flash frame";
    case EExchange::EndFrame:
      return "end frame";
    case EExchange::Restart:
      return "restart";
  }
  return "?";
}

TPanelSim::TPanelSim(TConfig config)
    : m_config(std::move(config)),
      m_memory(MemorySize, 0),
      m_written(MemorySize, false),
      m_flash(MemorySize, 0),
      m_flashBlocks(FlashBlocks, false),
      m_adapterEpoch(TClock::now()) {
  if (m_config.Identity.size() > IdentitySize)
    throw std::invalid_argument("panel identity longer than 12 characters");
  std::string identity = m_config.Identity;
  identity.resize(IdentitySize, ' ');
  std::copy(identity.begin(), identity.end(), m_identity.begin());
  std::copy(m_identity.begin(), m_identity.end(), m_memory.begin());
  m_prg = m_config.PrgJumper;
  m_serv = m_config.ServJumper || (m_config.Auto && IsUze7());
  m_state = (m_prg && m_serv && !IsUze7()) ? EState::BootLoader : EState::Service;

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
    m_thread = std::thread(&TPanelSim::Run, this);
  } catch (...) {
    CloseFd(m_master);
    CloseFd(m_slave);
    CloseFd(m_wakeRead);
    CloseFd(m_wakeWrite);
    throw;
  }
}

TPanelSim::~TPanelSim() {
  Stop();
}

void TPanelSim::Stop() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_stopping = true;
  }
  WakeThread();
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard lock(m_mutex);
  for (const auto& link : m_links) {
    std::error_code error;
    if (std::filesystem::is_symlink(link, error) && std::filesystem::read_symlink(link, error) == m_slavePath)
      std::filesystem::remove(link, error);
  }
  m_links.clear();
  CloseFd(m_master);
  CloseFd(m_slave);
  CloseFd(m_wakeRead);
  CloseFd(m_wakeWrite);
  m_stopped = true;
  m_changed.notify_all();
}

std::string TPanelSim::SlavePath() const {
  std::lock_guard lock(m_mutex);
  return m_slavePath;
}

std::filesystem::path TPanelSim::Publish(const std::filesystem::path& dir, int comNumber) {
  std::lock_guard lock(m_mutex);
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

// ---------------------------------------------------------------------------------------------
// The technician's hands, faults, inspection

void TPanelSim::SetJumpers(bool prg, bool serv) {
  {
    std::lock_guard lock(m_mutex);
    const auto now = TClock::now();
    const bool prgRemoved = m_prg && !prg;
    m_prg = prg;
    m_serv = serv;
    Note(now, std::string("jumpers: PRG ") + (prg ? "on" : "off") + ", SERV " + (serv ? "on" : "off"));
    if (prgRemoved && m_state == EState::Kernel) BeginRestart(now, "PRG removed");
  }
  WakeThread();
}

void TPanelSim::PowerCycle() {
  {
    std::lock_guard lock(m_mutex);
    const auto now = TClock::now();
    Note(now, "power off and on");
    PowerUp(now);
  }
  WakeThread();
}

void TPanelSim::SetAuto(bool on) {
  std::lock_guard lock(m_mutex);
  m_config.Auto = on;
  if (on && IsUze7() && !m_serv) {
    m_serv = true;
    Note(TClock::now(), "technician: SERV jumper fitted");
  }
}

void TPanelSim::PullCable() {
  std::unique_lock lock(m_mutex);
  if (m_stopping || m_state == EState::Unplugged) return;
  m_pullRequested = true;
  lock.unlock();
  WakeThread();
  lock.lock();
  m_changed.wait(lock, [this] { return m_state == EState::Unplugged || m_stopping; });
}

void TPanelSim::AddFault(const TFault& fault) {
  std::lock_guard lock(m_mutex);
  m_faults.push_back({fault, 0, 0});
}

void TPanelSim::ClearFaults() {
  std::lock_guard lock(m_mutex);
  m_faults.clear();
}

std::uint64_t TPanelSim::FaultsApplied() const {
  std::lock_guard lock(m_mutex);
  return m_faultsApplied;
}

void TPanelSim::SetNoise(const TNoise& noise) {
  std::lock_guard lock(m_mutex);
  m_noise = noise;
  m_random.seed(noise.Seed);
}

void TPanelSim::SendNoise(const TBytes& bytes) {
  {
    std::lock_guard lock(m_mutex);
    Enqueue(bytes, TClock::now(), m_baud, EExchange::None, "noise");
  }
  WakeThread();
}

EState TPanelSim::State() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

int TPanelSim::LineBaud() const {
  std::lock_guard lock(m_mutex);
  return m_baud;
}

bool TPanelSim::PrgJumper() const {
  std::lock_guard lock(m_mutex);
  return m_prg;
}

bool TPanelSim::ServJumper() const {
  std::lock_guard lock(m_mutex);
  return m_serv;
}

std::string TPanelSim::Identity() const {
  std::lock_guard lock(m_mutex);
  return std::string(m_identity.begin(), m_identity.end());
}

std::string TPanelSim::Version() const {
  std::lock_guard lock(m_mutex);
  return std::string(m_identity.begin() + 8, m_identity.end());
}

TBytes TPanelSim::Memory() const {
  std::lock_guard lock(m_mutex);
  return m_memory;
}

TBytes TPanelSim::ReadMemory(std::uint16_t address, std::size_t count) const {
  std::lock_guard lock(m_mutex);
  TBytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = m_memory[(address + i) % MemorySize];
  return bytes;
}

std::vector<bool> TPanelSim::WrittenMask() const {
  std::lock_guard lock(m_mutex);
  return m_written;
}

std::vector<TRange> TPanelSim::WrittenRanges() const {
  std::lock_guard lock(m_mutex);
  std::vector<TRange> ranges;
  for (std::uint32_t a = 0; a < MemorySize; ++a) {
    if (!m_written[a]) continue;
    if (!ranges.empty() && ranges.back().Last + 1 == a)
      ranges.back().Last = a;
    else
      ranges.push_back({a, a});
  }
  return ranges;
}

void TPanelSim::ClearWritten() {
  std::lock_guard lock(m_mutex);
  std::fill(m_written.begin(), m_written.end(), false);
}

TBytes TPanelSim::Flash() const {
  std::lock_guard lock(m_mutex);
  return m_flash;
}

std::vector<bool> TPanelSim::FlashBlocksWritten() const {
  std::lock_guard lock(m_mutex);
  return m_flashBlocks;
}

TBytes TPanelSim::Kernel() const {
  std::lock_guard lock(m_mutex);
  return m_kernel;
}

TBytes TPanelSim::LoaderFrame() const {
  std::lock_guard lock(m_mutex);
  return m_loader;
}

std::uint64_t TPanelSim::ExchangeCount(EExchange kind) const {
  std::lock_guard lock(m_mutex);
  return m_counts[static_cast<std::size_t>(kind)];
}

TClock::time_point TPanelSim::AdapterTickAfter(TClock::time_point time) const {
  std::lock_guard lock(m_mutex);
  return TickAfter(time);
}

std::vector<TLogEntry> TPanelSim::Log() const {
  std::lock_guard lock(m_mutex);
  return {m_log.begin(), m_log.end()};
}

void TPanelSim::ClearLog() {
  std::lock_guard lock(m_mutex);
  m_log.clear();
  m_lastLogIgnored = false;
}

bool TPanelSim::WaitForState(EState state, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_state == state; });
}

bool TPanelSim::WaitForExchange(EExchange kind, std::uint64_t count,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_counts[static_cast<std::size_t>(kind)] >= count; });
}

void TPanelSim::SetObserver(std::function<void(const TLogEntry&)> observer) {
  std::lock_guard lock(m_mutex);
  m_observer = std::move(observer);
}

// ---------------------------------------------------------------------------------------------
// The panel's thread

void TPanelSim::WakeThread() {
  std::lock_guard lock(m_mutex);
  if (m_wakeWrite < 0) return;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(m_wakeWrite, &byte, 1);  // a full pipe wakes it too
}

void TPanelSim::Run() {
  // A name that a process hosting the panel can tell this thread by (in /proc/self/task).
  pthread_setname_np(pthread_self(), ThreadName);
  std::vector<TLogEntry> batch;
  std::function<void(const TLogEntry&)> observer;
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    TClock::time_point deadline{};
    bool stop = false;
    {
      std::lock_guard lock(m_mutex);
      const auto now = TClock::now();
      if (m_pullRequested) {
        m_pullRequested = false;
        DoPullCable(now);
      }
      ReadMaster(now);
      ProcessDue(now);
      FlushOutgoing(now);
      batch.swap(m_toObserve);
      observer = m_observer;
      stop = m_stopping;
      fds[count++] = {m_wakeRead, POLLIN, 0};
      if (m_master >= 0) fds[count++] = {m_master, POLLIN, 0};
      deadline = NextDeadline(now);
    }
    if (observer)
      for (const auto& entry : batch) observer(entry);
    batch.clear();
    if (stop) return;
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
}

TClock::time_point TPanelSim::NextDeadline(TClock::time_point now) const {
  auto next = now + SpeedWatchPeriod;
  if (!m_incoming.empty()) next = std::min(next, m_incoming.front().Arrival);
  if (m_eraseDone) next = std::min(next, *m_eraseDone);
  if (m_restartDone) next = std::min(next, *m_restartDone);
  if (!m_outgoing.empty()) {
    const auto& out = m_outgoing.front();
    const auto due = out.Start + out.CharTime * static_cast<int>(out.Sent + 1);
    next = std::min(next, std::max(due, now));
  }
  if (!m_adapterHeld.empty()) next = std::min(next, std::max(m_adapterRelease, now));
  return next;
}

TClock::duration TPanelSim::CharTime(int baud) const {
  if (!m_config.WireTime || baud <= 0) return TClock::duration::zero();
  // Start bit, 8 data bits, the parity bit of the presets that have one (9600 and 38400 are
  // even parity, 19200 has none), stop bit.
  const int bits = 10 + ((baud == ServiceBaud || baud == FastBaud) ? 1 : 0);
  return Seconds(static_cast<double>(bits) / baud);
}

std::uint8_t TPanelSim::Corrupt(std::uint8_t byte, double rate) {
  if (rate <= 0.0) return byte;
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  if (chance(m_random) >= rate) return byte;
  std::uniform_int_distribution<int> flip(1, 255);
  return static_cast<std::uint8_t>(byte ^ flip(m_random));
}

void TPanelSim::RefreshBaud(TClock::time_point now) {
  if (m_master < 0) return;
  termios settings{};
  if (::tcgetattr(m_master, &settings) != 0) return;
  const int baud = BaudOf(::cfgetospeed(&settings));
  if (baud != m_baud) OnBaudChange(m_baud, baud, now);
}

void TPanelSim::ReadMaster(TClock::time_point now) {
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
      m_incoming.push_back(in);
    }
  }
}

void TPanelSim::OnBaudChange(int oldBaud, int newBaud, TClock::time_point now) {
  m_baud = newBaud;
  if (newBaud == IdleBaud) {
    Note(now, "port closed (line idle)");
    // A real port loses what it never read; a pty would keep it for the next opening.
    if (m_slave >= 0) ::tcflush(m_slave, TCIFLUSH);
    m_adapterHeld.clear();
  } else {
    Note(now, "line at " + std::to_string(newBaud) + " baud");
  }
  if (m_pullWhenLeaving && *m_pullWhenLeaving != newBaud) {
    DoPullCable(now);
    return;
  }
  if (!m_config.Auto) return;
  (void)oldBaud;
  switch (m_state) {
    case EState::Service:
    case EState::ProgrammingMode:
    case EState::Restarting:
      if (newBaud == LinkBaud && !IsUze7()) {
        m_prg = m_serv = true;
        Note(now, "technician: PRG and SERV jumpers fitted, panel powered up");
        PowerUp(now);
      }
      break;
    case EState::BootLoader:
    case EState::Erasing:
    case EState::KernelLoad:
    case EState::Kernel:
      if (newBaud == ServiceBaud) {
        m_prg = false;
        Note(now, "technician: PRG jumper removed");
        BeginRestart(now, "PRG removed");
      }
      break;
    case EState::Loader:
      if (newBaud == ServiceBaud) {
        Note(now, "technician: panel powered off and on");
        PowerUp(now);
      }
      break;
    case EState::Dead:
    case EState::Unplugged:
      break;
  }
}

void TPanelSim::ProcessDue(TClock::time_point now) {
  for (;;) {
    enum { Nothing, Byte, Erase, Restart } what = Nothing;
    auto when = now;
    if (!m_incoming.empty() && m_incoming.front().Arrival <= when) {
      what = Byte;
      when = m_incoming.front().Arrival;
    }
    if (m_eraseDone && *m_eraseDone <= when) {
      what = Erase;
      when = *m_eraseDone;
    }
    if (m_restartDone && *m_restartDone <= when) {
      what = Restart;
      when = *m_restartDone;
    }
    switch (what) {
      case Nothing:
        return;
      case Byte: {
        const auto in = m_incoming.front();
        m_incoming.pop_front();
        ProcessByte(in);
        break;
      }
      case Erase:
        FinishErase(when);
        break;
      case Restart:
        FinishRestart(when);
        break;
    }
  }
}

void TPanelSim::ProcessByte(const TIncoming& in) {
  if (m_state == EState::Unplugged) return;
  // A pause longer than the inter-byte time-out ends whatever frame was being taken.
  if (m_lastArrival && in.Arrival - *m_lastArrival > Seconds(m_config.InterByteTimeoutSeconds)) {
    if (!m_frame.empty())
      Note(in.Arrival, "incomplete frame of " + std::to_string(m_frame.size()) + " bytes dropped");
    m_frame.clear();
    m_discardUntilGap = false;
  }
  m_lastArrival = in.Arrival;
  if (in.Baud != m_frameBaud) {
    m_frame.clear();
    m_discardUntilGap = false;
    m_frameBaud = in.Baud;
  }
  switch (m_state) {
    case EState::Service:
      if (in.Baud == ServiceBaud) return ServiceByte(in);
      break;
    case EState::ProgrammingMode:
      if (in.Baud == ServiceBaud) return ServiceByte(in);
      if (in.Baud == FastBaud) return LoaderFrameByte(in);
      break;
    case EState::BootLoader:
      if (in.Baud == LinkBaud) return BootLoaderByte(in);
      break;
    case EState::KernelLoad:
      if (in.Baud == LinkBaud) return KernelLoadByte(in);
      break;
    case EState::Kernel:
      if (in.Baud == FastBaud) return KernelBlockByte(in);
      break;
    case EState::Loader:
      if (in.Baud == FastBaud) return LoaderRunningByte(in);
      break;
    case EState::Restarting:
    case EState::Erasing:
    case EState::Dead:
    case EState::Unplugged:
      return Ignore(in, StateName(m_state));
  }
  Ignore(in, "wrong line speed");
}

// --- Service mode -------------------------------------------------------------------------------

void TPanelSim::ServiceByte(const TIncoming& in) {
  if (m_discardUntilGap) return Ignore(in, "after a bad frame");
  m_frame.push_back(in.Byte);
  ServiceFrame(in);
}

void TPanelSim::ServiceFrame(const TIncoming& in) {
  auto& f = m_frame;
  if (f.size() < HeaderSize) return;
  const std::uint8_t code = f[0];
  const bool headerSumOk = Sum(f.data(), HeaderSize - 1) == f[HeaderSize - 1];
  const auto badFrame = [&](const char* why) {
    AddLog({in.Arrival, in.Baud, EDirection::ToPanel, EExchange::None, m_state, f,
            std::string(why) + ": no answer"});
    f.clear();
    m_discardUntilGap = true;
  };

  if (code != WriteFrameCode && code != ReadFrameCode) {
    // A command: its echo is the answer.
    if (!headerSumOk) return badFrame("command with a bad sum");
    const std::uint8_t argument = f[1];
    std::string text = "command " + std::to_string(code) + "/" + std::to_string(argument);
    if (code == CommandCode && argument == EndProgrammingArgument) {
      text += " (end of programming)";
    } else if (code == CommandCode && argument == NudgeArgument) {
      text += " (nudge)";
    }
    const TBytes request = f;
    f.clear();
    Take(in, EExchange::Command, request, text);
    auto plan = Plan(EExchange::Command, request, std::nullopt, code, argument, std::nullopt, in.Arrival);
    if (code == CommandCode && argument == EndProgrammingArgument && m_state == EState::ProgrammingMode)
      SetState(EState::Service, in.Arrival, "programming mode ended");
    return Emit(std::move(plan), in, EExchange::Command, "echo");
  }

  const std::uint16_t address = static_cast<std::uint16_t>(f[1] | (f[2] << 8));
  const std::size_t count = static_cast<std::size_t>(f[3]) + 1;
  if (f.size() == HeaderSize && (!headerSumOk || f[4] != 0 || count > MaxFrameData))
    return badFrame("frame with a bad header");

  if (code == ReadFrameCode) {
    TBytes answer(f.begin(), f.end());
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t a = (address + i) % MemorySize;
      // The identity block is read-only: whatever is written there, it reads the identity.
      answer.push_back(a < IdentitySize ? m_identity[a] : m_memory[a]);
    }
    answer.push_back(Sum(answer.data() + HeaderSize, count));
    const TBytes request = f;
    f.clear();
    Take(in, EExchange::ServiceRead, request, "read " + std::to_string(count) + " bytes at " + Hex(address));
    auto plan = Plan(EExchange::ServiceRead, std::move(answer), address, std::nullopt, std::nullopt,
                     std::nullopt, in.Arrival);
    return Emit(std::move(plan), in, EExchange::ServiceRead, "read answer");
  }

  // Memory write: header, data, data sum.
  if (f.size() < HeaderSize + count + 1) return;
  const TBytes request = f;
  f.clear();
  if (Sum(request.data() + HeaderSize, count) != request[HeaderSize + count]) {
    AddLog({in.Arrival, in.Baud, EDirection::ToPanel, EExchange::None, m_state, request,
            "write with a bad data sum: no answer"});
    return;
  }
  const TBytes data(request.begin() + HeaderSize, request.begin() + HeaderSize + count);
  Take(in, EExchange::ServiceWrite, request, "write " + std::to_string(count) + " bytes at " + Hex(address));
  ApplyWrite(address, data);
  if (IsUze7() && m_state == EState::Service) {
    for (std::size_t i = 0; i < count; ++i) {
      if ((address + i) % MemorySize != ProgrammingModeAddress || data[i] != 0x00) continue;
      if (m_serv)
        SetState(EState::ProgrammingMode, in.Arrival, "0x00 written at 0xF00A");
      else
        Note(in.Arrival, "0x00 written at 0xF00A without the SERV jumper: programming mode not entered");
    }
  }
  TBytes answer(request.begin(), request.begin() + HeaderSize);
  auto plan = Plan(EExchange::ServiceWrite, std::move(answer), address, std::nullopt, std::nullopt,
                   std::nullopt, in.Arrival);
  Emit(std::move(plan), in, EExchange::ServiceWrite, "write answer");
}

void TPanelSim::ApplyWrite(std::uint16_t address, const TBytes& data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::size_t a = (address + i) % MemorySize;
    m_memory[a] = data[i];
    m_written[a] = true;
  }
}

// --- Boot loader and kernel ---------------------------------------------------------------------

void TPanelSim::BootLoaderByte(const TIncoming& in) {
  if (in.Byte == ProbeByte) {
    const std::uint32_t index = m_probeIndex++;
    Take(in, EExchange::LinkProbe, {in.Byte}, "link probe " + std::to_string(index));
    auto plan =
        Plan(EExchange::LinkProbe, {ProbeByte}, std::nullopt, std::nullopt, std::nullopt, index, in.Arrival);
    return Emit(std::move(plan), in, EExchange::LinkProbe, "link answer");
  }
  if (in.Byte == EraseByte) {
    Take(in, EExchange::Erase, {in.Byte}, "erase command");
    m_erasePlan = Plan(EExchange::Erase, {DoneByte}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                       in.Arrival);
    if (m_erasePlan.PullNow) return DoPullCable(in.Arrival);
    SetState(EState::Erasing, in.Arrival, "erase command");
    m_eraseDone = in.Arrival + Seconds(m_config.EraseSeconds + m_erasePlan.ExtraSeconds);
    return;
  }
  Ignore(in, "not a boot-loader command");
}

void TPanelSim::FinishErase(TClock::time_point when) {
  m_eraseDone.reset();
  std::fill(m_flash.begin(), m_flash.end(), 0xFF);
  std::fill(m_flashBlocks.begin(), m_flashBlocks.end(), false);
  m_kernelIndex = 0;
  m_kernelLength = 0;
  m_kernel.clear();
  SetState(EState::KernelLoad, when, "flash erased");
  m_erasePlan.ExtraSeconds = 0.0;  // already spent erasing
  Emit(std::move(m_erasePlan), when + Seconds(m_config.ReplyDelaySeconds), LinkBaud, EExchange::Erase,
       "erase done");
  m_erasePlan = {};
}

void TPanelSim::KernelLoadByte(const TIncoming& in) {
  const std::uint32_t index = m_kernelIndex++;
  if (index == 0) {
    m_kernelLength = static_cast<std::uint32_t>(in.Byte) << 8;
  } else if (index == 1) {
    m_kernelLength |= in.Byte;
  } else {
    m_kernel.push_back(in.Byte);
  }
  Take(in, EExchange::KernelByte, {in.Byte}, "kernel byte " + std::to_string(index));
  auto plan =
      Plan(EExchange::KernelByte, {in.Byte}, std::nullopt, std::nullopt, std::nullopt, index, in.Arrival);
  const bool badLength = index == 1 && (m_kernelLength == 0 || m_kernelLength > MaxKernelLength);
  const bool last = index >= 2 && index == m_kernelLength + 1;
  if (badLength) SetState(EState::BootLoader, in.Arrival, "kernel length refused");
  if (last) {
    m_blockIndex = 0;
    SetState(EState::Kernel, in.Arrival, "kernel of " + std::to_string(m_kernel.size()) + " bytes loaded");
  }
  Emit(std::move(plan), in, EExchange::KernelByte, "kernel echo");
  if (!last || m_state != EState::Kernel) return;
  ++m_counts[static_cast<std::size_t>(EExchange::KernelAccept)];
  auto accept = Plan(EExchange::KernelAccept, {DoneByte}, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, in.Arrival);
  Emit(std::move(accept), in, EExchange::KernelAccept, "kernel accepted");
}

void TPanelSim::KernelBlockByte(const TIncoming& in) {
  m_frame.push_back(in.Byte);
  if (m_frame.size() < FlashBlockSize) return;
  const TBytes block = std::move(m_frame);
  m_frame.clear();
  const std::uint32_t index = m_blockIndex++;
  if (index >= FlashBlocks) {
    AddLog({in.Arrival, in.Baud, EDirection::ToPanel, EExchange::None, m_state, block,
            "block beyond the end of the flash: no answer"});
    return;
  }
  std::copy(block.begin(), block.end(), m_flash.begin() + index * FlashBlockSize);
  m_flashBlocks[index] = true;
  Take(in, EExchange::FlashBlock, block,
       "flash block " + std::to_string(index) + " at " + Hex(index * FlashBlockSize));
  auto plan = Plan(EExchange::FlashBlock, {Sum(block.data(), block.size())}, std::nullopt, std::nullopt,
                   std::nullopt, index, in.Arrival);
  Emit(std::move(plan), in, EExchange::FlashBlock, "block sum");
}

// --- UZE7 loader ----------------------------------------------------------------------------------

void TPanelSim::LoaderFrameByte(const TIncoming& in) {
  m_frame.push_back(in.Byte);
  if (m_frame.size() < LoaderFrameSize) return;
  m_loader = std::move(m_frame);
  m_frame.clear();
  Take(in, EExchange::LoaderFrame, m_loader, "loader frame");
  auto plan = Plan(EExchange::LoaderFrame, {Sum(m_loader.data(), LoaderSize)}, std::nullopt, std::nullopt,
                   std::nullopt, std::nullopt, in.Arrival);
  // The loader erases the flash before it takes the image.
  std::fill(m_flash.begin(), m_flash.end(), 0xFF);
  std::fill(m_flashBlocks.begin(), m_flashBlocks.end(), false);
  m_frameIndex = 0;
  SetState(EState::Loader, in.Arrival, "loader frame accepted");
  Emit(std::move(plan), in, EExchange::LoaderFrame, "loader sum");
}

void TPanelSim::LoaderRunningByte(const TIncoming& in) {
  m_frame.push_back(in.Byte);
  if (m_frame.size() < LoaderFlashFrameSize) return;
  const TBytes frame = std::move(m_frame);
  m_frame.clear();
  // The end frame is known by its whole content; a flash frame always ends in 0x00.
  const bool endFrame = std::all_of(frame.begin(), frame.end() - 1, [](std::uint8_t b) { return b == 0; }) &&
                        frame.back() == EndFrameAnswer;
  if (endFrame) {
    Take(in, EExchange::EndFrame, frame, "end frame");
    auto plan = Plan(EExchange::EndFrame, {EndFrameAnswer}, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, in.Arrival);
    m_upgradePending = true;
    BeginRestart(in.Arrival, "end frame");
    return Emit(std::move(plan), in, EExchange::EndFrame, "end frame answer");
  }
  const std::uint32_t index = m_frameIndex++;
  if (index < FlashBlocks) {
    std::copy(frame.begin(), frame.begin() + FlashBlockSize, m_flash.begin() + index * FlashBlockSize);
    m_flashBlocks[index] = true;
  }
  Take(in, EExchange::FlashFrame, frame,
       "flash frame " + std::to_string(index) + " at " + Hex(index * FlashBlockSize));
  auto plan = Plan(EExchange::FlashFrame, {Sum(frame.data(), frame.size())}, std::nullopt, std::nullopt,
                   std::nullopt, index, in.Arrival);
  Emit(std::move(plan), in, EExchange::FlashFrame, "frame sum");
}

// --- Power, restarts, the cable ---------------------------------------------------------------------

void TPanelSim::PowerUp(TClock::time_point now) {
  if (m_state == EState::Unplugged) return;
  m_frame.clear();
  m_outgoing.clear();
  m_eraseDone.reset();
  m_restartDone.reset();
  if (m_prg && m_serv && !IsUze7()) {
    m_probeIndex = 0;
    SetState(EState::BootLoader, now, "powered up with PRG and SERV");
    return;
  }
  BeginRestart(now, "power-up");
}

void TPanelSim::BeginRestart(TClock::time_point now, const std::string& why) {
  m_frame.clear();
  m_eraseDone.reset();
  if (m_state == EState::Kernel &&
      std::all_of(m_flashBlocks.begin(), m_flashBlocks.begin() + CodeRegionBlocks, [](bool b) { return b; }))
    m_upgradePending = true;
  ++m_counts[static_cast<std::size_t>(EExchange::Restart)];
  auto plan = Plan(EExchange::Restart, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, now);
  if (plan.PullNow) return DoPullCable(now);
  if (plan.Die) {
    SetState(EState::Dead, now, why + ", never comes back");
    return;
  }
  m_restartDone = now + Seconds(m_config.RestartSeconds + plan.ExtraSeconds);
  SetState(EState::Restarting, now, why);
  m_changed.notify_all();
}

void TPanelSim::FinishRestart(TClock::time_point when) {
  m_restartDone.reset();
  if (m_upgradePending) UpdateVersionAfterUpgrade(when);
  m_upgradePending = false;
  SetState(EState::Service, when, "firmware started");
}

void TPanelSim::UpdateVersionAfterUpgrade(TClock::time_point when) {
  std::string version;
  if (m_config.VersionAfterUpgrade) {
    version = *m_config.VersionAfterUpgrade;
  } else {
    const std::string identity(m_identity.begin(), m_identity.end());
    version = identity.starts_with("UZE7") ? "1.10" : identity.starts_with("UZET4") ? "2.13" : "2.11";
  }
  if (version.empty()) return;
  version.resize(4, ' ');
  std::copy(version.begin(), version.end(), m_identity.begin() + 8);
  Note(when, "new firmware reports version " + version);
}

void TPanelSim::DoPullCable(TClock::time_point now) {
  CloseFd(m_master);
  CloseFd(m_slave);
  m_incoming.clear();
  m_outgoing.clear();
  m_adapterHeld.clear();
  m_pullWhenLeaving.reset();
  m_baud = 0;
  SetState(EState::Unplugged, now, "cable pulled");
}

// --- Faults and answers -----------------------------------------------------------------------------

TPanelSim::TPlan TPanelSim::Plan(EExchange kind, TBytes answer, std::optional<std::uint16_t> address,
                                 std::optional<std::uint8_t> code, std::optional<std::uint8_t> argument,
                                 std::optional<std::uint32_t> index, TClock::time_point now) {
  TPlan plan;
  plan.Bytes = std::move(answer);
  for (auto& slot : m_faults) {
    const TMatch& m = slot.Fault.Match;
    if (m.Kind != kind) continue;
    if (m.Address && m.Address != address) continue;
    if (m.Code && m.Code != code) continue;
    if (m.Argument && m.Argument != argument) continue;
    if (m.Index && m.Index != index) continue;
    ++slot.Seen;
    if (slot.Seen <= m.Skip) continue;
    if (m.Count != 0 && slot.Applied >= m.Count) continue;
    ++slot.Applied;
    ++m_faultsApplied;
    const TFault& fault = slot.Fault;
    auto& bytes = plan.Bytes;
    switch (fault.Kind) {
      case EFault::NoAnswer:
        bytes.clear();
        if (kind == EExchange::Restart) plan.Die = true;
        break;
      case EFault::WrongValue:
        if (!bytes.empty()) bytes.back() = fault.Value.value_or(static_cast<std::uint8_t>(bytes.back() + 1));
        break;
      case EFault::Truncated:
        if (!bytes.empty()) bytes.pop_back();
        break;
      case EFault::Late:
        plan.ExtraSeconds += fault.Seconds;
        break;
      case EFault::ExtraByte:
        bytes.push_back(
            fault.Value.value_or(static_cast<std::uint8_t>(bytes.empty() ? 0xFF : ~bytes.back())));
        break;
      case EFault::GarbageBefore:
        bytes.insert(bytes.begin(),
                     fault.Value.value_or(static_cast<std::uint8_t>(bytes.empty() ? 0xFF : ~bytes.front())));
        break;
      case EFault::NeverComeBack:
        bytes.clear();
        plan.Die = true;
        break;
      case EFault::PullCable:
        plan.PullNow = true;
        break;
      case EFault::PullCableAfterAnswer:
        plan.PullAfter = true;
        break;
    }
    Note(now, std::string("fault: ") + FaultName(fault.Kind) + " on " + ExchangeName(kind));
  }
  return plan;
}

void TPanelSim::Emit(TPlan plan, const TIncoming& in, EExchange kind, std::string text) {
  Emit(std::move(plan), in.Arrival + Seconds(m_config.ReplyDelaySeconds), in.Baud, kind, std::move(text));
}

void TPanelSim::Emit(TPlan plan, TClock::time_point when, int baud, EExchange kind, std::string text) {
  if (plan.PullNow) return DoPullCable(when);
  if (!plan.Bytes.empty())
    Enqueue(std::move(plan.Bytes), when + Seconds(plan.ExtraSeconds), baud, kind, std::move(text));
  if (plan.PullAfter) m_pullWhenLeaving = baud;
  if (plan.Die) SetState(EState::Dead, when, "stopped answering");
}

void TPanelSim::Enqueue(TBytes bytes, TClock::time_point when, int baud, EExchange kind, std::string text) {
  if (m_master < 0 || bytes.empty()) return;
  std::size_t pending = 0;
  for (const auto& out : m_outgoing) pending += out.Bytes.size() - out.Sent;
  if (pending + bytes.size() > MaxPendingOutput) {
    Note(when, "output dropped: the tool is not reading");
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

std::size_t TPanelSim::Deliver(const std::uint8_t* bytes, std::size_t count, TClock::time_point now) {
  if (m_config.AdapterLatencySeconds <= 0.0) {
    const auto written = ::write(m_master, bytes, count);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
  }
  // The latency timer ticks on a fixed grid; bytes wait for the first tick after they arrived.
  if (m_adapterHeld.empty()) m_adapterRelease = TickAfter(now);
  m_adapterHeld.insert(m_adapterHeld.end(), bytes, bytes + count);
  ReleaseAdapter(now);
  return count;
}

TClock::time_point TPanelSim::TickAfter(TClock::time_point time) const {
  if (m_config.AdapterLatencySeconds <= 0.0) return time;
  const auto period = Seconds(m_config.AdapterLatencySeconds);
  return m_adapterEpoch + ((time - m_adapterEpoch) / period + 1) * period;
}

void TPanelSim::ReleaseAdapter(TClock::time_point now) {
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

void TPanelSim::FlushOutgoing(TClock::time_point now) {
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
      AddLog({now, m_baud, EDirection::Event, out.Kind, m_state, out.Bytes,
              out.Text + " lost: the line is at " + std::to_string(m_baud) + " baud now"});
      m_outgoing.pop_front();
      continue;
    }
    const auto written = Deliver(out.Bytes.data() + out.Sent, due - out.Sent, now);
    if (written == 0) return;  // the pty is full; try again on the next round
    out.Sent += written;
    if (out.Sent < out.Bytes.size()) return;
    AddLog({now, out.Baud, EDirection::FromPanel, out.Kind, m_state, out.Bytes, out.Text});
    m_outgoing.pop_front();
  }
}

// --- Log ------------------------------------------------------------------------------------------------

void TPanelSim::Take(const TIncoming& in, EExchange kind, TBytes bytes, std::string text) {
  ++m_counts[static_cast<std::size_t>(kind)];
  AddLog({in.Arrival, in.Baud, EDirection::ToPanel, kind, m_state, std::move(bytes), std::move(text)});
  m_changed.notify_all();
}

void TPanelSim::Ignore(const TIncoming& in, const char* why) {
  const std::string text = std::string("ignored: ") + why;
  if (m_lastLogIgnored && !m_log.empty() && m_log.back().Baud == in.Baud && m_log.back().Text == text &&
      m_log.back().State == m_state) {
    // One entry per run of ignored bytes.
    m_log.back().Bytes.push_back(in.Byte);
    m_log.back().Time = in.Arrival;
    if (!m_toObserve.empty()) {
      m_toObserve.back().Bytes.push_back(in.Byte);
      m_toObserve.back().Time = in.Arrival;
    } else if (m_observer) {
      m_toObserve.push_back(
          {in.Arrival, in.Baud, EDirection::ToPanel, EExchange::None, m_state, {in.Byte}, text});
    }
    return;
  }
  AddLog({in.Arrival, in.Baud, EDirection::ToPanel, EExchange::None, m_state, {in.Byte}, text});
  m_lastLogIgnored = true;
}

void TPanelSim::SetState(EState state, TClock::time_point now, const std::string& why) {
  m_state = state;
  if (state == EState::Dead || state == EState::Unplugged) {
    m_restartDone.reset();
    m_eraseDone.reset();
  }
  Note(now, std::string(StateName(state)) + " (" + why + ")");
  m_changed.notify_all();
}

void TPanelSim::Note(TClock::time_point now, std::string text) {
  AddLog({now, m_baud, EDirection::Event, EExchange::None, m_state, {}, std::move(text)});
}

void TPanelSim::AddLog(TLogEntry entry) {
  entry.State = m_state;
  m_lastLogIgnored = false;
  if (m_observer) m_toObserve.push_back(entry);
  m_log.push_back(std::move(entry));
  while (m_log.size() > m_config.LogLimit) m_log.pop_front();
}

bool TPanelSim::IsUze7() const {
  return m_identity[0] == 'U' && m_identity[1] == 'Z' && m_identity[2] == 'E' && m_identity[3] == '7';
}

}  // namespace panelsim
