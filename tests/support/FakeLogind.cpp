/*
 * Runs a private dbus-daemon and a fake logind on it, so a test can see the inhibitor locks an
 * update takes and when it gives them back. PrivateBus starts the daemon and reads the address it
 * prints. SystemBusAddress points the system bus at that address. FakeLogind claims the login1
 * name and answers Inhibit on a thread of its own. Each granted lock is the write end of a pipe
 * whose read end the fake keeps and polls. Serve, Released and the handler share the lists of
 * inhibitions and watched pipes, always under m_mutex.
 */
#include "tests/support/FakeLogind.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace deza::test {

// Writes a bus configuration that lets any user own, send and receive anything, then forks
// dbus-daemon on it. If pipe2 fails, m_pid stays -1 and Address() stays empty.
PrivateBus::PrivateBus(const TempDir& dir) {
  const auto config = dir / "bus.conf";
  WriteFile(config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <listen>unix:path=" + (dir / "bus").string() + "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n"
            "    <allow own=\"*\"/>\n"
            "    <allow send_destination=\"*\"/>\n"
            "    <allow receive_sender=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  m_pid = ::fork();
  // Both pipe ends are O_CLOEXEC, so dup makes a copy without the flag. That copy is the only end
  // that survives execlp, and its number is what --print-address writes to.
  if (m_pid == 0) {
    // The write end alone crosses into the daemon, which prints its address there.
    const int out = ::dup(pipeFds[1]);
    const std::string configArg = "--config-file=" + config.string();
    const std::string printArg = "--print-address=" + std::to_string(out);
    ::execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", configArg.c_str(), printArg.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  char buf[512];
  ssize_t n;
  // The parent has closed its write end, so read returns 0 rather than blocking if the daemon
  // exits or fork failed without printing. Reading stops at the first newline, because the address
  // is one line.
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) {
    m_address.append(buf, static_cast<std::size_t>(n));
    if (m_address.find('\n') != std::string::npos) break;
  }
  ::close(pipeFds[0]);
  // Keeps only the address, dropping the newline and anything read after it.
  if (const auto nl = m_address.find('\n'); nl != std::string::npos) m_address.resize(nl);
}

PrivateBus::~PrivateBus() {
  // Nothing to stop when fork failed or never ran.
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  ::waitpid(m_pid, nullptr, 0);
}

SystemBusAddress::SystemBusAddress(const std::string& address) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
}

SystemBusAddress::~SystemBusAddress() { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

const sd_bus_vtable FakeLogind::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

FakeLogind::FakeLogind(const std::string& address, bool refuse, Probe probe)
    : m_refuse(refuse), m_probe(std::move(probe)) {
  // On failure m_bus is null, m_ready stays false, no thread starts, and the destructor has no bus
  // to close.
  if (sd_bus_new(&m_bus) < 0) {
    m_bus = nullptr;
    return;
  }
  // Any failing step leaves m_ready false and starts no thread. The bus is kept and is closed by
  // the destructor.
  if (sd_bus_set_address(m_bus, address.c_str()) < 0 || sd_bus_set_bus_client(m_bus, 1) < 0 ||
      sd_bus_start(m_bus) < 0 ||
      sd_bus_add_object_vtable(m_bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               kVtable, this) < 0 ||
      sd_bus_request_name(m_bus, "org.freedesktop.login1", 0) < 0) {
    return;
  }
  // m_ready is set before the thread starts, so Ready() is true only once the name and the object
  // are in place.
  m_ready = true;
  m_thread = std::thread([this] { Serve(); });
}

// The stop flag is seen within one sd_bus_wait timeout, so the join returns quickly. The pipe read
// ends are closed only after the thread has stopped polling them, and the bus is closed last.
FakeLogind::~FakeLogind() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  for (const Watched& w : m_watched) ::close(w.readFd);
  if (m_bus != nullptr) sd_bus_flush_close_unref(m_bus);
}

// Returns a copy taken under the lock, because Serve may be adding releases at the same time.
std::vector<Inhibition> FakeLogind::Inhibitions() const {
  std::lock_guard lock(m_mutex);
  return m_inhibitions;
}

// Checks the pipes itself before answering, so a release that has just happened counts without
// waiting for Serve's next round.
bool FakeLogind::Released(std::size_t index) {
  std::lock_guard lock(m_mutex);
  NoteReleasesLocked();
  return index < m_inhibitions.size() && m_inhibitions[index].releasedAt.has_value();
}

int FakeLogind::OnInhibit(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  return static_cast<FakeLogind*>(userdata)->Inhibit(m, error);
}

// Every call is recorded, refused ones included, with the probe read at the moment of the take.
int FakeLogind::Inhibit(sd_bus_message* m, sd_bus_error* error) {
  const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
  if (const int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode); r < 0) return r;
  std::lock_guard lock(m_mutex);
  m_inhibitions.push_back({what, who, why, mode, m_probe(), std::nullopt, {}});
  // A refused call gets no pipe and no watch entry, so its releasedAt stays nullopt for good.
  if (m_refuse) return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "Permission denied");
  int fds[2];
  // A failing pipe2 is returned to sd-bus as a negative errno, which becomes the method's error.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
  // The reply carries a copy of the write end; this one goes at once, so
  // the read end hangs up when the caller closes the last copy.
  const int r = sd_bus_reply_method_return(m, "h", fds[1]);
  ::close(fds[1]);
  // The watch entry points at the inhibition pushed just above. Indexes stay valid because
  // m_inhibitions only grows.
  m_watched.push_back({fds[0], m_inhibitions.size() - 1});
  return r;
}

void FakeLogind::Serve() {
  while (!m_stop) {
    while (sd_bus_process(m_bus, nullptr) > 0) {
    }
    // The timeout is in microseconds: 10'000 is 10 ms. That bounds both how long the destructor
    // waits for the stop and how often releases are noted.
    sd_bus_wait(m_bus, 10'000);
    std::lock_guard lock(m_mutex);
    NoteReleasesLocked();
  }
}

// The read end reports POLLHUP once every copy of the write end is closed. The zero timeout makes
// each check non-blocking. An inhibition already marked is skipped, so its release time and probe
// are taken only at the first sighting.
void FakeLogind::NoteReleasesLocked() {
  for (const Watched& w : m_watched) {
    Inhibition& inhibition = m_inhibitions[w.index];
    if (inhibition.releasedAt) continue;
    pollfd p{w.readFd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0) {
      inhibition.releasedAt = std::chrono::steady_clock::now();
      inhibition.atRelease = m_probe();
    }
  }
}

}  // namespace deza::test
