// History rows and port lists as JSON, the same for `deza history --json`
// and the bug report.
#pragma once

#include <string>
#include <vector>

#include "history/UpdateHistory.h"
#include "link/DezaTypes.h"

namespace deza {

// A JSON string literal of UTF-16 text, quotes included.
std::string JsonString(const std::u16string& text);
// One object per row with the field names of the history, newest first as given.
std::string HistoryRowsJson(const std::vector<SHistoryRow>& rows);
// An array as `deza ports --json` writes it: device_path, friendly_name, port, bridge.
std::string PortListJson(const std::vector<SSerInfo>& ports);

}  // namespace deza
