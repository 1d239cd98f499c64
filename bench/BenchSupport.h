// Shared pieces of the benchmarks: clocks, CPU and resource probes, the
// summary of repeated runs, a window stand-in that timestamps what the core
// shows, and a scratch folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/DezaLink.h"
#include "update/FirmwareUpdater.h"

namespace deza::bench {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Bytes per second each way at 19200 baud 8N1.
inline constexpr double kLineBytesPerSecond = 1920.0;

double SecondsBetween(Clock::time_point from, Clock::time_point to);

// CPU time (user + system) in seconds.
double ProcessCpuSeconds();
double CallingThreadCpuSeconds();
// Another thread of this process, by its kernel thread id.
double ThreadCpuSeconds(pid_t tid);
std::vector<pid_t> ThreadIds();
// The one thread that is in `after` and not in `before`; 0 if not exactly one.
pid_t NewThread(const std::vector<pid_t>& before, const std::vector<pid_t>& after);

int OpenFdCount();
long ResidentKiB();
// Bytes the allocator has handed out and not got back.
std::size_t HeapInUse();

// Median and spread of repeated measurements.
struct Summary {
  double median = 0, min = 0, max = 0;
  std::size_t runs = 0;
};
Summary Summarise(std::vector<double> values);
// "median 12.3 (min 12.0, max 13.1, 5 runs)" with the given precision and unit.
std::string Describe(const Summary& s, int precision, const std::string& unit);

// A folder under /tmp removed with everything in it when it goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

void WriteFile(const std::filesystem::path& path, const std::string& content);

// The folder of this executable, where ProductData.db is built.
std::filesystem::path ProgramDir();

// Stands in for the window: answers every box with OK, and notes when the
// status text and the device view change. Callbacks come from the update
// worker and the monitor thread.
class BenchUi : public IUpdateUi, public IDeviceView {
 public:
  std::optional<std::u16string> SelectedFirmware(FirmwareList) override;
  void SetStatusText(const std::u16string& text) override;
  MessageAnswer MessageBox(const std::u16string& text, const std::u16string& caption, MessageIcon,
                           MessageButtons) override;
  void OnProgress(const SUpdateProgress& progress) override;
  void RefreshDeviceView() override;

  void Select(std::u16string item);
  // Called on the worker thread when the given text is shown (the completion).
  void OnStatus(std::u16string text, std::function<void()> action);
  // Called on the monitor thread at each refresh.
  void OnRefresh(std::function<void()> action);

  std::vector<std::u16string> Boxes();
  int Refreshes();
  std::uint32_t Progressed();

 private:
  std::mutex m_mutex;
  std::optional<std::u16string> m_selection;
  std::u16string m_watchedText;
  std::function<void()> m_statusAction;
  std::function<void()> m_refreshAction;
  std::vector<std::u16string> m_boxes;
  int m_refreshes = 0;
  std::uint32_t m_progressCalls = 0;
};

// Runs `step` until it returns true or the time is up.
bool WaitUntil(const std::function<bool()>& step, int timeoutMs);

}  // namespace deza::bench
