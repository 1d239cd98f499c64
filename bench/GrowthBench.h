// Figure 6: open descriptors and memory before and after many enumerations
// (no bridge, real libudev), many connect-and-close cycles on a fake bridge
// (umockdev), and many keep-alive exchanges with an identified device.
#pragma once

#include <ostream>
#include <string>

namespace deza::bench {

struct GrowthOptions {
  std::string scenario;
  int count = 10000;
};

bool RunGrowthBench(const GrowthOptions& options, std::ostream& out);

}  // namespace deza::bench
