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

#include "deza/DezaLink.h"
#include "sim/DeviceSimulator.h"
#include "update/FirmwareUpdater.h"

namespace deza::test {

using Bytes = std::vector<std::uint8_t>;

struct Box {
  std::u16string text;
  std::u16string caption;
  MessageIcon icon;
};

// Plays the window: answers every box with OK. `onEnd` runs when a run ends,
// at its box or its completion text, before the monitor is resumed.
class RecordingUi : public IUpdateUi, public IDeviceView {
 public:
  std::optional<std::u16string> selection;
  std::function<void()> onEnd;

  std::optional<std::u16string> SelectedFirmware(FirmwareList) override { return selection; }
  void SetStatusText(const std::u16string& text) override;
  MessageAnswer MessageBox(const std::u16string& text, const std::u16string& caption, MessageIcon icon,
                           MessageButtons) override;
  void RefreshDeviceView() override;

  std::vector<std::u16string> Status() const;
  std::vector<Box> Boxes() const;
  int Refreshes() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::u16string> m_status;
  std::vector<Box> m_boxes;
  int m_refreshes = 0;
};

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

// Version replies of the sample products (Vortexa 60 records, Kestrel X8
// erase, Corvid Card).
inline constexpr std::array<std::uint8_t, 8> kVortexa = {3, 6, 2, 1, 1, 6, 1, 0};
inline constexpr std::array<std::uint8_t, 8> kKestrel = {2, 8, 1, 0, 1, 8, 2, 0};
inline constexpr std::array<std::uint8_t, 8> kCorvid = {5, 1, 9, 1, 1, 5, 0, 0};
sim::SimConfig EscSim(int updateType, std::array<std::uint8_t, 8> version);
sim::SimConfig CardSim();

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

// Polls `pred` every 10 ms until it holds or `limit` has passed.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit);

std::string Hex(const Bytes& bytes, std::size_t max = 32);

}  // namespace deza::test
