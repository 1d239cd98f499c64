// The Windows side of the connection check: SetupAPI's COM ports and USB
// devices (problem codes, driver name and version) behind the link's seams,
// and the COM port's open failures.
#pragma once

#include <string>
#include <vector>

#include "check/SystemProbe.h"
#include "link/BridgeDiscovery.h"
#include "link/DezaLink.h"
#include "link/win32/UsbBridgeList.h"

namespace deza {

// The device manager's problem codes the check names (cfg.h).
inline constexpr unsigned long kProblemNotConfigured = 1;   // CM_PROB_NOT_CONFIGURED
inline constexpr unsigned long kProblemFailedStart = 10;    // CM_PROB_FAILED_START
inline constexpr unsigned long kProblemDisabled = 22;       // CM_PROB_DISABLED
inline constexpr unsigned long kProblemFailedInstall = 28;  // CM_PROB_FAILED_INSTALL
inline constexpr unsigned long kProblemUnsigned = 52;       // CM_PROB_UNSIGNED_DRIVER

class CWin32Probe : public ISystemProbe {
 public:
  // The system's USB bus and COM ports unless a test scripts them.
  explicit CWin32Probe(IUsbBus& bus = SystemUsbBus(), PortLister lister = {});

  std::vector<SBridgePort> BridgePorts() override;
  std::vector<SFinding> BridgesWithoutPort() override;
  std::vector<SFinding> PathFindings(const std::string& devicePath, const std::string& bridge) override;
  std::vector<SFinding> OpenFailureFindings(const SOpenFailure& failure, const std::string& bridge) override;
  std::vector<SFinding> OpenedPortFindings(const SBridgePort& port, const std::string& bridge) override;
  std::unique_ptr<ISerialBackend> MakeSerialBackend() override { return MakePlatformSerialBackend(); }

 private:
  std::vector<SSerInfo> Ports();

  IUsbBus& m_bus;
  PortLister m_lister;
};

}  // namespace deza
