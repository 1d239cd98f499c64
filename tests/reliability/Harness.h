// What the reliability tests share: a window stand-in that records what the
// user would have seen, firmware files of known records, a port path that
// survives the device behind it, and the check that the device was never
// sent a byte the file does not have.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/DezaLink.h"
#include "sim/DeviceSimulator.h"
#include "tests/support/Products.h"
#include "tests/support/SimBuilders.h"
#include "tests/support/RecordingUi.h"
#include "tests/support/TestSupport.h"
#include "update/FirmwareUpdater.h"

namespace deza::test {

using Bytes = std::vector<std::uint8_t>;

// A firmware file and the records it puts on the wire, in order.
struct Firmware {
  std::string name;      // file name in Firmware/
  std::string content;
  std::vector<Bytes> records;
};

// Program Card: records with these body lengths.
Firmware CardFirmware(const std::string& name, const std::vector<int>& bodies);
// ESC record text: Intel-HEX-style lines with these data byte counts.
Firmware EscRecordFirmware(const std::string& name, const std::vector<int>& dataBytes);
// ESC blocks: `blocks` blocks of 24 bytes, every byte value likely to upset a
// text reader among them; each block starts with 0x00.
Firmware EscBlockFirmware(const std::string& name, int blocks);

// A path that leads to whichever device stands behind it now, as a device
// node does when a bridge is plugged in again.
class PortLink {
 public:
  explicit PortLink(std::filesystem::path link) : m_link(std::move(link)) {}
  void PointAt(const std::string& target);
  std::string Path() const { return m_link.string(); }

 private:
  std::filesystem::path m_link;
};

// What the device received in the record phase must be the file's records in
// order, each sent one or more times, the last possibly cut short by a
// hang-up. `received` starts with the command bytes before the records.
// Returns what is wrong, empty when nothing is.
std::vector<std::string> CheckRecordWire(const Bytes& received, const std::vector<Bytes>& records);
// The acknowledged records must be the file's first records, byte for byte.
std::vector<std::string> CheckAcknowledgedPrefix(const std::vector<Bytes>& acked,
                                                 const std::vector<Bytes>& records);

std::string Hex(const Bytes& bytes, std::size_t max = 32);

}  // namespace deza::test
