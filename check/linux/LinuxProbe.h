// The Linux side of the connection check: libudev for the bridges and their
// properties, /proc for the programs running and holding ports, the group
// database for permissions, the udev rule folders for our rule and brltty's.
#pragma once

#include <string>
#include <vector>

#include "check/SystemProbe.h"
#include "link/BridgeDiscovery.h"

namespace deza {

struct SLinuxProbePlaces {
  // Where udev reads rules from, in its order of precedence.
  std::vector<std::string> ruleDirs{"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                                    "/lib/udev/rules.d", "/usr/local/lib/udev/rules.d"};
};

// The rule the package installs.
inline constexpr char kOurUdevRule[] = "70-velbrook-deza.rules";

class CLinuxProbe : public ISystemProbe {
 public:
  explicit CLinuxProbe(SLinuxProbePlaces places = {}) : m_places(std::move(places)) {}

  std::vector<SBridgePort> BridgePorts() override;
  std::vector<SFinding> BridgesWithoutPort() override;
  std::vector<SFinding> PathFindings(const std::string& devicePath, const std::string& bridge) override;
  std::vector<SFinding> OpenFailureFindings(const SOpenFailure& failure, const std::string& bridge) override;
  std::vector<SFinding> OpenedPortFindings(const SBridgePort& port, const std::string& bridge) override;
  std::unique_ptr<ISerialBackend> MakeSerialBackend() override { return MakePlatformSerialBackend(); }

  // The findings for these bridges without a port (public for tests that
  // state the bridges).
  std::vector<SFinding> FindingsFor(const std::vector<SBridgeWithoutPort>& bridges);

 private:
  // The first rule file named like `name` in the rule folders, or "".
  std::string FindRule(const std::string& name) const;
  // brltty's rule file that names the bridge's USB id, or "".
  std::string BrlttyRuleFor(const std::string& usbId) const;
  SFinding PermissionFinding(const SOpenFailure& failure, const std::string& bridge) const;

  SLinuxProbePlaces m_places;
};

}  // namespace deza
