#pragma once
// Real conditions in which a port will not open, for the diagnostics and trace tests: another
// process holding the device, and a piece of code run as an ordinary user.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

// The user that ordinary-user cases run as.
inline constexpr uid_t NobodyId = 65534;

// Runs body in a child process as the user "nobody" (the test runs as root) with no descriptor of
// this process left open in it, and returns what body returned. "child failed: ..." when the child
// could not become nobody or ended abnormally.
inline std::string RunAsNobody(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // The ports this process (the test) holds are not the child's: close every inherited
    // descriptor but the pipe and the standard ones.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != pipeFds[1]) close(fd);
    }
    std::string result;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(NobodyId) != 0 || setuid(NobodyId) != 0)) {
      result = "child failed: cannot become nobody";
    } else {
      result = body();
    }
    const char* data = result.data();
    std::size_t left = result.size();
    while (left > 0) {
      const ssize_t n = write(pipeFds[1], data, left);
      if (n <= 0) break;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(pipeFds[1]);
  std::string result;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed: exit status " + std::to_string(status);
  return result;
}

// Another program holding a device: a child process named `program` that opens it and, as asked,
// takes the usual lock (flock) and the kernel's exclusive-use guard (TIOCEXCL), then waits to be
// killed. The guard outlives the child while another descriptor of the tty stays open, so it is
// lifted again when the holder goes.
class THeldDevice {
 public:
  THeldDevice(const std::string& device, const char* program, bool lock, bool exclusive)
      : m_device(device), m_exclusive(exclusive) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
    m_pid = fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
      // Only what it opens itself: none of the test's descriptors (its end of the line among them).
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != ready[1]) close(fd);
      }
      prctl(PR_SET_NAME, program, 0, 0, 0);
      const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      char answer = 'y';
      if (fd < 0 || (lock && flock(fd, LOCK_EX | LOCK_NB) != 0) || (exclusive && ioctl(fd, TIOCEXCL) != 0)) {
        answer = 'n';
      }
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    pollfd entry{ready[0], POLLIN, 0};
    char answer = 'n';
    const bool answered = poll(&entry, 1, 10000) == 1 && read(ready[0], &answer, 1) == 1;
    close(ready[0]);
    if (!answered || answer != 'y') {
      Release();
      throw std::runtime_error("the holder could not take " + device);
    }
  }
  ~THeldDevice() { Release(); }
  THeldDevice(const THeldDevice&) = delete;
  THeldDevice& operator=(const THeldDevice&) = delete;

  pid_t Pid() const { return m_pid; }

 private:
  void Release() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    if (m_exclusive) {
      const int fd = open(m_device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);  // root passes the guard
      if (fd >= 0) {
        ioctl(fd, TIOCNXCL);
        close(fd);
      }
    }
  }

  std::string m_device;
  bool m_exclusive = false;
  pid_t m_pid = -1;
};

// A program at the other end of a pseudo-terminal, as the simulated panel's program is: a child
// process named `program` that holds both the master and the slave of a pty of its own.
class TOtherEndOfLine {
 public:
  explicit TOtherEndOfLine(const char* program) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
    m_pid = fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != ready[1]) close(fd);
      }
      prctl(PR_SET_NAME, program, 0, 0, 0);
      int master = -1;
      int slave = -1;
      char name[128] = {};
      if (openpty(&master, &slave, name, nullptr, nullptr) != 0) name[0] = '\0';
      if (write(ready[1], name, sizeof name) != static_cast<ssize_t>(sizeof name)) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    pollfd entry{ready[0], POLLIN, 0};
    char name[128] = {};
    const bool answered = poll(&entry, 1, 10000) == 1 && read(ready[0], name, sizeof name) == sizeof name;
    close(ready[0]);
    m_slavePath = name;
    if (!answered || m_slavePath.empty()) {
      Stop();
      throw std::runtime_error("the other end could not open a pty");
    }
  }
  ~TOtherEndOfLine() { Stop(); }
  TOtherEndOfLine(const TOtherEndOfLine&) = delete;
  TOtherEndOfLine& operator=(const TOtherEndOfLine&) = delete;

  pid_t Pid() const { return m_pid; }
  const std::string& SlavePath() const { return m_slavePath; }

 private:
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
  }

  pid_t m_pid = -1;
  std::string m_slavePath;
};
