// Figures 1 and 2: full updates through the simulator, paced at the line
// rate (time against the wire limit) or answering at once (the program's own
// cost per record). Each program run is paired with a run of a bare client
// that makes the same byte exchange with plain read/write calls, which shows
// what the simulator and the pseudo-terminal cost by themselves.
#pragma once

#include <ostream>
#include <vector>

#include "bench/BenchFirmware.h"

namespace deza::bench {

struct TransferOptions {
  bool pace = true;
  int runs = 3;
  long timerSlackNs = 0;  // 0: the system's default
  std::vector<UpdateKind> kinds = {UpdateKind::EscRecords, UpdateKind::EscBlocks, UpdateKind::ProgramCard};
};

// Prints the runs and the summary; false when an update failed.
bool RunTransferBench(const TransferOptions& options, std::ostream& out);

}  // namespace deza::bench
