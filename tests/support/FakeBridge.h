// The tests use the fake bridge that the demo uses too.
#pragma once

#include "sim/FakeBridge.h"

namespace deza::test {
using sim::FakeBridge;
using sim::PassIoctlsThrough;
using sim::UnderUmockdev;
}  // namespace deza::test
