// One device on the link for the length of a command: the monitor connects
// and keeps it identified exactly as in the window, and the command waits for
// what it needs. Failures to reach the device end the command with a hint.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cli/TerminalUi.h"
#include "link/DezaLink.h"
#include "productdb/ProductDb.h"

namespace deza::cli {

struct SessionOptions {
  DeviceMode mode = ModeEsc;
  bool fixMode = false;
  std::string port;  // empty: find the bridge
  std::chrono::milliseconds timeout{10000};
};

class DeviceSession {
 public:
  DeviceSession(ProductDb& db, TerminalUi& ui, const SessionOptions& options, IWireTrace* trace);
  ~DeviceSession();  // the monitor stopped, the port closed
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // Starts the monitor and waits until the device is identified. Throws
  // CliFailure(Link) with the reason when it is not within the time limit.
  SIdentity Identify();
  // After an update has resumed the monitor: the device identified anew, or
  // nullopt when it was not within the time limit.
  std::optional<SIdentity> WaitForNewIdentity();
  // The device path in use (the --port path, or the bridge found).
  std::string PortPath() const;
  // Stops the monitor and closes the port; safe from any thread.
  void Close();

  CDezaLink& link() { return m_link; }
  const char* DeviceName() const { return m_options.mode == ModeProgramCard ? "Program Card" : "ESC"; }

 private:
  bool Identified() const;
  [[noreturn]] void FailToReach();
  std::string NoBridgeText() const;

  SessionOptions m_options;
  TerminalUi& m_ui;
  CDezaLink m_link;
};

}  // namespace deza::cli
