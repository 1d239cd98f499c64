#include "cli/DeviceSession.h"

#include <cstdio>

#include "cli/ExitCodes.h"
#include "check/CheckTexts.h"
#include "check/ConnectionCheck.h"
#include "cli/Findings.h"
#include "cli/PortHints.h"
#include "link/BridgeDiscovery.h"
#include "link/KeepAlive.h"
#include "link/SerialBackend.h"
#include "link/Text.h"

namespace deza::cli {

namespace {

std::vector<std::string> BridgeDevicePaths() {
  std::vector<SSerInfo> ports;
  ListSerialPorts(ports);
  std::vector<std::string> paths;
  for (const SSerInfo& port : ports) {
    if (IsBridgePort(port)) paths.push_back(PlatformDevicePath(CutPortName(port.strFriendlyName)));
  }
  return paths;
}

std::string KeepAliveText(const SessionOptions& options) {
  return CommandByteName(KeepAliveCommand(options.mode, options.fixMode));
}

// Worded from what the link saw when its last open failed; the port is not
// opened again to find out.
std::string OpenFailureText(const CSerialChannel& serial, const std::string& devicePath) {
  if (const std::optional<SOpenFailure> failure = serial.LastOpenFailure()) {
    return FailureText(FindingsForOpenFailure(*failure));
  }
  // No open failed: the port opened and what went over it failed, unless the
  // monitor never got to this port at all.
  if (serial.OpenedPath() == devicePath) return OpensButFailsText(devicePath);
  return devicePath + " appeared while deza was waiting for the device. Try again.";
}

}  // namespace

DeviceSession::DeviceSession(ProductDb& db, TerminalUi& ui, const SessionOptions& options,
                             IWireTrace* trace)
    : m_options(options), m_ui(ui), m_link(db, ui) {
  if (!options.port.empty()) m_link.SetFixedPort(options.port);
  m_link.m_serial.SetTrace(trace);
  m_link.SetFixMode(options.fixMode);
  m_link.SetDeviceMode(options.mode);
}

DeviceSession::~DeviceSession() { Close(); }

void DeviceSession::Close() {
  // Closing first cuts short an exchange in flight, so the stop is quick.
  m_link.m_serial.ClosePort();
  m_link.StopMonitor();
  m_link.m_serial.ClosePort();
}

bool DeviceSession::Identified() const {
  return m_link.IdentifiedAfresh();
}

SIdentity DeviceSession::Identify() {
  m_link.StartMonitor();
  const auto deadline = std::chrono::steady_clock::now() + m_options.timeout;
  if (!m_ui.WaitUntil([this] { return Identified(); }, deadline)) FailToReach();
  return m_link.Identity();
}

std::optional<SIdentity> DeviceSession::WaitForNewIdentity() {
  const auto deadline = std::chrono::steady_clock::now() + m_options.timeout;
  if (!m_ui.WaitUntil([this] { return Identified(); }, deadline)) return std::nullopt;
  return m_link.Identity();
}

std::string DeviceSession::PortPath() const {
  return m_link.m_serial.OpenedPath();
}

std::string DeviceSession::NoBridgeText() const {
  return std::string("No USB bridge found: no serial port with the identifiers ") +
         ToUtf8(kBridgeIdCp210x) + " or " + ToUtf8(kBridgeIdSecond) +
         ". Is the Program Card plugged in? `deza ports` lists the serial ports; --port PATH "
         "names one.";
}

void DeviceSession::FailToReach() {
  const std::uint8_t state = m_link.State();
  Close();
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g s", static_cast<double>(m_options.timeout.count()) / 1000.0);
  if (state == DezaDisconnected) {
    if (!m_options.port.empty()) {
      throw CliFailure(ExitCode::Link, OpenFailureText(m_link.m_serial, m_options.port));
    }
    const std::vector<std::string> bridges = BridgeDevicePaths();
    if (bridges.empty()) {
      throw CliFailure(ExitCode::Link, NoBridgeText() + "\n" + FailureText(FindingsWithoutBridgePort()));
    }
    throw CliFailure(ExitCode::Link, OpenFailureText(m_link.m_serial, bridges.front()));
  }
  // The port opened and the device answered, but not its version query:
  // none of the connection check's causes is it.
  if (m_link.KeepAliveAnswered()) {
    throw CliFailure(ExitCode::Link, std::string("The ") + DeviceName() + " answers the keep-alive " +
                                         KeepAliveText(m_options) + " on " + PortPath() +
                                         ", but did not answer the version query " +
                                         CommandByteName(kCmdVersionQuery) + " within " + limit +
                                         ". Unplug the bridge, plug it in again and try again.");
  }
  // The port opened: what the device did not do is the finding.
  throw CliFailure(ExitCode::Link,
                   std::string("The ") + DeviceName() + " did not answer within " + limit +
                       " (keep-alive " + KeepAliveText(m_options) +
                       " unanswered). Check that it is connected and "
                       "powered" + (m_options.mode == ModeEsc ? ", and try --fix-mode for an ESC in Fix Mode." : ".") +
                       "\n" +
                       FailureText({SilentDeviceFinding(m_options.mode, m_options.fixMode, PortPath(), "")}));
}

}  // namespace deza::cli
