// Marks a program of this product as running for as long as the mark lives.
//
// On Windows the mark is a named mutex in the session's namespace. The setup
// program and the uninstaller open it by name before they touch the install
// folder and ask for the program to be closed: Windows cannot replace a
// running exe or the open ProductData.db, and an upgrade that half failed
// would leave the old program under the new version's entry. A mutex, not a
// trial write, because wine lets a running exe be overwritten while Windows
// does not, and the check must behave the same on both. The system removes
// the name when the last handle goes, so a crashed program leaves no mark.
//
// Local\ (the session) rather than Global\: the install is per user, so a
// copy another user runs in another session lives in that user's own folder
// and must not hold up this user's installer.
//
// Nothing on Linux: the package manager replaces a running program's files
// safely.
#pragma once

namespace deza {

enum class RunningProgram { Window, CommandLine };

// The names the installer looks for (packaging/windows); changing one here
// without the other lets the installer overwrite a running program.
inline constexpr char16_t kRunningWindowMutex[] = u"Local\\VelbrookVevaroOrsanUsbDeza.Running.Window";
inline constexpr char16_t kRunningCommandLineMutex[] = u"Local\\VelbrookVevaroOrsanUsbDeza.Running.deza";

class RunningMark {
 public:
  explicit RunningMark(RunningProgram program);
  ~RunningMark();
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

  // Whether the mark is set; a program that could not set it runs all the
  // same (the installer then cannot see it, as before).
  bool IsSet() const { return m_handle != nullptr; }

 private:
  void* m_handle = nullptr;  // the platform's handle, null when not set
};

}  // namespace deza
