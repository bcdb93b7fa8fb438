#pragma once
// The mark that one of the programs is running, for the Windows setup and its uninstaller: while it
// exists they refuse to go on (the file of a running program cannot be replaced, and a run would be
// cut off halfway). On Windows a named mutex, made twice: in the session's own namespace and in the
// global one, which the setup sees from any session (another user's programs, a remote desktop).
// Nothing on other systems. A program holds it from its start to its end; several programs hold
// the same mutex, which lasts until the last of them ends.

// The mutex's name; the setup (packaging/windows/uze-upgrade.nsi) is given the same.
inline constexpr char RunningMarkName[] = "UzeUnitFirmwareUpgradeRunning";

class TRunningMark {
 public:
  TRunningMark();
  ~TRunningMark();
  TRunningMark(const TRunningMark&) = delete;
  TRunningMark& operator=(const TRunningMark&) = delete;

 private:
  [[maybe_unused]] void* m_session = nullptr;  // HANDLEs on Windows, unused elsewhere
  [[maybe_unused]] void* m_global = nullptr;
};
