#include "link/win32/SetupApiPortList.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "link/BridgeDiscovery.h"

namespace deza {

const GUID kComPortInterfaceClass = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

namespace {

class SystemApi final : public ISetupApi {
 public:
  HDEVINFO GetClassDevs(const GUID* interfaceClass, DWORD flags) override {
    return ::SetupDiGetClassDevsW(interfaceClass, nullptr, nullptr, flags);
  }
  BOOL EnumDeviceInterfaces(HDEVINFO set, const GUID* interfaceClass, DWORD index,
                            SP_DEVICE_INTERFACE_DATA* data) override {
    return ::SetupDiEnumDeviceInterfaces(set, nullptr, interfaceClass, index, data);
  }
  BOOL GetDeviceInterfaceDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                DWORD* requiredSize, SP_DEVINFO_DATA* device) override {
    return ::SetupDiGetDeviceInterfaceDetailW(set, data, detail, detailSize, requiredSize, device);
  }
  BOOL GetDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, DWORD* type,
                                 BYTE* buffer, DWORD bufferSize, DWORD* requiredSize) override {
    return ::SetupDiGetDeviceRegistryPropertyW(set, device, property, type, buffer, bufferSize,
                                               requiredSize);
  }
  BOOL DestroyDeviceInfoList(HDEVINFO set) override { return ::SetupDiDestroyDeviceInfoList(set); }
  DWORD LastError() override { return ::GetLastError(); }
};

// The monitor lists the ports every 200 ms while no bridge is open: the set
// must never outlive one listing.
class DeviceSet {
 public:
  DeviceSet(ISetupApi& api, HDEVINFO set) : m_api(api), m_set(set) {}
  ~DeviceSet() {
    if (*this) m_api.DestroyDeviceInfoList(m_set);
  }
  DeviceSet(const DeviceSet&) = delete;
  DeviceSet& operator=(const DeviceSet&) = delete;
  explicit operator bool() const { return m_set != INVALID_HANDLE_VALUE && m_set != nullptr; }
  HDEVINFO get() const { return m_set; }

 private:
  ISetupApi& m_api;
  HDEVINFO m_set;
};

// Zero-filled, and aligned for the structures the API writes into it.
std::unique_ptr<std::max_align_t[]> ZeroedBuffer(std::size_t bytes) {
  const std::size_t units = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
  return std::make_unique<std::max_align_t[]>(units);  // value-initialised: zero
}

// The text in [begin, begin + maxChars), up to its first terminator; a buffer
// the API filled to the end without one is not read past.
std::u16string TextIn(const void* begin, std::size_t maxChars) {
  const auto* p = static_cast<const char16_t*>(begin);
  std::size_t len = 0;
  while (len < maxChars && p[len] != u'\0') ++len;
  return std::u16string(p, len);
}

bool ReadDevicePath(ISetupApi& api, HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface,
                    SP_DEVINFO_DATA& device, std::u16string& path) {
  DWORD required = 0;
  api.GetDeviceInterfaceDetail(set, &iface, nullptr, 0, &required, nullptr);
  constexpr DWORD kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
  if (required <= kPathOffset) return false;
  auto buffer = ZeroedBuffer(required);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.get());
  // The size of the fixed part as this build lays it out (8 on x64, 6 on
  // 32-bit Windows), not the size of the whole buffer.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!api.GetDeviceInterfaceDetail(set, &iface, detail, required, nullptr, &device)) return false;
  path = TextIn(detail->DevicePath, (required - kPathOffset) / sizeof(WCHAR));
  return true;
}

bool ReadFriendlyName(ISetupApi& api, HDEVINFO set, SP_DEVINFO_DATA& device, std::u16string& name) {
  DWORD required = 0;
  api.GetDeviceRegistryProperty(set, &device, SPDRP_FRIENDLYNAME, nullptr, nullptr, 0, &required);
  if (required == 0) return false;
  auto buffer = ZeroedBuffer(required);
  if (!api.GetDeviceRegistryProperty(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                     reinterpret_cast<BYTE*>(buffer.get()), required, nullptr)) {
    return false;
  }
  name = TextIn(buffer.get(), required / sizeof(WCHAR));
  return true;
}

// More interfaces than any PC has. Past it a SetupAPI that fails every index
// with some error other than "no more items" cannot keep the monitor in here.
constexpr DWORD kMaxInterfaces = 4096;

}  // namespace

ISetupApi& SystemSetupApi() {
  static SystemApi api;
  return api;
}

void ListSerialPorts(std::vector<SSerInfo>& ports, ISetupApi& api) {
  const DeviceSet set(api, api.GetClassDevs(&kComPortInterfaceClass, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!set) return;
  for (DWORD index = 0; index < kMaxInterfaces; ++index) {
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    if (!api.EnumDeviceInterfaces(set.get(), &kComPortInterfaceClass, index, &iface)) {
      if (api.LastError() == ERROR_NO_MORE_ITEMS) return;
      continue;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    SSerInfo port;
    if (!ReadDevicePath(api, set.get(), iface, device, port.strDevicePath)) continue;
    if (!ReadFriendlyName(api, set.get(), device, port.strFriendlyName)) continue;
    ports.push_back(std::move(port));
  }
}

void ListSerialPorts(std::vector<SSerInfo>& ports) { ListSerialPorts(ports, SystemSetupApi()); }

}  // namespace deza
