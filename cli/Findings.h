// The connection check's findings as `deza` prints them: a block per finding
// (what was seen, what to do, the command to copy), the thing to do first at
// the end; and as the JSON document of `deza doctor --json`.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "check/ConnectionCheck.h"

namespace deza::cli {

std::string FindingsText(const SCheckReport& report);
// In this order: {"ok": ..., "findings": [{"id", "seen", "fix", "command", "bridge"}]}.
nlohmann::ordered_json ReportJson(const SCheckReport& report);

}  // namespace deza::cli
