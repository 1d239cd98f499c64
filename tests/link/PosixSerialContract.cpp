// The serial port contract on POSIX: the device simulator on a pseudo-
// terminal of this process, and a process named `sleep` holding the port
// opened plainly, as a terminal program holds it: no lock, no TIOCEXCL.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "sim/DeviceSimulator.h"
#include "tests/link/SerialBackendContract.h"
#include "tests/support/PortHolder.h"

namespace deza::test {
namespace {

class PtyRig final : public SerialContractRig {
 public:
  PtyRig() : m_sim(Config()) {}
  std::string DevicePath() override { return m_sim.SlavePath(); }
  std::string MissingPath() override { return "/dev/deza-no-such-port"; }
  std::any HoldElsewhere(std::vector<SPortUser>& expected) override {
    auto holder = std::make_shared<PortHolder>(m_sim.SlavePath(), "sleep", PortHolder::How::Plainly);
    if (!holder->Holding()) throw std::runtime_error("the other program never opened the port");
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
