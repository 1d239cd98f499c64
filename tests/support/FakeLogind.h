// A system bus of the test's own and a fake logind on it, for the inhibitor
// lock an update takes: dbus-daemon with a configuration of the test's, and
// org.freedesktop.login1 written with sd-bus. Each Inhibit hands out the write
// end of a pipe; the read end hangs up when the last copy of the lock is
// closed, which is when logind would release it.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace deza::test {

// A message bus listening on a socket in `dir`; Address() is empty when
// dbus-daemon did not start.
class PrivateBus {
 public:
  explicit PrivateBus(const TempDir& dir);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& Address() const { return m_address; }

 private:
  pid_t m_pid = -1;
  std::string m_address;
};

// Points the programs and the code of this process at `address` as the
// system bus while it lives.
class SystemBusAddress {
 public:
  explicit SystemBusAddress(const std::string& address);
  ~SystemBusAddress();
  SystemBusAddress(const SystemBusAddress&) = delete;
  SystemBusAddress& operator=(const SystemBusAddress&) = delete;
};

// The device's state at a moment of the lock, as the test reads it.
struct DeviceProbe {
  long updateStarts = -1;  // 0xD6 the device has taken
  long flashBytes = -1;    // bytes of records acknowledged
};

// One Inhibit call as the fake saw it.
struct Inhibition {
  std::string what, who, why, mode;
  DeviceProbe atTake;
  std::optional<std::chrono::steady_clock::time_point> releasedAt;
  DeviceProbe atRelease;
};

class FakeLogind {
 public:
  using Probe = std::function<DeviceProbe()>;

  // Serves Inhibit on the bus at `address`; refused as a policy would refuse
  // it when `refuse` is set. `probe` is read when a lock is taken and when it
  // is seen released.
  FakeLogind(const std::string& address, bool refuse, Probe probe = [] { return DeviceProbe{}; });
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  bool Ready() const { return m_ready; }
  std::vector<Inhibition> Inhibitions() const;
  // Whether lock `index` has been released, looked at now.
  bool Released(std::size_t index);

 private:
  struct Watched {
    int readFd;
    std::size_t index;
  };
  static int OnInhibit(sd_bus_message* m, void* userdata, sd_bus_error* error);
  int Inhibit(sd_bus_message* m, sd_bus_error* error);
  void Serve();
  void NoteReleasesLocked();

  static const sd_bus_vtable kVtable[];

  const bool m_refuse;
  const Probe m_probe;
  sd_bus* m_bus = nullptr;
  bool m_ready = false;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<Inhibition> m_inhibitions;
  std::vector<Watched> m_watched;
};

}  // namespace deza::test
