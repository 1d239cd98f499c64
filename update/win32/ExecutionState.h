// The thread's execution state, through a seam: a test puts a recorder in
// place of SetThreadExecutionState (wine's does nothing and reports nothing).
#pragma once

#include <windows.h>

namespace deza {

using ExecutionStateCall = EXECUTION_STATE(WINAPI*)(EXECUTION_STATE);

// Replaces the call the hold makes; nullptr puts the system's back. Returns
// the call that was in place.
ExecutionStateCall SetExecutionStateCallForTests(ExecutionStateCall call);

}  // namespace deza
