// The connection check's findings as `deza` prints them: a block per finding
// (what was seen, what to do, the command to copy), the thing to do first at
// the end; and as the JSON document of `deza doctor --json`.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "check/ConnectionCheck.h"

namespace deza::cli {

std::string FindingsText(const SCheckReport& report);
// Findings of a device that was not reached, as the end of a failed command:
// each what was seen on a line of its own, its fix and command indented below.
std::string FailureText(const std::vector<SFinding>& findings);
// In this order: {"ok": ..., "findings": [{"id", "seen", "fix", "command", "bridge"}]}.
nlohmann::ordered_json ReportJson(const SCheckReport& report);

}  // namespace deza::cli
