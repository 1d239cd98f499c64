/*
 * Writes history rows and port lists as JSON text by hand. JsonString turns UTF-16 into a quoted
 * UTF-8 literal. Field appends one "name":value pair, followed by a comma unless it is the last.
 * RowJson and the port loop build objects from those pairs, and the array writers put each object
 * on its own line.
 */
#include "history/HistoryJson.h"

#include <cstdio>

#include "link/BridgeDiscovery.h"
#include "link/Text.h"

namespace deza {

std::string JsonString(const std::u16string& text) {
  const std::string utf8 = ToUtf8(text);
  std::string out = "\"";
  // Escaping works on UTF-8 bytes. Every byte of a multibyte sequence is 0x80 or above and passes
  // through untouched, so only ASCII quotes, backslashes and control characters are escaped.
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

namespace {

// The value is written raw, so callers pass already-formed JSON: a JsonString result, a number,
// true or false.
void Field(std::string& out, const char* name, const std::string& value, bool last = false) {
  out += std::string("\"") + name + "\":" + value + (last ? "" : ",");
}

std::string RowJson(const SHistoryRow& r) {
  std::string out = "{";
  Field(out, "id", std::to_string(r.id));
  Field(out, "started", JsonString(r.started));
  Field(out, "ended", JsonString(r.ended));
  Field(out, "front_end", JsonString(r.front_end));
  Field(out, "program_version", JsonString(r.program_version));
  Field(out, "database_version", JsonString(r.database_version));
  Field(out, "os", JsonString(r.os));
  Field(out, "port", JsonString(r.port));
  Field(out, "usb_serial", JsonString(r.usb_serial));
  Field(out, "device", JsonString(r.device));
  Field(out, "fix_mode", r.fix_mode ? "true" : "false");
  Field(out, "hardware_model", JsonString(r.hardware_model));
  Field(out, "firmware_before", JsonString(r.firmware_before));
  Field(out, "firmware_file", JsonString(r.firmware_file));
  Field(out, "firmware_size", std::to_string(r.firmware_size));
  Field(out, "firmware_sha256", JsonString(r.firmware_sha256));
  Field(out, "update_type", JsonString(r.update_type));
  Field(out, "outcome", JsonString(r.outcome));
  Field(out, "check", JsonString(r.check));
  Field(out, "step", JsonString(r.step));
  Field(out, "message", JsonString(r.message));
  Field(out, "bytes_sent", std::to_string(r.bytes_sent));
  Field(out, "bytes_total", std::to_string(r.bytes_total));
  Field(out, "firmware_after", JsonString(r.firmware_after));
  Field(out, "trace", JsonString(r.trace), true);
  return out + "}";
}

}  // namespace

std::string HistoryRowsJson(const std::vector<SHistoryRow>& rows) {
  std::string out = "[";
  // Only the first element goes without a leading comma. Two rows give "[\n{…},\n{…}\n]", and no
  // rows give "[]".
  for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? ",\n" : "\n") + RowJson(rows[i]);
  return out + (rows.empty() ? "]" : "\n]");
}

std::string PortListJson(const std::vector<SSerInfo>& ports) {
  std::string out = "[";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const SSerInfo& port = ports[i];
    out += i ? ",\n{" : "\n{";
    Field(out, "device_path", JsonString(port.strDevicePath));
    Field(out, "friendly_name", JsonString(port.strFriendlyName));
    // The port field repeats CutPortName, so it is empty when the friendly name has no closing
    // parenthesis.
    Field(out, "port", JsonString(CutPortName(port.strFriendlyName)));
    Field(out, "bridge", IsBridgePort(port) ? "true" : "false", true);
    out += "}";
  }
  return out + (ports.empty() ? "]" : "\n]");
}

}  // namespace deza
