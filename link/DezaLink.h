// The device link's share of the state record: device mode, link state, the
// serial channel and the identification texts, with the connection monitor
// thread that keeps them up to date.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "link/DezaTypes.h"
#include "link/SerialChannel.h"
#include "productdb/ProductDb.h"

namespace deza {

// What the monitor asks of the window: redraw the device view from the
// device mode and the link state. Called on the monitor thread too.
class IDeviceView {
 public:
  virtual ~IDeviceView() = default;
  virtual void RefreshDeviceView() = 0;
  // After every pass, on the monitor thread: for what depends on time going
  // by rather than on a change of state.
  virtual void OnMonitorPass() {}
};

struct SKeepAlive;  // link/KeepAlive.h

// Fills a port list; the platform's ListSerialPorts unless a test says else.
using PortLister = std::function<void(std::vector<SSerInfo>&)>;

// The monitor's keep-alives, each with the reply that counts as an answer
// and how long the device has to give it after the echo.
inline constexpr std::uint8_t kCmdCardKeepAlive = 0xD4;
inline constexpr std::uint8_t kCardKeepAliveReply[] = {0xD6, 0x41};
inline constexpr int kCardKeepAliveLimitMs = 150;
inline constexpr std::uint8_t kCmdEscKeepAlive = 0xD5;
inline constexpr std::uint8_t kEscKeepAliveReply[] = {0x26};
inline constexpr int kEscKeepAliveLimitMs = 50;
// Fix Mode: the same command and reply with which every update begins.
inline constexpr std::uint8_t kCmdFixKeepAlive = 0xD6;
inline constexpr std::uint8_t kFixKeepAliveReply[] = {0xD7};
inline constexpr int kFixKeepAliveLimitMs = 50;

// Identification: eight version bytes, or seven when asked again (a device
// that sends one byte fewer is still identified).
inline constexpr std::uint8_t kCmdVersionQuery = 0xD7;
inline constexpr unsigned kVersionReplyLength = 8;
inline constexpr unsigned kVersionRetryLength = 7;
inline constexpr int kVersionQueryLimitMs = 200;

inline constexpr int kMonitorPassPauseMs = 200;

class CDezaLink {
 public:
  CDezaLink(ProductDb& db, IDeviceView& view, PortLister lister = {},
            std::unique_ptr<ISerialBackend> backend = MakePlatformSerialBackend());
  ~CDezaLink();  // stops the monitor
  CDezaLink(const CDezaLink&) = delete;
  CDezaLink& operator=(const CDezaLink&) = delete;

  // One monitor thread at a time. Start sets m_bMonitorRun and starts the
  // thread; Stop clears it and joins (the loop tests it after each pause).
  void StartMonitor();
  void StopMonitor();
  bool MonitorRunning() const;

  // One pass of each kind, and identification; public for the monitor's
  // callers and tests.
  void MonitorPass();
  void PollDevice();
  void PollProgramCard();
  bool IdentifyDevice();
  bool ConnectBridge();

  // Consistent copy of the identification texts (written by the monitor).
  SIdentity Identity() const;
  void SetIdentity(const SIdentity& id);

  // When set, ConnectBridge opens this device path instead of discovering
  // the bridge (the command line's --port).
  void SetFixedPort(std::string devicePath) { m_fixedPort = std::move(devicePath); }

  // The Device menu's choices. Each drops the link to disconnected, so the
  // monitor connects anew on its next pass and uses the keep-alive of the
  // new choice; the port itself is closed by the caller.
  void SetDeviceMode(DeviceMode mode);
  void SetFixMode(bool on);
  // After an update: identify the device at the next answered keep-alive
  // even if it is identified already (the firmware version has changed).
  void RequestIdentification() { m_bReidentify = 1; }

  DeviceMode Mode() const { return static_cast<DeviceMode>(m_nDeviceMode.load()); }
  bool FixMode() const { return m_bFixMode != 0; }
  DezaState State() const { return static_cast<DezaState>(m_nDezaState.load()); }
  bool Identified() const { return State() == DezaIdentified; }
  // Identified, and no request for a new identification still waiting.
  bool IdentifiedAfresh() const { return Identified() && !IdentificationPending(); }
  bool IdentificationPending() const { return m_bReidentify != 0; }
  // Whether the last keep-alive was answered: with the link not identified,
  // the version query is what failed.
  bool KeepAliveAnswered() const { return m_bKeepAliveAnswered != 0; }

  CSerialChannel m_serial;

 private:
  // Stages a link state for window and updater tests that have no device
  // (tests/support/LinkStateForTests.h).
  friend struct LinkStateForTests;

  // Written only by the operations above and by the monitor.
  std::atomic<std::uint8_t> m_nDeviceMode{ModeNone};
  std::atomic<int> m_bFixMode{0};
  std::atomic<std::uint8_t> m_nDezaState{DezaDisconnected};
  std::atomic<int> m_bReidentify{0};
  std::atomic<int> m_bKeepAliveAnswered{0};
  std::atomic<int> m_bMonitorRun{1};

  void MonitorThreadProc();
  void PassWithKeepAlive(const SKeepAlive& keepAlive);

  ProductDb& m_db;
  IDeviceView& m_view;
  PortLister m_lister;
  std::string m_fixedPort;
  mutable std::mutex m_identityMutex;
  SIdentity m_identity;
  mutable std::mutex m_threadMutex;
  std::thread m_pMonitorThread;
  std::mutex m_pauseMutex;
  std::condition_variable m_pauseWake;
};

}  // namespace deza
