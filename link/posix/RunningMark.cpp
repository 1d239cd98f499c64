#include "link/RunningMark.h"

namespace deza {

// Nothing to mark: see the header.
RunningMark::RunningMark(RunningProgram /*program*/) {}

RunningMark::~RunningMark() = default;

}  // namespace deza
