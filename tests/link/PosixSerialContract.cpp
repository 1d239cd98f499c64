// The serial port contract on POSIX: the device simulator on a pseudo-
// terminal of this process, and `sleep` holding the port as its stdin, as a
// shell redirect or a terminal program holds it: no lock, no TIOCEXCL.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "sim/DeviceSimulator.h"
#include "tests/link/SerialBackendContract.h"

namespace deza::test {
namespace {

class PlainHolder {
 public:
  explicit PlainHolder(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDWR | O_NOCTTY, 0);
    char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    const int rc = ::posix_spawnp(&m_pid, "sleep", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start sleep");
    // Until its stdin is the port, it does not hold it yet.
    const std::string fd0 = "/proc/" + std::to_string(m_pid) + "/fd/0";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char target[256] = {};
    while (std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = ::readlink(fd0.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw std::runtime_error("the other program never opened the port");
  }
  ~PlainHolder() {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  PlainHolder(const PlainHolder&) = delete;
  PlainHolder& operator=(const PlainHolder&) = delete;

  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
};

class PtyRig final : public SerialContractRig {
 public:
  PtyRig() : m_sim(Config()) {}
  std::string DevicePath() override { return m_sim.SlavePath(); }
  std::string MissingPath() override { return "/dev/deza-no-such-port"; }
  std::any HoldElsewhere(std::vector<SPortUser>& expected) override {
    auto holder = std::make_shared<PlainHolder>(m_sim.SlavePath());
    expected = {{holder->Pid(), "sleep"}};
    return holder;
  }

 private:
  static sim::SimConfig Config() {
    sim::SimConfig config;
    config.device = sim::SimDevice::Esc;
    std::copy(kContractSimVersion.begin(), kContractSimVersion.end(), config.version.begin());
    return config;
  }
  sim::DeviceSimulator m_sim;
};

}  // namespace

std::unique_ptr<SerialContractRig> MakeSerialContractRig() { return std::make_unique<PtyRig>(); }

}  // namespace deza::test
