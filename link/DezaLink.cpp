/*
 * Runs the connection monitor. Every kMonitorPassPauseMs a thread makes one pass for the chosen
 * device mode: it opens the bridge while disconnected, and otherwise sends the mode's keep-alive
 * and identifies the device once it answers. Mode, link state and flags are atomics shared by the
 * window's calls and the monitor thread. The identity and the thread's start and stop each have
 * their own mutex.
 */
#include "link/DezaLink.h"

#include <chrono>
#include <cstring>

#include "link/BridgeDiscovery.h"
#include "link/KeepAlive.h"

namespace deza {

CDezaLink::CDezaLink(ProductDb& db, IDeviceView& view, PortLister lister,
                     std::unique_ptr<ISerialBackend> backend)
    : m_serial(std::move(backend)), m_db(db), m_view(view), m_lister(std::move(lister)) {
  // An empty lister falls back to the platform's enumeration, so tests can supply their own ports.
  if (!m_lister) m_lister = [](std::vector<SSerInfo>& ports) { ListSerialPorts(ports); };
}

CDezaLink::~CDezaLink() { StopMonitor(); }

void CDezaLink::StartMonitor() {
  std::lock_guard lock(m_threadMutex);
  if (m_pMonitorThread.joinable()) return;
  // Set before the thread starts, so a restart after StopMonitor loops again.
  m_bMonitorRun = 1;
  m_pMonitorThread = std::thread([this] { MonitorThreadProc(); });
}

void CDezaLink::StopMonitor() {
  std::lock_guard lock(m_threadMutex);
  if (!m_pMonitorThread.joinable()) return;
  {
    // Cleared under the pause mutex, so the waiting thread cannot miss the wake between testing
    // its predicate and sleeping.
    std::lock_guard pauseLock(m_pauseMutex);
    m_bMonitorRun = 0;
  }
  m_pauseWake.notify_all();
  m_pMonitorThread.join();
  m_pMonitorThread = std::thread();
}

void CDezaLink::SetDeviceMode(DeviceMode mode) {
  m_nDezaState = DezaDisconnected;
  m_bKeepAliveAnswered = 0;
  m_nDeviceMode = mode;
}

void CDezaLink::SetFixMode(bool on) {
  m_bFixMode = on ? 1 : 0;
  m_nDezaState = DezaDisconnected;
  m_bKeepAliveAnswered = 0;
}

bool CDezaLink::MonitorRunning() const {
  std::lock_guard lock(m_threadMutex);
  return m_pMonitorThread.joinable();
}

void CDezaLink::MonitorThreadProc() {
  while (m_bMonitorRun != 0) {
    MonitorPass();
    m_view.OnMonitorPass();
    // The pause ends early when the monitor is being stopped, so an update
    // or shutdown does not wait out the rest of it.
    std::unique_lock lock(m_pauseMutex);
    m_pauseWake.wait_for(lock, std::chrono::milliseconds(kMonitorPassPauseMs),
                         [this] { return m_bMonitorRun == 0; });
  }
}

void CDezaLink::MonitorPass() {
  switch (m_nDeviceMode.load()) {
    case ModeEsc:
      PollDevice();
      break;
    case ModeProgramCard:
      PollProgramCard();
      break;
    default:
      break;  // no device chosen: nothing is sent
  }
}

void CDezaLink::PollDevice() { PassWithKeepAlive(KeepAliveFor(ModeEsc, m_bFixMode != 0)); }

void CDezaLink::PollProgramCard() { PassWithKeepAlive(KeepAliveFor(ModeProgramCard, false)); }

// The reply is as long as the expected one.
void CDezaLink::PassWithKeepAlive(const SKeepAlive& keepAlive) {
  // A pass either connects or exchanges, never both: after the port opens, the keep-alive waits
  // for the next pass.
  if (m_nDezaState == DezaDisconnected) {
    // Opening the port alone is not shown: the window keeps its view until
    // the device answers.
    if (ConnectBridge()) m_nDezaState = DezaPortOpen;
    return;
  }
  const std::vector<std::uint8_t> expected(keepAlive.reply.begin(), keepAlive.reply.end());
  const ExchangeResult answer =
      m_serial.SendCommand(keepAlive.cmd, static_cast<unsigned>(expected.size()), keepAlive.limitMs, expected);
  m_bKeepAliveAnswered = answer == ExchangeResult::Replied ? 1 : 0;
  switch (answer) {
    // The channel failed: it is closed so the next pass rediscovers the bridge from a fresh port
    // list.
    case ExchangeResult::DezaError:
      m_serial.ClosePort();
      m_nDezaState = DezaDisconnected;
      m_view.RefreshDeviceView();
      break;
    case ExchangeResult::NoReply:
      // Only a change is reported, so a silent device does not redraw the view on every pass; an
      // identified device that stops answering falls back to port-open.
      if (m_nDezaState != DezaPortOpen) {
        m_nDezaState = DezaPortOpen;
        m_view.RefreshDeviceView();
      }
      break;
    case ExchangeResult::Replied:
      // An identified device is queried again only after RequestIdentification; a failed query
      // leaves the state as it was, to be tried at the next answered keep-alive.
      if (m_nDezaState == DezaIdentified && m_bReidentify == 0) break;
      if (IdentifyDevice()) {
        m_nDezaState = DezaIdentified;
        m_bReidentify = 0;
        m_view.RefreshDeviceView();
      }
      break;
  }
}

bool CDezaLink::ConnectBridge() {
  if (!m_fixedPort.empty()) return m_serial.OpenPath(m_fixedPort);
  // The list is rebuilt on every attempt, so a bridge plugged in meanwhile is found.
  m_serial.m_arrSerInfo.clear();
  m_lister(m_serial.m_arrSerInfo);
  return OpenFirstBridge(m_serial.m_arrSerInfo, m_serial);
}

bool CDezaLink::IdentifyDevice() {
  if (m_serial.SendCommand(kCmdVersionQuery, kVersionReplyLength, kVersionQueryLimitMs) !=
          ExchangeResult::Replied &&
      m_serial.SendCommand(kCmdVersionQuery, kVersionRetryLength, kVersionQueryLimitMs) !=
          ExchangeResult::Replied) {
    return false;
  }
  // After a 7-byte reply the eighth byte is whatever an earlier read left in
  // the buffer; the 3-byte level of the lookup still finds the model then.
  std::uint8_t ver[8];
  std::memcpy(ver, m_serial.m_rxBuf, sizeof ver);

  // The lookups fill a copy that replaces the identity in one locked store, so Identity never
  // returns a half-updated record.
  SIdentity id = Identity();
  switch (m_nDeviceMode.load()) {
    case ModeEsc:
      // The device kinds lay out the version bytes differently: the ESC has its model at offset 4
      // and its firmware at 0, the program card its model at 0 and its firmware at 2.
      m_db.QueryHwModel(ver + 4, id);
      m_db.QuerySwFirmware(ver + 0, id);
      m_db.QueryUpdateType(id);
      break;
    case ModeProgramCard:
      m_db.QueryHwModel(ver + 0, id);
      m_db.QuerySwFirmware(ver + 2, id);
      break;
    default:
      break;
  }
  SetIdentity(id);
  return true;
}

SIdentity CDezaLink::Identity() const {
  std::lock_guard lock(m_identityMutex);
  return m_identity;
}

void CDezaLink::SetIdentity(const SIdentity& id) {
  std::lock_guard lock(m_identityMutex);
  m_identity = id;
}

}  // namespace deza
