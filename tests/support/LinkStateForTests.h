// Test-only seam: puts the link into a given state so that a test of the
// window or the updater can stage a situation without a device to reach it.
// Tests of the link itself drive the real monitor instead.
#pragma once

#include "link/DezaLink.h"

namespace deza {

struct LinkStateForTests {
  static void SetState(CDezaLink& link, DezaState state) { link.m_nDezaState = state; }
};

}  // namespace deza
