// The hold as a logind inhibitor lock for sleep and shutdown in "block" mode:
// logind hands back a file descriptor and keeps the lock until every copy of
// it is closed. Without a system bus, without logind, or when logind says no
// (a policy, a sandbox), there is no lock and the update goes on.
#include "update/TransferHold.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>

namespace deza {

namespace {

// logind answers at once when it runs; a bus that is there but wedged must
// not hold up an update for sd-bus's default of 25 s.
constexpr std::uint64_t kInhibitCallUsec = 2'000'000;

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;

class BusError {
 public:
  BusError() = default;
  ~BusError() { sd_bus_error_free(&m_error); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  sd_bus_error* get() { return &m_error; }

 private:
  sd_bus_error m_error = SD_BUS_ERROR_NULL;
};

// The lock's descriptor, or -1 when there is none.
int TakeInhibitorLock() {
  sd_bus* raw = nullptr;
  if (sd_bus_open_system(&raw) < 0) return -1;
  const BusPtr bus(raw);
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit") < 0) {
    return -1;
  }
  const MessagePtr request(call);
  if (sd_bus_message_append(request.get(), "ssss", "sleep:shutdown", kHoldWho, kHoldWhy, "block") < 0) return -1;
  BusError error;
  sd_bus_message* replyRaw = nullptr;
  if (sd_bus_call(bus.get(), request.get(), kInhibitCallUsec, error.get(), &replyRaw) < 0) return -1;
  const MessagePtr reply(replyRaw);
  int fd = -1;
  if (sd_bus_message_read(reply.get(), "h", &fd) < 0 || fd < 0) return -1;
  // The reply owns its descriptor: the lock lives on in a copy of our own,
  // not inherited by a program this one might start.
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

}  // namespace

struct CTransferHold::Impl {
  int fd = -1;
};

CTransferHold::CTransferHold() : m_impl(std::make_unique<Impl>()) { m_impl->fd = TakeInhibitorLock(); }

CTransferHold::~CTransferHold() {
  if (m_impl->fd >= 0) close(m_impl->fd);
}

bool CTransferHold::Held() const { return m_impl->fd >= 0; }

}  // namespace deza
