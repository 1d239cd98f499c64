#include <memory>

#include "check/SystemProbe.h"

namespace deza {

std::unique_ptr<ISystemProbe> MakePlatformProbe();

}  // namespace deza
