// The user's settings on POSIX: a small text file in the XDG configuration folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/Settings.h"

namespace fs = std::filesystem;

namespace {

constexpr char Header[] = "# The UZE Unit Firmware Upgrade windows' settings, kept per user.\n";

std::string ErrnoText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The name of the setting a line gives, "" for a line that gives none.
std::string NameOf(const std::string& line) {
  const std::size_t equals = line.find('=');
  const std::string name = Trimmed(line.substr(0, equals));
  if (equals == std::string::npos || name.empty() || name[0] == '#') return {};
  return name;
}

std::optional<bool> ValueOf(const std::string& line) {
  const std::string value = Trimmed(line.substr(line.find('=') + 1));
  if (value == "true") return true;
  if (value == "false") return false;
  return std::nullopt;
}

// Writes the whole of text to fd; false with errno set when it could not.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

class TSettingsFile final : public TSettingsStore {
 public:
  explicit TSettingsFile(std::string path) : m_path(std::move(path)) {}

  std::optional<bool> ReadFlag(const std::string& name) const override {
    std::vector<std::string> lines;
    if (m_path.empty() || !ReadLines(m_path, lines)) return std::nullopt;
    std::optional<bool> value;
    for (const std::string& line : lines)
      if (NameOf(line) == name) value = ValueOf(line);
    return value;
  }

  std::string WriteFlag(const std::string& name, bool value) override {
    if (m_path.empty()) return "no settings file (neither XDG_CONFIG_HOME nor HOME is set)";
    // A file that dotfile tools link elsewhere stays their link: its target is replaced.
    fs::path target = m_path;
    struct stat link {};
    if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      std::error_code error;
      target = fs::weakly_canonical(target, error);
      if (error) return "cannot follow " + m_path + ": " + error.message();
    }
    std::vector<std::string> lines;
    if (!ReadLines(target, lines)) {
      if (errno != ENOENT && errno != ENOTDIR) return ErrnoText("cannot read " + target.string(), errno);
      lines.push_back(Header);
    }

    const std::string given = name + "=" + (value ? "true" : "false") + "\n";
    bool placed = false;
    std::string text;
    for (const std::string& line : lines) {
      if (NameOf(line) == name) {
        if (placed) continue;  // only the first of several stays, with the new value
        text += given;
        placed = true;
      } else {
        text += line;
      }
    }
    if (!placed) {
      if (!text.empty() && text.back() != '\n') text += '\n';
      text += given;
    }
    return Replace(target, text);
  }

  std::string Place() const override { return m_path; }

 private:
  // The file's lines, each with its line feed where it has one. False with errno set when the file
  // is missing or cannot be read.
  static bool ReadLines(const fs::path& path, std::vector<std::string>& lines) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    for (std::size_t from = 0; from < text.size();) {
      const std::size_t end = text.find('\n', from);
      const std::size_t next = end == std::string::npos ? text.size() : end + 1;
      lines.push_back(text.substr(from, next - from));
      from = next;
    }
    return true;
  }

  // Replaces the file with text at once: a new file beside it, written and synced, then renamed
  // over it.
  static std::string Replace(const fs::path& target, const std::string& text) {
    std::error_code error;
    const fs::path folder = target.parent_path();
    if (!folder.empty()) fs::create_directories(folder, error);
    if (error) return "cannot create " + folder.string() + ": " + error.message();
    std::string temporary = target.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return ErrnoText("cannot create a file in " + folder.string(), errno);
    // The file keeps the permissions it had.
    struct stat was {};
    if (::stat(target.c_str(), &was) == 0) ::fchmod(fd, was.st_mode & 07777);
    std::string failure;
    if (!WriteAll(fd, text)) {
      failure = ErrnoText("cannot write " + temporary, errno);
    } else if (::fsync(fd) != 0) {
      failure = ErrnoText("cannot sync " + temporary, errno);
    }
    if (::close(fd) != 0 && failure.empty()) failure = ErrnoText("cannot write " + temporary, errno);
    if (failure.empty() && ::rename(temporary.c_str(), target.c_str()) != 0) {
      failure = ErrnoText("cannot replace " + target.string(), errno);
    }
    if (!failure.empty()) ::unlink(temporary.c_str());
    return failure;
  }

  std::string m_path;
};

}  // namespace

std::string SettingsFilePath(const char* xdgConfigHome, const char* home) {
  fs::path base;
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
    base = xdgConfigHome;
  } else if (home != nullptr && home[0] != '\0') {
    base = fs::path(home) / ".config";
  } else {
    return {};
  }
  return (base / SettingsFolderName / SettingsFileName).string();
}

std::unique_ptr<TSettingsStore> OpenSettingsFile(const std::string& path) {
  return std::make_unique<TSettingsFile>(path);
}

std::unique_ptr<TSettingsStore> OpenUserSettings() {
  return OpenSettingsFile(SettingsFilePath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
}
