// The connection check's report as one JSON document, the same for
// `deza doctor --json` and the bug-report bundle.
#pragma once

#include <nlohmann/json.hpp>

#include "check/ConnectionCheck.h"

namespace deza {

// In this order: {"ok": ..., "findings": [{"id", "seen", "fix", "command", "bridge"}]}.
nlohmann::ordered_json CheckReportJson(const SCheckReport& report);

}  // namespace deza
