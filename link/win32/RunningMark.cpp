#include "link/RunningMark.h"

#include <windows.h>

namespace deza {

RunningMark::RunningMark(RunningProgram program) {
  const char16_t* name = program == RunningProgram::Window ? kRunningWindowMutex : kRunningCommandLineMutex;
  // Not owned: the name alone is the mark. A second copy of the program
  // opens the same mutex, and the name stays while either runs.
  m_handle = ::CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(name));
}

RunningMark::~RunningMark() {
  if (m_handle != nullptr) ::CloseHandle(static_cast<HANDLE>(m_handle));
}

}  // namespace deza
