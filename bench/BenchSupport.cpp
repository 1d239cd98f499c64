/*
 * Measuring helpers for the benchmarks, read mostly from the Linux /proc file system, getrusage
 * and the POSIX clocks, plus a median summary, a temporary folder and file writing. BenchUi
 * records under one mutex what the updater and the link report. It copies a registered callback
 * out under the lock and runs it after releasing the lock, so the callback runs on the reporting
 * thread and may call back into BenchUi without blocking on the non-recursive mutex. WaitUntil is
 * the polling loop the benchmarks use to wait for those reports.
 */
#include "bench/BenchSupport.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "link/AppPaths.h"
#include "link/Text.h"

namespace deza::bench {

// Negative when `to` is earlier than `from`.
double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

namespace {

double Seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

double ClockSeconds(clockid_t id) {
  timespec ts{};
  // -1 signals a clock that cannot be read, e.g. a thread id that no longer exists.
  if (::clock_gettime(id, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

std::vector<std::string> DirEntries(const char* dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir);
  if (d == nullptr) return names;
  // Names beginning with '.' are skipped, which drops the "." and ".." entries; an unreadable
  // directory gives an empty list.
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

}  // namespace

double ProcessCpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  // RUSAGE_SELF covers all threads of the process.
  return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

double CallingThreadCpuSeconds() { return ClockSeconds(CLOCK_THREAD_CPUTIME_ID); }

// The kernel's per-thread CPU clock id, as pthread_getcpuclockid builds it:
// the inverted thread id, the "per thread" bit and the scheduler clock.
double ThreadCpuSeconds(pid_t tid) {
  // For tid 5: ~5 shifted left by 3 ends in binary ...11010000, and OR-ing 4 and 2 sets the low
  // bits to ...11010110.
  const auto id = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 4u | 2u);
  return ClockSeconds(id);
}

std::vector<pid_t> ThreadIds() {
  std::vector<pid_t> tids;
  for (const auto& name : DirEntries("/proc/self/task")) tids.push_back(static_cast<pid_t>(std::stol(name)));
  // Sorted because NewThread's set_difference needs both inputs in ascending order.
  std::sort(tids.begin(), tids.end());
  return tids;
}

pid_t NewThread(const std::vector<pid_t>& before, const std::vector<pid_t>& after) {
  std::vector<pid_t> fresh;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(fresh));
  // Zero also when two threads appeared at once, so the caller cannot pick the wrong one.
  return fresh.size() == 1 ? fresh[0] : 0;
}

int OpenFdCount() {
  // The descriptor of the directory being read is among the entries.
  return static_cast<int>(DirEntries("/proc/self/fd").size()) - 1;
}

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  // statm gives pages, so the resident count is scaled by the page size in KiB; if the file cannot
  // be read, both fields stay 0 and the result is 0.
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// uordblks is glibc's count of allocated bytes still in use.
std::size_t HeapInUse() { return ::mallinfo2().uordblks; }

Summary Summarise(std::vector<double> values) {
  Summary s;
  s.runs = values.size();
  // With no values, the summary keeps zero median, min and max and runs = 0.
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // Sorted {1, 2, 3, 4}: n is even, so the median is (2 + 3) / 2 = 2.5; with an odd count it is
  // the middle element.
  s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.min = values.front();
  s.max = values.back();
  return s;
}

std::string Describe(const Summary& s, int precision, const std::string& unit) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(precision) << "median " << s.median << unit << " (min " << s.min
      << ", max " << s.max << ", " << s.runs << " runs)";
  return out.str();
}

ScratchDir::ScratchDir() {
  std::string tmpl = "/tmp/deza-bench-XXXXXX";
  // mkdtemp replaces the XXXXXX in the buffer in place, so tmpl holds the created path afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(m_path, ec);
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  // Binary mode writes the content byte for byte, with no newline translation.
  std::ofstream out(path, std::ios::binary);
  out << content;
  // Checked after the write, so both a failed open and a failed write throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path ProgramDir() { return std::filesystem::path(ToUtf8(ExecutableDir())); }

std::optional<std::u16string> BenchUi::SelectedFirmware(FirmwareList) {
  std::lock_guard lock(m_mutex);
  return m_selection;
}

void BenchUi::SetStatusText(const std::u16string& text) {
  std::function<void()> action;
  {
    std::lock_guard lock(m_mutex);
    // Only the exact watched text fires the action; any other status text is ignored.
    if (text == m_watchedText) action = m_statusAction;
  }
  // Run outside the lock, so the action may call Boxes, Refreshes or other locked members.
  if (action) action();
}

MessageAnswer BenchUi::MessageBox(const std::u16string& text, const std::u16string&, MessageIcon,
                                  MessageButtons) {
  std::lock_guard lock(m_mutex);
  m_boxes.push_back(text);
  // Every box is answered OK, whatever buttons were asked for.
  return MessageAnswer::Ok;
}

void BenchUi::OnProgress(const SUpdateProgress&) {
  std::lock_guard lock(m_mutex);
  ++m_progressCalls;
}

void BenchUi::RefreshDeviceView() {
  std::function<void()> action;
  {
    std::lock_guard lock(m_mutex);
    ++m_refreshes;
    // The counter is bumped even when no action is registered.
    action = m_refreshAction;
  }
  if (action) action();
}

void BenchUi::Select(std::u16string item) {
  std::lock_guard lock(m_mutex);
  m_selection = std::move(item);
}

void BenchUi::OnStatus(std::u16string text, std::function<void()> action) {
  std::lock_guard lock(m_mutex);
  m_watchedText = std::move(text);
  m_statusAction = std::move(action);
}

void BenchUi::OnRefresh(std::function<void()> action) {
  std::lock_guard lock(m_mutex);
  m_refreshAction = std::move(action);
}

std::vector<std::u16string> BenchUi::Boxes() {
  std::lock_guard lock(m_mutex);
  return m_boxes;
}

int BenchUi::Refreshes() {
  std::lock_guard lock(m_mutex);
  return m_refreshes;
}

std::uint32_t BenchUi::Progressed() {
  std::lock_guard lock(m_mutex);
  return m_progressCalls;
}

bool WaitUntil(const std::function<bool()>& step, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (step()) return true;
    // Polls every 2 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts; a timeout of zero or less makes this the only check.
  return step();
}

}  // namespace deza::bench
