// The hold as the thread's execution state: while it is set, Windows neither
// sleeps nor hibernates on its idle timer. Shutdown and log-off are the
// window's to refuse (it owns the window they ask); the console program
// stops its transfer when its console closes.
#include "update/TransferHold.h"

#include <atomic>

#include "update/win32/ExecutionState.h"

namespace deza {

namespace {

std::atomic<ExecutionStateCall> g_call{nullptr};

EXECUTION_STATE SetState(EXECUTION_STATE state) {
  const ExecutionStateCall call = g_call.load();
  return call != nullptr ? call(state) : ::SetThreadExecutionState(state);
}

}  // namespace

ExecutionStateCall SetExecutionStateCallForTests(ExecutionStateCall call) { return g_call.exchange(call); }

struct CTransferHold::Impl {
  bool held = false;
};

CTransferHold::CTransferHold() : m_impl(std::make_unique<Impl>()) {
  // The previous state comes back on success, 0 on failure.
  m_impl->held = SetState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
}

CTransferHold::~CTransferHold() {
  if (m_impl->held) SetState(ES_CONTINUOUS);
}

bool CTransferHold::Held() const { return m_impl->held; }

}  // namespace deza
