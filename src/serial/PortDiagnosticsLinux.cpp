// The port diagnostics on Linux. COM n is the device that PortNames.h names; its stable name is
// found under /dev/serial/by-id, the adapter in sysfs, and whether this user can open it now by
// opening it the way the tool does (open, tcgetattr, flock) and letting go at once. When another
// program holds it, the holders are found the way fuser finds them: every /proc/PID/fd entry that
// is the device (where this user may look), and every lock on it in /proc/locks (which names the
// locking process even when it belongs to another user).

#include "serial/PortDiagnostics.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>

#include "serial/PortDiagnosticsText.h"
#include "serial/PortNames.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t HighestPortNumber = 64;

bool IsDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first line of a small file (a sysfs attribute, /proc/PID/comm), without its line end.
std::string ReadLine(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Linux pseudo-terminal slaves (/dev/pts/N) have the majors 136 to 143.
bool IsPseudoTerminal(const struct stat& status) {
  return S_ISCHR(status.st_mode) && major(status.st_rdev) >= 136 && major(status.st_rdev) <= 143;
}

std::string KindOf(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return "a regular file";
  if (S_ISDIR(status.st_mode)) return "a directory";
  if (S_ISBLK(status.st_mode)) return "a block device";
  if (S_ISFIFO(status.st_mode)) return "a named pipe";
  if (S_ISSOCK(status.st_mode)) return "a socket";
  return "a device that is no terminal";
}

// Opens the device as the tool does and lets go at once: 0, or the errno of the step that failed.
int ProbeOpen(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    error = errno;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
  }
  ::close(fd);  // releases the lock too
  return error;
}

// The sysfs directory of the character device with the given number (/sys/dev/char/M:N).
fs::path SysCharDir(const struct stat& status, const TPortRoots& roots) {
  return fs::path(roots.Sys) / "dev" / "char" /
         (std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev)));
}

// The device's sysfs directory in the tty class: by its device number, else by its name.
fs::path SysTtyDir(const std::string& device, const struct stat& status, const TPortRoots& roots) {
  std::error_code error;
  const fs::path byNumber = SysCharDir(status, roots);
  if (fs::exists(byNumber, error)) return byNumber;
  const fs::path resolved = fs::weakly_canonical(device, error);
  const fs::path byName =
      fs::path(roots.Sys) / "class" / "tty" / (error ? fs::path(device) : resolved).filename();
  if (fs::exists(byName, error)) return byName;
  return {};
}

// The adapter above the port whose sysfs directory is ttyDir. True when a driver or a USB device
// was found.
bool FindAdapterAbove(const fs::path& ttyDir, TPortAdapter& adapter) {
  std::error_code error;
  if (ttyDir.empty() || !fs::exists(ttyDir / "device", error)) return false;
  // The driver is the first one above the port that is not the serial core's own "port" and
  // "ctrl" devices (bus serial-base, Linux 6.5 on); the interface is the first directory above the
  // port with bInterfaceNumber, the USB device the first with the USB ids.
  const fs::path device = fs::canonical(ttyDir / "device", error);
  fs::path walk = device;
  std::string interfaceDir;
  for (int level = 0; !error && level < 8 && walk.has_relative_path(); ++level, walk = walk.parent_path()) {
    std::error_code linkError;
    const fs::path driver = fs::read_symlink(walk / "driver", linkError);
    if (adapter.Driver.empty() && !linkError &&
        driver.parent_path().parent_path().filename() != "serial-base") {
      adapter.Driver = driver.filename().string();
    }
    if (adapter.Interface.empty() && fs::exists(walk / "bInterfaceNumber", linkError)) {
      adapter.Interface = ReadLine(walk / "bInterfaceNumber");
      interfaceDir = walk.filename().string();
    }
    if (fs::exists(walk / "idVendor", linkError) && fs::exists(walk / "idProduct", linkError)) {
      adapter.VendorId = ReadLine(walk / "idVendor");
      adapter.ProductId = ReadLine(walk / "idProduct");
      adapter.Manufacturer = ReadLine(walk / "manufacturer");
      adapter.Product = ReadLine(walk / "product");
      adapter.Serial = ReadLine(walk / "serial");
      // The kernel names a USB device by its place ("1-1.2": bus 1, port 1 of the root hub, port 2
      // of the hub there) and each interface after it ("1-1.2:1.0").
      adapter.BusPlace = interfaceDir.empty() ? walk.filename().string() : interfaceDir;
      break;
    }
  }
  return !adapter.Driver.empty() || !adapter.VendorId.empty();
}

bool FindAdapter(const std::string& device, const struct stat& status, const TPortRoots& roots,
                 TPortAdapter& adapter) {
  if (FindAdapterAbove(SysTtyDir(device, status, roots), adapter)) return true;
  adapter.PseudoTerminal = IsPseudoTerminal(status);
  return adapter.PseudoTerminal;
}

// The identity of the device that status describes; shown is the node's path for the text. The
// adapter is looked up by the device number alone, so that the identity is that of the device
// stat or fstat found, whatever a path names by now.
TDeviceIdentity IdentityOf(const struct stat& status, const std::string& shown, const TPortRoots& roots) {
  const std::string number =
      std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
  if (!S_ISCHR(status.st_mode)) {
    const std::string file = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    return {"file " + file, "file " + file + " " + shown};
  }
  TPortAdapter adapter;
  FindAdapterAbove(SysCharDir(status, roots), adapter);
  std::string identity;
  if (!adapter.VendorId.empty() && !adapter.Serial.empty()) {
    // The same adapter in any USB socket.
    identity = "USB " + adapter.VendorId + ":" + adapter.ProductId + " serial " + adapter.Serial +
               " interface " + (adapter.Interface.empty() ? std::string("?") : adapter.Interface);
  } else if (!adapter.VendorId.empty() && !adapter.BusPlace.empty()) {
    // Without a serial number, every adapter of the model looks alike (its by-id name too): only its
    // place on the bus tells it from another.
    identity = "USB " + adapter.VendorId + ":" + adapter.ProductId + " at " + adapter.BusPlace +
               ", no serial number";
  } else {
    // A pseudo-terminal, an onboard port: the device number is the device.
    identity = "device " + number + " " + shown;
  }
  return {"char " + number, identity};
}

std::string FindById(const struct stat& status, const TPortRoots& roots) {
  std::error_code error;
  const fs::path dir = fs::path(roots.Dev) / "serial" / "by-id";
  for (fs::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error)) {
    struct stat target {};
    if (stat(entry->path().c_str(), &target) == 0 && SameFile(target, status)) return entry->path().string();
  }
  return {};
}

// The device's group, and whether this user belongs to it in the group database but not yet in
// this session (added to dialout without logging in again).
void FindGroup(const struct stat& status, TPortReport& report) {
  if (const group* entry = getgrgid(status.st_gid)) report.Group = entry->gr_name;
  std::vector<gid_t> session(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
  const int count = getgroups(static_cast<int>(session.size()), session.data());
  const bool inSession = getegid() == status.st_gid ||
                         (count > 0 && std::find(session.begin(), session.begin() + count, status.st_gid) !=
                                           session.begin() + count);
  const passwd* user = getpwuid(geteuid());
  if (user == nullptr || inSession) return;
  std::vector<gid_t> known(256);
  int knownCount = static_cast<int>(known.size());
  if (getgrouplist(user->pw_name, user->pw_gid, known.data(), &knownCount) < 0) return;
  report.GroupNeedsLogin =
      std::find(known.begin(), known.begin() + knownCount, status.st_gid) != known.begin() + knownCount;
}

const char* FixFor(const std::string& program) {
  static const std::map<std::string, const char*> Daemons = {
      {"ModemManager", "stop it (sudo systemctl stop ModemManager) or have it leave serial adapters alone"},
      {"brltty",
       "stop it (sudo systemctl stop brltty), or remove the brltty package if no braille display is used"},
      {"gpsd", "stop it (sudo systemctl stop gpsd gpsd.socket)"},
  };
  const auto daemon = Daemons.find(program);
  return daemon != Daemons.end() ? daemon->second : "close it and try again";
}

std::string HoldersText(const std::vector<TPortHolder>& holders) {
  std::string text;
  for (std::size_t i = 0; i < holders.size() && i < 3; ++i) {
    if (i > 0) text += ", ";
    text += (holders[i].Program.empty() ? std::string("a program") : holders[i].Program) + " (pid " +
            std::to_string(holders[i].Pid) + ")";
  }
  if (holders.size() > 3) text += " and " + std::to_string(holders.size() - 3) + " more";
  return text;
}

// The processes other than this one that have the device open, lockers first.
std::vector<TPortHolder> FindPortHolders(const std::string& device, const std::string& procRoot,
                                         bool* heldHere) {
  if (heldHere != nullptr) *heldHere = false;
  struct stat wanted {};
  if (stat(device.c_str(), &wanted) != 0) return {};
  const pid_t self = getpid();
  std::map<pid_t, TPortHolder> found;
  const auto note = [&](pid_t pid, bool locks) {
    if (pid == self) {
      if (heldHere != nullptr) *heldHere = true;
      return;
    }
    TPortHolder& holder = found[pid];
    holder.Pid = pid;
    holder.Locks = holder.Locks || locks;
  };

  // Open descriptors, as fuser finds them: every /proc/PID/fd/N that is the device. For a
  // pseudo-terminal, a process that also holds its master (a ptmx descriptor whose fdinfo names the
  // pty's index) is the program playing the other end of the line.
  const bool pseudoTerminal = IsPseudoTerminal(wanted);
  const unsigned ptyIndex = (major(wanted.st_rdev) - 136U) * 256U + minor(wanted.st_rdev);
  std::vector<pid_t> otherEnds;
  std::error_code error;
  for (fs::directory_iterator process(procRoot, error), end; !error && process != end;
       process.increment(error)) {
    const std::string name = process->path().filename().string();
    if (!IsDigits(name)) continue;
    bool holds = false;
    bool holdsMaster = false;
    std::error_code fdError;  // another user's descriptors cannot be listed: skipped
    for (fs::directory_iterator fd(process->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
         fd.increment(fdError)) {
      struct stat target {};
      if (stat(fd->path().c_str(), &target) != 0) continue;
      if (SameFile(target, wanted)) {
        holds = true;
      } else if (pseudoTerminal && S_ISCHR(target.st_mode) && target.st_rdev == makedev(5, 2)) {
        std::ifstream info(process->path() / "fdinfo" / fd->path().filename());
        for (std::string line; std::getline(info, line);) {
          if (line.rfind("tty-index:", 0) == 0 &&
              std::atol(line.c_str() + 10) == static_cast<long>(ptyIndex)) {
            holdsMaster = true;
          }
        }
      }
    }
    const auto pid = static_cast<pid_t>(std::atoi(name.c_str()));
    if (holds) note(pid, false);
    if (holds && holdsMaster) otherEnds.push_back(pid);
  }

  // Locks, which /proc/locks shows for every user: "1: FLOCK ADVISORY WRITE 812 00:05:123 0 EOF",
  // the file as major:minor (hex) of its file system and inode.
  std::ifstream locks(fs::path(procRoot) / "locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pidText, file;
    fields >> number >> kind;
    if (kind == "->") continue;  // a waiter, not a holder
    fields >> mode >> access >> pidText >> file;
    unsigned long fileMajor = 0, fileMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(file.c_str(), "%lx:%lx:%llu", &fileMajor, &fileMinor, &inode) != 3) continue;
    if (fileMajor == major(wanted.st_dev) && fileMinor == minor(wanted.st_dev) && inode == wanted.st_ino &&
        IsDigits(pidText)) {
      note(static_cast<pid_t>(std::atoi(pidText.c_str())), true);
    }
  }

  std::vector<TPortHolder> holders;
  for (auto& [pid, holder] : found) {
    holder.Program = ReadLine(fs::path(procRoot) / std::to_string(pid) / "comm");
    holder.OtherEnd = std::find(otherEnds.begin(), otherEnds.end(), pid) != otherEnds.end();
    holders.push_back(holder);
  }
  std::stable_sort(holders.begin(), holders.end(),
                   [](const TPortHolder& a, const TPortHolder& b) { return a.Locks && !b.Locks; });
  return holders;
}

}  // namespace

TPortRoots SystemPortRoots() {
  TPortRoots roots;
  if (const char* portDir = std::getenv("UZE_PORT_DIR")) roots.PortDir = portDir;
  return roots;
}

EPortState StateOfOpenError(int error) {
  switch (error) {
    case 0:
      return EPortState::Ready;
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
    case ELOOP:
      return EPortState::NoDevice;
    case EACCES:
    case EPERM:
    case EROFS:
      return EPortState::Permission;
    case EBUSY:
    case EWOULDBLOCK:
      return EPortState::Busy;
    case ENOTTY:
    case EISDIR:
      return EPortState::NotSerial;
    default:
      return EPortState::OpenFailed;
  }
}

std::string ComDevicePathFor(int32_t portNumber, const TPortRoots& roots) {
  if (portNumber < 1) return {};
  if (!roots.PortDir.empty()) {
    const fs::path path = fs::path(roots.PortDir) / ("com" + std::to_string(portNumber));
    std::error_code error;
    return fs::exists(path, error) ? path.string() : std::string();
  }
  return ComDevicePathIn(ListSerialDevicesIn(roots.Dev, (fs::path(roots.Sys) / "class" / "tty").string()),
                         portNumber);
}

std::vector<int32_t> NamedPortNumbers(const TPortRoots& roots) {
  std::vector<int32_t> numbers;
  if (!roots.PortDir.empty()) {
    for (int32_t n = 1; n <= HighestPortNumber; ++n) {
      if (!ComDevicePathFor(n, roots).empty()) numbers.push_back(n);
    }
    return numbers;
  }
  const TSerialDeviceListing listing =
      ListSerialDevicesIn(roots.Dev, (fs::path(roots.Sys) / "class" / "tty").string());
  const std::size_t count = listing.UsbPorts.size() + listing.AcmPorts.size() + listing.OnboardPorts.size();
  for (int32_t n = 1; n <= HighestPortNumber && static_cast<std::size_t>(n) <= count; ++n)
    numbers.push_back(n);
  return numbers;
}

TPortReport DiagnoseDevice(const std::string& device, const TPortRoots& roots) {
  TPortReport report;
  report.Device = device;
  if (device.empty()) return report;
  std::error_code error;
  if (fs::is_symlink(device, error)) {
    const fs::path resolved = fs::canonical(device, error);
    report.LinkTarget = error ? fs::read_symlink(device, error).string() : resolved.string();
  }
  struct stat status {};
  if (stat(device.c_str(), &status) != 0) {
    report.Error = errno;
    report.State = StateOfOpenError(report.Error);
    return report;
  }
  if (!S_ISCHR(status.st_mode)) {
    report.State = EPortState::NotSerial;
    report.Kind = KindOf(status);
    report.Error = S_ISDIR(status.st_mode) ? EISDIR : ENOTTY;
    return report;
  }
  report.HasAdapter = FindAdapter(device, status, roots, report.Adapter);
  report.StableName = FindById(status, roots);
  report.Error = ProbeOpen(device);
  report.State = StateOfOpenError(report.Error);
  if (report.State == EPortState::NotSerial) report.Kind = KindOf(status);
  if (report.State == EPortState::Permission) FindGroup(status, report);
  if (report.State == EPortState::Busy || report.State == EPortState::Ready) {
    report.Holders = FindPortHolders(device, roots.Proc, &report.HeldHere);
  }
  return report;
}

TDeviceIdentity IdentifyDevice(const std::string& device, const TPortRoots& roots) {
  struct stat status {};
  if (device.empty() || stat(device.c_str(), &status) != 0) return {};
  std::error_code error;
  const fs::path real = fs::canonical(device, error);
  return IdentityOf(status, error ? device : real.string(), roots);
}

TDeviceIdentity IdentifyOpenDevice(int fd, const std::string& device, const TPortRoots& roots) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return {};
  // The node the descriptor was opened through, as the kernel names it, whatever the path names now.
  std::error_code error;
  const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  return IdentityOf(status, error ? device : real.string(), roots);
}

TPortReport DiagnosePort(int32_t portNumber, const TPortRoots& roots) {
  std::string device = ComDevicePathFor(portNumber, roots);
  if (device.empty() && !roots.PortDir.empty() && portNumber >= 1) {
    // A dangling link in the port directory is worth telling about: the adapter it named is gone.
    const fs::path path = fs::path(roots.PortDir) / ("com" + std::to_string(portNumber));
    std::error_code error;
    if (fs::is_symlink(path, error)) device = path.string();
  }
  TPortReport report = DiagnoseDevice(device, roots);
  report.PortNumber = portNumber;
  return report;
}

std::string PortStateText(const TPortReport& report) {
  switch (report.State) {
    case EPortState::Ready: {
      // The program at the other end of a pseudo-terminal keeps it open by design.
      std::vector<TPortHolder> others;
      std::copy_if(report.Holders.begin(), report.Holders.end(), std::back_inserter(others),
                   [](const TPortHolder& holder) { return !holder.OtherEnd; });
      std::string text = "ready: this user can open it";
      if (!others.empty())
        text += "; also open in " + HoldersText(others) + ", which may take the panel's answers";
      return text;
    }
    case EPortState::NoDevice:
      if (report.Device.empty()) return "no such device";
      if (!report.LinkTarget.empty()) {
        return "no such device: " + report.Device + " leads to " + report.LinkTarget +
               ", which does not exist (adapter unplugged?)";
      }
      return "no such device: " + report.Device + " does not exist";
    case EPortState::Permission: {
      std::string text = "cannot open: permission denied; ";
      if (report.GroupNeedsLogin) {
        text +=
            "you are in the " + report.Group + " group, but this session started before that: log in again";
      } else if (!report.Group.empty() && report.Group != "root") {
        text += "add yourself to the " + report.Group + " group (sudo adduser $USER " + report.Group +
                ") and log in again";
      } else {
        text += "ask the administrator for read and write access to " + report.Device;
      }
      return text;
    }
    case EPortState::Busy: {
      std::vector<TPortHolder> holders = report.Holders;
      if (!holders.empty()) {
        // Those who lock it are the ones keeping the tool out; the others merely have it open.
        if (holders.front().Locks) {
          holders.erase(
              std::remove_if(holders.begin(), holders.end(), [](const TPortHolder& h) { return !h.Locks; }),
              holders.end());
        }
        const std::string fix =
            holders.size() == 1 ? FixFor(holders.front().Program) : "close them and try again";
        return "in use: held by " + HoldersText(holders) + "; " + fix;
      }
      if (report.HeldHere) return "in use by this program (an upgrade is running)";
      return "in use by another program that this user cannot see (sudo fuser -v " + report.Device +
             " names it); close it and try again";
    }
    case EPortState::NotSerial:
      return "not a serial device: " + report.Device + " is " +
             (report.Kind.empty() ? "no terminal" : report.Kind);
    case EPortState::OpenFailed:
      return std::string("cannot open: ") + std::strerror(report.Error);
  }
  return {};
}

std::string ListingHeaderText(const TPortRoots& roots) {
  if (roots.PortDir.empty()) return {};
  return "COM n is " + (fs::path(roots.PortDir) / "comN").string() + " (UZE_PORT_DIR).\n";
}

std::string NoPortListedText(const TPortRoots& roots) {
  if (!roots.PortDir.empty()) return "No COM number names a serial port now: there is no comN there.\n";
  return "No COM number names a serial port now (looked for " + roots.Dev + "/ttyUSB*, " + roots.Dev +
         "/ttyACM* and onboard " + roots.Dev + "/ttyS* ports): is the adapter plugged in?\n";
}

std::string ListedAdapterText(const TPortReport& report) {
  return PortAdapterText(report);
}
