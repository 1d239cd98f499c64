// The serial ports as SetupAPI lists them: the present interfaces of the COM
// port class, each with its device path and the friendly name of its device.
//
// The SetupAPI calls sit behind ISetupApi so that tests can answer them from a
// script: wine, where the tests run, lists no COM port interfaces at all.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <vector>

#include "link/DezaTypes.h"

namespace deza {

// The calls ListSerialPorts makes, one for one; each behaves as its SetupAPI
// namesake, including the error LastError() reports after a failure.
class ISetupApi {
 public:
  virtual ~ISetupApi() = default;
  virtual HDEVINFO GetClassDevs(const GUID* interfaceClass, DWORD flags) = 0;
  virtual BOOL EnumDeviceInterfaces(HDEVINFO set, const GUID* interfaceClass, DWORD index,
                                    SP_DEVICE_INTERFACE_DATA* data) = 0;
  virtual BOOL GetDeviceInterfaceDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                        SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                        DWORD* requiredSize, SP_DEVINFO_DATA* device) = 0;
  virtual BOOL GetDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property,
                                         DWORD* type, BYTE* buffer, DWORD bufferSize,
                                         DWORD* requiredSize) = 0;
  virtual BOOL DestroyDeviceInfoList(HDEVINFO set) = 0;
  virtual DWORD LastError() = 0;
};

// The operating system's own SetupAPI.
ISetupApi& SystemSetupApi();

// The COM port interface class {86E0D1E0-8089-11D0-9CE4-08003E301F73}.
extern const GUID kComPortInterfaceClass;

// Appends one record per present COM port interface whose device path and
// friendly name can be read, in SetupAPI's order. The device set is released
// before it returns, whatever happened.
void ListSerialPorts(std::vector<SSerInfo>& ports, ISetupApi& api);

}  // namespace deza
