// The devices the tests put before the updater: simulator settings built by
// what the device is, so a test reads as the device it stands before.
#pragma once

#include "sim/DeviceSimulator.h"
#include "tests/support/Products.h"

namespace deza::test {

// An ESC answering `version`; update type 1 takes record text, 2 the
// flash-erase blocks.
inline sim::SimConfig EscSim(int updateType, Version version) {
  sim::SimConfig c;
  c.device = sim::SimDevice::Esc;
  c.escUpdateType = updateType;
  c.version = version;
  return c;
}

inline sim::SimConfig CardSim(Version version = kCorvid) {
  sim::SimConfig c;
  c.device = sim::SimDevice::ProgramCard;
  c.version = version;
  return c;
}

// The device answers with `after` once an update has completed.
inline sim::SimConfig WithUpdate(sim::SimConfig c, Version after) {
  c.hasVersionAfterUpdate = true;
  c.versionAfterUpdate = after;
  return c;
}

}  // namespace deza::test
