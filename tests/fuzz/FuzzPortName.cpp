// The bridge search of ConnectBridge on arbitrary port lists: which records
// count as a bridge, the port name cut out of the friendly name, and which
// ports are opened, in which order, over a backend that only records. The
// input is a list of (device path, friendly name, opens?) in UTF-16.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/BridgeDiscovery.h"
#include "link/SerialChannel.h"
#include "link/Text.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/FakeSerialBackend.h"

namespace {

std::u16string Text16(FuzzedDataProvider& in) {
  const std::string raw = in.ConsumeRandomLengthString(96);
  std::u16string text;
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(raw[i]) |
                                         static_cast<unsigned char>(raw[i + 1]) << 8));
  }
  // Mostly plain ASCII, so that the identifiers and "tty" turn up.
  if (raw.size() % 2 == 1) text = deza::FromUtf8(raw);
  return text;
}

bool ContainsAfterFirst(const std::u16string& path, const char16_t* id) {
  return path.find(id, 1) != std::u16string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<deza::SSerInfo> ports;
  std::vector<bool> answers;  // what each open in turn says
  const int count = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < count; ++i) {
    deza::SSerInfo port;
    port.strDevicePath = Text16(in);
    port.strFriendlyName = Text16(in);
    ports.push_back(port);
    answers.push_back(in.ConsumeBool());
  }

  std::vector<std::string> expectedPaths;
  bool expectedOpen = false;
  for (const auto& port : ports) {
    const bool bridge = deza::IsBridgePort(port);
    FUZZ_CHECK(bridge == (ContainsAfterFirst(port.strDevicePath, deza::kBridgeIdCp210x) ||
                          ContainsAfterFirst(port.strDevicePath, deza::kBridgeIdSecond)));
    const std::u16string name = deza::CutPortName(port.strFriendlyName);
    FUZZ_CHECK(name.find(u')') == std::u16string::npos);
    FUZZ_CHECK(port.strFriendlyName.find(name) != std::u16string::npos);
    if (!name.empty() && port.strFriendlyName.find(deza::kPortNamePrefix) != std::u16string::npos) {
      FUZZ_CHECK(name.rfind(deza::kPortNamePrefix, 0) == 0);
    }
    if (!bridge || expectedOpen) continue;
    expectedPaths.push_back(deza::PlatformDevicePath(name));
    expectedOpen = answers[expectedPaths.size() - 1];
  }

  deza::test::FakePortLog log;
  deza::CSerialChannel serial(std::make_unique<deza::test::FakeSerialBackend>(
      log, deza::test::FakeSerialBackend::OpensInTurn(answers)));
  const bool opened = deza::OpenFirstBridge(ports, serial);
  FUZZ_CHECK(opened == expectedOpen);
  FUZZ_CHECK(opened == serial.IsOpen());
  FUZZ_CHECK(log.opened == expectedPaths);
  return 0;
}
