// The running mark on Windows: one mutex of the session and one global, not owned (their existence
// is the mark), closed at the end.

#include "app/RunningMark.h"

#include <string>

#include <windows.h>

TRunningMark::TRunningMark() {
  // A global mutex that another user's program made first may be closed to this user: the session's
  // mutex still marks this program for a setup in this session.
  m_session = CreateMutexA(nullptr, FALSE, RunningMarkName);
  m_global = CreateMutexA(nullptr, FALSE, (std::string("Global\\") + RunningMarkName).c_str());
}

TRunningMark::~TRunningMark() {
  if (m_global != nullptr) CloseHandle(m_global);
  if (m_session != nullptr) CloseHandle(m_session);
}
