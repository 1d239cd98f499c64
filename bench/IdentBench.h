// Figure 3: identification latency. A simulated ESC that stays silent starts
// answering its keep-alive; the time runs until the monitor has identified it
// and asked for the device view to be redrawn.
#pragma once

#include <ostream>

namespace deza::bench {

struct IdentOptions {
  int runs = 20;
};

bool RunIdentBench(const IdentOptions& options, std::ostream& out);

}  // namespace deza::bench
