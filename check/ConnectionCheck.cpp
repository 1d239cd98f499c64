/*
 * Runs the connection check: it finds the bridge ports, or takes the one the request names, checks
 * each in turn and orders the findings so the most useful block comes first. For each port,
 * CheckPort asks the probe about the path, opens it through a fresh serial backend and collects
 * what may disturb the open port. SendKeepAlives then repeats the chosen mode's keep-alive until
 * an answer, a missing echo, cancellation or the port's deadline. All ports share one keep-alive
 * window, so a long list cannot stretch the check.
 */
#include "check/ConnectionCheck.h"

#include <algorithm>
#include <thread>

#include "check/CheckTexts.h"
#include "check/SystemProbe.h"
#include "link/KeepAlive.h"
#include "link/SerialChannel.h"

namespace deza {

namespace {

using Clock = std::chrono::steady_clock;

// The keep-alive is tried for at most this long per check, shared among the
// bridges: the monitor sends it every 200 ms, so a device that is there
// answers one of the first tries. Each try may wait 500 ms for its echo,
// which keeps the whole check inside its budget.
constexpr std::chrono::milliseconds kKeepAliveWindow{2500};
// Lower bound on a port's share of the window; with four or more bridges the shares add up to more
// than the window, and the last ports are cut off by its end instead.
constexpr std::chrono::milliseconds kMinPerPort{700};
constexpr std::chrono::milliseconds kTryPause{200};

enum class EAnswer { Answered, NoEcho, Silent, Cancelled };

bool Cancelled(const SCheckRequest& request) { return request.cancel != nullptr && request.cancel->load(); }

EAnswer SendKeepAlives(CSerialChannel& channel, const SCheckRequest& request, Clock::time_point until) {
  const SKeepAlive keepAlive = KeepAliveFor(request.mode, request.fixMode);
  const std::vector<std::uint8_t> expected(keepAlive.reply.begin(), keepAlive.reply.end());
  EAnswer last = EAnswer::Silent;
  // A do-while, so at least one keep-alive goes out even when until has already passed, as it can
  // for a late port.
  do {
    if (Cancelled(request)) return EAnswer::Cancelled;
    switch (channel.SendCommand(keepAlive.cmd, static_cast<unsigned>(expected.size()), keepAlive.limitMs, expected)) {
      case ExchangeResult::Replied:
        return EAnswer::Answered;
      case ExchangeResult::DezaError:
        // Without even the echo the line is gone; trying again tells nothing new.
        return EAnswer::NoEcho;
      case ExchangeResult::NoReply:
        last = EAnswer::Silent;
        break;
    }
    std::this_thread::sleep_for(kTryPause);
  } while (Clock::now() + kTryPause < until);
  return last;
}

bool HeldByOurselves(const SOpenFailure& failure, std::vector<SFinding>& findings, const std::string& bridge) {
  // Only a port held by a process qualifies, and only the first holder whose name is one of ours
  // is reported; the probe's own held findings are then skipped.
  if (failure.kind != EOpenFailure::Held) return false;
  for (const SPortUser& holder : failure.holders) {
    if (IsOurProgramName(holder.name)) {
      findings.push_back(HeldByOurselvesFinding(failure.devicePath, holder, bridge));
      return true;
    }
  }
  return false;
}

// One bridge's block of findings; true when its device answered.
bool CheckPort(const SCheckRequest& request, ISystemProbe& probe, const SBridgePort& port,
               Clock::time_point until, std::vector<SFinding>& findings) {
  const std::string bridge = BridgeLabel(port);
  if (std::vector<SFinding> bad = probe.PathFindings(port.devicePath, bridge); !bad.empty()) {
    findings.insert(findings.end(), bad.begin(), bad.end());
    return false;
  }
  CSerialChannel channel(probe.MakeSerialBackend());
  if (!channel.OpenPath(port.devicePath)) {
    // When the channel recorded no reason, the failure is treated as a system error with code 0 on
    // this path.
    const SOpenFailure failure = channel.LastOpenFailure().value_or(SOpenFailure{EOpenFailure::SystemError, port.devicePath, {}, {}, 0});
    if (!HeldByOurselves(failure, findings, bridge)) {
      std::vector<SFinding> why = probe.OpenFailureFindings(failure, bridge);
      findings.insert(findings.end(), why.begin(), why.end());
    }
    return false;
  }
  // Asked while the port is still open, before either close below; these findings follow the
  // port's main finding in every outcome.
  std::vector<SFinding> disturbances = probe.OpenedPortFindings(port, bridge);
  if (request.mode == ModeNone) {
    channel.ClosePort();
    findings.push_back(NoDeviceChosenFinding(port.devicePath, bridge));
    findings.insert(findings.end(), disturbances.begin(), disturbances.end());
    return false;
  }
  const EAnswer answer = SendKeepAlives(channel, request, until);
  channel.ClosePort();
  switch (answer) {
    case EAnswer::Answered:
      findings.push_back(AnsweredFinding(request.mode, request.fixMode, port.devicePath, bridge));
      break;
    case EAnswer::NoEcho:
      findings.push_back(NoEchoFinding(request.mode, request.fixMode, port.devicePath, bridge));
      break;
    case EAnswer::Silent:
      findings.push_back(SilentDeviceFinding(request.mode, request.fixMode, port.devicePath, bridge));
      break;
    // A cancelled check adds no finding of its own for this port, only the disturbances.
    case EAnswer::Cancelled:
      break;
  }
  findings.insert(findings.end(), disturbances.begin(), disturbances.end());
  return answer == EAnswer::Answered;
}

}  // namespace

SCheckReport RunConnectionCheck(const SCheckRequest& request, ISystemProbe& probe) {
  SCheckReport report;
  std::vector<SBridgePort> ports;
  std::vector<SFinding> withoutPort;
  if (!request.port.empty()) {
    ports.push_back({request.port, {}, {}});
  } else {
    ports = probe.BridgePorts();
    withoutPort = probe.BridgesWithoutPort();
  }
  if (ports.empty()) {
    report.findings = withoutPort.empty() ? std::vector<SFinding>{NoBridgeFinding()} : withoutPort;
    return report;
  }
  // Splits the window evenly but never below 700 ms: one port gets 2500 ms, two get 1250, three
  // 833, and four get 625 raised to 700.
  const auto share = std::max(kMinPerPort, kKeepAliveWindow / static_cast<int>(ports.size()));
  std::vector<std::vector<SFinding>> blocks(ports.size());
  std::vector<bool> answered(ports.size(), false);
  const Clock::time_point end = Clock::now() + kKeepAliveWindow;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // Each port's deadline is also clipped to the common end, so earlier ports that used their
    // full share shorten the later ones.
    const Clock::time_point until = std::min(end, Clock::now() + share);
    answered[i] = CheckPort(request, probe, ports[i], until, blocks[i]);
    // The report is ok as soon as any one bridge's device answered.
    report.ok = report.ok || answered[i];
  }
  // Copy the order out before moving blocks around.
  std::vector<std::pair<bool, std::vector<SFinding>>> ordered;
  for (std::size_t i = 0; i < ports.size(); ++i) ordered.emplace_back(answered[i], std::move(blocks[i]));
  // Moves the blocks of ports whose device answered to the front and keeps discovery order within
  // both groups; bridges without a port are appended last.
  std::stable_partition(ordered.begin(), ordered.end(), [](const auto& block) { return block.first; });
  for (auto& block : ordered) report.findings.insert(report.findings.end(), block.second.begin(), block.second.end());
  report.findings.insert(report.findings.end(), withoutPort.begin(), withoutPort.end());
  return report;
}

SCheckReport RunConnectionCheck(const SCheckRequest& request) {
  const std::unique_ptr<ISystemProbe> probe = MakePlatformProbe();
  return RunConnectionCheck(request, *probe);
}

std::vector<SFinding> FindingsForOpenFailure(const SOpenFailure& failure, ISystemProbe& probe) {
  std::vector<SFinding> findings;
  // No bridge label is known here, so both paths get an empty one.
  if (!HeldByOurselves(failure, findings, "")) findings = probe.OpenFailureFindings(failure, "");
  return findings;
}

std::vector<SFinding> FindingsForOpenFailure(const SOpenFailure& failure) {
  const std::unique_ptr<ISystemProbe> probe = MakePlatformProbe();
  return FindingsForOpenFailure(failure, *probe);
}

std::vector<SFinding> FindingsForBridgesWithoutPort() { return MakePlatformProbe()->BridgesWithoutPort(); }

std::vector<SFinding> FindingsWithoutBridgePort() {
  std::vector<SFinding> findings = FindingsForBridgesWithoutPort();
  if (findings.empty()) findings.push_back(NoBridgeFinding());
  return findings;
}

std::string BridgeLabel(const SBridgePort& port) {
  std::string label = port.usbId;
  // The ' at ' joiner is used only when a USB id comes before the location: '10c4:ea60 at 1-1.2
  // (/dev/ttyUSB0)', '1-1.2 (/dev/ttyUSB0)' without an id, and the bare path when both are
  // unknown.
  if (!port.location.empty()) label += (label.empty() ? "" : " at ") + port.location;
  if (label.empty()) return port.devicePath;
  return label + " (" + port.devicePath + ")";
}

}  // namespace deza
