// TPanelSim: the simulated panel's pieces under one lock, run by one thread (see PanelSim.h).

#include "PanelSim.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <utility>

namespace panelsim {

namespace {

// One watcher for the whole process, shared by every panel. It is atomic because panels may start
// and stop on different threads, and no panel's lock covers it.
std::atomic<TPanelSim::IWatcher*> Watcher{nullptr};

// Puts the calling thread ahead of other work as far as the account may: the real-time class at its
// lowest priority (root, or RLIMIT_RTPRIO), else a nice value 10 lower (root, or RLIMIT_NICE).
// The panel's thread sleeps between its rounds, so it takes from others only the time it needs.
std::string RaiseThisThread() {
  sched_param fifo{};
  fifo.sched_priority = 1;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0) return "real-time (SCHED_FIFO 1)";
  // The kernel's id of this thread, not the process id: on Linux the nice value belongs to each
  // thread, so the host's other threads keep theirs.
  const auto thread = static_cast<id_t>(gettid());
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failed read from a
  // real -1.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, thread);
  if (nice == -1 && errno != 0) return "kept: its nice value cannot be read";
  // A lower nice value runs earlier and -20 is the floor: 0 becomes -10, while -15 becomes -20
  // rather than -25.
  if (setpriority(PRIO_PROCESS, thread, std::max(nice - 10, -20)) == 0)
    return "nice " + std::to_string(std::max(nice - 10, -20)) + " (was " + std::to_string(nice) + ")";
  return "kept at nice " + std::to_string(nice) + ": the account may not raise it";
}

}  // namespace

void TPanelSim::SetWatcher(IWatcher* watcher) {
  Watcher.store(watcher);
}

TPanelSim::TPanelSim(TConfig config)
    : m_config(std::move(config)), m_log(m_config.LogLimit), m_faults(m_log) {
  // The line comes first because the panel takes it as its output. The callbacks look up m_panel
  // and m_technician only when called, so both must be set before the line is read; the thread
  // that reads it starts last.
  m_line = std::make_unique<TSimLine>(
      m_config, m_log, [this](const TIncoming& in) { m_panel->Receive(in); },
      [this](int baud, TClock::time_point now) { OnLineSpeed(baud, now); });
  m_panel = std::make_unique<TPanelMachine>(m_config, m_log, m_faults, *m_line);
  m_technician = std::make_unique<TTechnician>(*m_panel, m_log);
  m_technician->Start(m_config.Auto);
  // Started in the body, when every member is initialised, including those declared after
  // m_thread. Run uses the line, the panel and the technician from its first round.
  m_thread = std::thread(&TPanelSim::Run, this);
  if (IWatcher* watcher = Watcher.load()) watcher->Started(*this);
}

TPanelSim::~TPanelSim() {
  Stop();
}

void TPanelSim::Stop() {
  {
    std::lock_guard lock(m_mutex);
    // A later call, such as the destructor's after an explicit Stop, ends here, so the watcher
    // hears of the stop once.
    if (m_stopping) return;
    m_stopping = true;
  }
  // Ends the thread's wait so that it sees m_stopping. The join needs the mutex free, because Run
  // takes it for a last round before returning.
  WakeThread();
  if (m_thread.joinable()) m_thread.join();
  {
    std::lock_guard lock(m_mutex);
    // Only now that the thread has ended: Run waits on the line without the lock, so the lock
    // alone would not keep it off a line being closed.
    m_line->RemoveLinks();
    m_line->Close();
    m_stopped = true;
    m_changed.notify_all();
  }
  // Called without the lock, so the watcher can use the accessors, for instance to copy the log;
  // the mutex is not recursive.
  if (IWatcher* watcher = Watcher.load()) watcher->Stopped(*this);
}

std::string TPanelSim::SlavePath() const {
  std::lock_guard lock(m_mutex);
  return m_line->SlavePath();
}

std::filesystem::path TPanelSim::Publish(const std::filesystem::path& dir, int comNumber) {
  std::lock_guard lock(m_mutex);
  auto link = m_line->Publish(dir, comNumber);
  m_published.push_back(link);
  return link;
}

std::vector<std::filesystem::path> TPanelSim::Published() const {
  std::lock_guard lock(m_mutex);
  return m_published;
}

std::string TPanelSim::ThreadPriority() const {
  std::lock_guard lock(m_mutex);
  return m_threadPriority;
}

std::vector<TPanelSim::TStall> TPanelSim::Stalls() const {
  std::lock_guard lock(m_mutex);
  return {m_stalls.begin(), m_stalls.end()};
}

// ---------------------------------------------------------------------------------------------
// The technician's hands, faults, inspection

void TPanelSim::SetJumpers(bool prg, bool serv) {
  {
    std::lock_guard lock(m_mutex);
    m_panel->SetJumpers(prg, serv, TClock::now());
    m_changed.notify_all();
  }
  // The thread may be asleep until a deadline worked out before this change; waking it makes Run
  // compute a new one. WakeThread locks the mutex itself, hence the block above.
  WakeThread();
}

void TPanelSim::PowerCycle() {
  {
    std::lock_guard lock(m_mutex);
    const auto now = TClock::now();
    m_log.Note(now, "power off and on");
    m_panel->PowerUp(now);
    m_changed.notify_all();
  }
  WakeThread();
}

void TPanelSim::SetAuto(bool on) {
  std::lock_guard lock(m_mutex);
  m_technician->SetOn(on, TClock::now());
}

void TPanelSim::PullCable() {
  std::unique_lock lock(m_mutex);
  if (m_stopping || m_panel->State() == EState::Unplugged) return;
  // Only a request: Run does the pull at the start of its next round and notifies. Calling this
  // from the observer would hang, since that runs on the very thread being waited for.
  m_pullRequested = true;
  lock.unlock();
  WakeThread();
  lock.lock();
  m_changed.wait(lock, [this] { return m_panel->State() == EState::Unplugged || m_stopping; });
}

void TPanelSim::AddFault(const TFault& fault) {
  std::lock_guard lock(m_mutex);
  m_faults.Add(fault);
}

void TPanelSim::CorruptRegion(const TCorruption& corruption) {
  std::lock_guard lock(m_mutex);
  m_faults.AddCorruption(corruption);
}

bool TPanelSim::FirmwareWhole() const {
  std::lock_guard lock(m_mutex);
  return m_panel->FirmwareWhole();
}

void TPanelSim::ClearFaults() {
  std::lock_guard lock(m_mutex);
  m_faults.Clear();
}

bool TPanelSim::Behind() const {
  std::lock_guard lock(m_mutex);
  return !m_stopping && m_line->Behind(TClock::now());
}

std::uint64_t TPanelSim::FaultsApplied() const {
  std::lock_guard lock(m_mutex);
  return m_faults.Applied();
}

void TPanelSim::SetNoise(const TNoise& noise) {
  std::lock_guard lock(m_mutex);
  m_line->SetNoise(noise);
}

void TPanelSim::SendNoise(const TBytes& bytes) {
  {
    std::lock_guard lock(m_mutex);
    m_line->Send(bytes, TClock::now(), m_line->Baud(), EExchange::None, "noise");
  }
  WakeThread();
}

EState TPanelSim::State() const {
  std::lock_guard lock(m_mutex);
  return m_panel->State();
}

int TPanelSim::LineBaud() const {
  std::lock_guard lock(m_mutex);
  return m_line->Baud();
}

bool TPanelSim::PrgJumper() const {
  std::lock_guard lock(m_mutex);
  return m_panel->Prg();
}

bool TPanelSim::ServJumper() const {
  std::lock_guard lock(m_mutex);
  return m_panel->Serv();
}

void TPanelSim::SwapModel(const std::string& model) {
  std::lock_guard lock(m_mutex);
  m_panel->SwapModel(model);
}

std::string TPanelSim::Identity() const {
  std::lock_guard lock(m_mutex);
  return m_panel->Identity();
}

std::string TPanelSim::Version() const {
  std::lock_guard lock(m_mutex);
  // Offset 8 is the ninth character, so the last four of the 12 remain.
  return m_panel->Identity().substr(8);
}

TBytes TPanelSim::Memory() const {
  std::lock_guard lock(m_mutex);
  return m_panel->Memory();
}

TBytes TPanelSim::ReadMemory(std::uint16_t address, std::size_t count) const {
  std::lock_guard lock(m_mutex);
  const auto& memory = m_panel->Memory();
  TBytes bytes(count);
  // The sum is wider than 16 bits and wraps only through the modulo: address 0xFFFE with count 4
  // reads 0xFFFE, 0xFFFF, 0x0000 and 0x0001.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = memory[(address + i) % MemorySize];
  return bytes;
}

std::vector<bool> TPanelSim::WrittenMask() const {
  std::lock_guard lock(m_mutex);
  return m_panel->WrittenMask();
}

std::vector<TRange> TPanelSim::WrittenRanges() const {
  std::lock_guard lock(m_mutex);
  return m_panel->WrittenRanges();
}

void TPanelSim::ClearWritten() {
  std::lock_guard lock(m_mutex);
  m_panel->ClearWritten();
}

TBytes TPanelSim::Flash() const {
  std::lock_guard lock(m_mutex);
  return m_panel->Flash();
}

std::vector<bool> TPanelSim::FlashBlocksWritten() const {
  std::lock_guard lock(m_mutex);
  return m_panel->FlashBlocksWritten();
}

TBytes TPanelSim::Kernel() const {
  std::lock_guard lock(m_mutex);
  return m_panel->Kernel();
}

TBytes TPanelSim::LoaderFrame() const {
  std::lock_guard lock(m_mutex);
  return m_panel->LoaderFrame();
}

std::uint64_t TPanelSim::ExchangeCount(EExchange kind) const {
  std::lock_guard lock(m_mutex);
  return m_panel->ExchangeCount(kind);
}

TClock::time_point TPanelSim::AdapterTickAfter(TClock::time_point time) const {
  std::lock_guard lock(m_mutex);
  return m_line->TickAfter(time);
}

std::vector<TLogEntry> TPanelSim::Log() const {
  std::lock_guard lock(m_mutex);
  return m_log.Entries();
}

void TPanelSim::ClearLog() {
  std::lock_guard lock(m_mutex);
  m_log.Clear();
}

bool TPanelSim::WaitForState(EState state, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // Looks at the present state after each notification, so a state entered and left within one
  // round can go unseen. Returns false when the time runs out first.
  return m_changed.wait_for(lock, timeout, [&] { return m_panel->State() == state; });
}

bool TPanelSim::WaitForExchange(EExchange kind, std::uint64_t count,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // Compares the running total, so exchanges already taken count too: to wait for the next one,
  // pass the current ExchangeCount plus 1.
  return m_changed.wait_for(lock, timeout, [&] { return m_panel->ExchangeCount(kind) >= count; });
}

void TPanelSim::SetObserver(std::function<void(const TLogEntry&)> observer) {
  std::lock_guard lock(m_mutex);
  // Run calls its own copy outside the lock, so the previous observer may still receive a batch
  // just after this returns.
  m_log.SetObserver(std::move(observer));
}

// ---------------------------------------------------------------------------------------------
// The panel's thread

void TPanelSim::WakeThread() {
  // Callers must have released the mutex before coming here.
  std::lock_guard lock(m_mutex);
  m_line->Wake();
}

void TPanelSim::OnLineSpeed(int baud, TClock::time_point now) {
  // The lock is already held here, so the public methods, which lock again, are out of bounds. The
  // panel takes the new speed before the technician reacts to it.
  m_panel->OnLineSpeed(baud, now);
  if (m_panel->State() == EState::Unplugged) return;  // a fault pulled the cable as the line changed
  m_technician->OnLineSpeed(baud, now);
}

void TPanelSim::Run() {
  // A name that a process hosting the panel can tell this thread by (in /proc/self/task).
  pthread_setname_np(pthread_self(), ThreadName);
  {
    std::string priority = RaiseThisThread();
    std::lock_guard lock(m_mutex);
    m_threadPriority = std::move(priority);
  }
  std::vector<TLogEntry> batch;
  std::function<void(const TLogEntry&)> observer;
  std::optional<TStall> stall;
  for (;;) {
    TClock::time_point deadline{};
    bool stop = false;
    {
      std::lock_guard lock(m_mutex);
      const auto now = TClock::now();
      // Measured after the previous wait, outside the lock, and stored here under it because
      // Stalls() reads the list from other threads.
      if (stall) {
        m_stalls.push_back(*stall);
        if (m_stalls.size() > MaxStalls) m_stalls.pop_front();
        stall.reset();
      }
      if (m_pullRequested) {
        m_pullRequested = false;
        m_panel->PullCable(now);
      }
      // The order carries a request through in one round: Read hands the bytes to the panel's
      // queue, Advance turns them into answers given to the line, and Flush follows for the line's
      // output.
      m_line->Read(now);
      m_panel->Advance(now);
      m_line->Flush(now);
      m_log.TakeObserved(batch, observer);
      // Read after the round's work, so the entries of the last round still reach the observer
      // before the thread ends.
      stop = m_stopping;
      // The earlier of the two deadlines, but not before now: work already overdue by 1 ms gives
      // now, so that millisecond is not counted as a stall below.
      deadline = std::max(std::min(m_line->NextDeadline(now), m_panel->NextDeadline()), now);
      // Waiters look at the state and the counts again; this round may have changed them.
      m_changed.notify_all();
    }
    if (observer)
      for (const auto& entry : batch) observer(entry);
    batch.clear();
    if (stop) return;
    m_line->Wait(deadline);
    // Woken by the tool's bytes or by the deadline: either way it meant to be running by then.
    const auto woke = TClock::now();
    // With a deadline at 10 ms, waking at 17 ms records 7 ms; waking early gives a negative
    // difference and records nothing. Time the observer takes beyond the deadline counts as well.
    if (woke - deadline >= StallThreshold) stall = TStall{woke, woke - deadline};
  }
}

}  // namespace panelsim
