// Builders of the simulator's fault rules, so a test reads as the fault it
// injects.
#pragma once

#include <cstdint>

#include "sim/DeviceSimulator.h"

namespace deza::test {

// On a command byte, at one attempt (from 1) or at every one (-1).
inline sim::FaultRule CommandFault(sim::FaultKind kind, std::uint8_t command, int attempt = -1) {
  sim::FaultRule r;
  r.kind = kind;
  r.command = command;
  r.attempt = attempt;
  return r;
}

// On a record or block (index from 0, -1 any), at one attempt or every one.
inline sim::FaultRule RecordFault(sim::FaultKind kind, int record, int attempt = -1) {
  sim::FaultRule r;
  r.kind = kind;
  r.onRecord = true;
  r.recordIndex = record;
  r.attempt = attempt;
  return r;
}

inline sim::FaultRule WithByte(sim::FaultRule r, std::uint8_t byte) {
  r.byte = byte;
  return r;
}
inline sim::FaultRule WithDelay(sim::FaultRule r, int ms) {
  r.delayMs = ms;
  return r;
}
inline sim::FaultRule WithCount(sim::FaultRule r, int count) {
  r.count = count;
  return r;
}

}  // namespace deza::test
