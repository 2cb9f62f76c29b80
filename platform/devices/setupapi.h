// The SetupAPI calls over the machine's device list (device_list.h): device information sets of
// one class or all classes, their devices' registry properties and keys.
#pragma once

#include "platform/base/types.h"
#include "platform/registry/registry.h"

using HDEVINFO = void*;

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

inline constexpr DWORD DIGCF_DEFAULT = 0x01;
inline constexpr DWORD DIGCF_PRESENT = 0x02;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x04;
inline constexpr DWORD DIGCF_PROFILE = 0x08;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

inline constexpr DWORD SPDRP_DEVICEDESC = 0x00;
inline constexpr DWORD SPDRP_HARDWAREID = 0x01;
inline constexpr DWORD SPDRP_COMPATIBLEIDS = 0x02;
inline constexpr DWORD SPDRP_CLASS = 0x07;
inline constexpr DWORD SPDRP_CLASSGUID = 0x08;
inline constexpr DWORD SPDRP_DRIVER = 0x09;
inline constexpr DWORD SPDRP_FRIENDLYNAME = 0x0C;
inline constexpr DWORD SPDRP_PHYSICAL_DEVICE_OBJECT_NAME = 0x0E;

inline constexpr DWORD DICS_FLAG_GLOBAL = 0x1;
inline constexpr DWORD DICS_FLAG_CONFIGSPECIFIC = 0x2;
inline constexpr DWORD DIREG_DEV = 0x1;
inline constexpr DWORD DIREG_DRV = 0x2;

inline constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
inline constexpr DWORD ERROR_KEY_DOES_NOT_EXIST = 0xE0000204;
inline constexpr DWORD ERROR_INVALID_CLASS = 0xE0000209;
inline constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;

inline HDEVINFO const INVALID_DEVINFO_HANDLE = reinterpret_cast<HDEVINFO>(static_cast<LONG_PTR>(-1));

BOOL SetupDiClassGuidsFromNameA(LPCSTR className, GUID* guids, DWORD size, LPDWORD required);
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data);
// ERROR_INVALID_DATA when the device lacks the property, ERROR_INSUFFICIENT_BUFFER (with the size
// needed) when the buffer is too small.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, LPDWORD type,
                                       LPBYTE buffer, DWORD size, LPDWORD required);
BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, PSP_DEVINFO_DATA data, LPSTR id, DWORD size, LPDWORD required);
// INVALID_HANDLE_VALUE (as an HKEY) with the last error on failure.
HKEY SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD scope, DWORD profile, DWORD keyType,
                          REGSAM access);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// Device interfaces: a set made with DIGCF_DEVICEINTERFACE holds the interfaces of that interface
// class (of present devices with DIGCF_PRESENT) and their devices.
struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
  DWORD cbSize;  // sizeof the fixed part: 8 on 64-bit Windows
  CHAR DevicePath[1];
};

inline constexpr DWORD SPINT_ACTIVE = 0x1;
inline constexpr DWORD kInterfaceDetailFixedSize = 8;

// ERROR_NO_MORE_ITEMS past the last interface; device (when given) limits the walk to its own.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interfaceClass, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data);
// The interface's path (required: the whole record's size) and its device.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD size, LPDWORD required,
                                      PSP_DEVINFO_DATA device);
// The interface's own key ("Base Name", "Port Number" ...).
HKEY SetupDiOpenDeviceInterfaceRegKey(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data, DWORD reserved, REGSAM access);

// Class drivers: the machine's printer class drivers (printers.h) for a set of the printer class.
inline constexpr DWORD SPDIT_CLASSDRIVER = 0x1;
inline constexpr DWORD LINE_LEN = 256;

struct SP_DRVINFO_DATA_A {
  DWORD cbSize;
  DWORD DriverType;
  ULONG_PTR Reserved;
  CHAR Description[LINE_LEN];
  CHAR MfgName[LINE_LEN];
  CHAR ProviderName[LINE_LEN];
  FILETIME DriverDate;
  ULONGLONG DriverVersion;
};

struct SP_DRVINFO_DETAIL_DATA_A {
  DWORD cbSize;  // sizeof the record up to and including HardwareID's first character
  FILETIME InfDate;
  DWORD CompatIDsOffset;
  DWORD CompatIDsLength;
  ULONG_PTR Reserved;
  CHAR SectionName[LINE_LEN];
  CHAR InfFileName[260];
  CHAR DrvDescription[LINE_LEN];
  CHAR HardwareID[1];  // the hardware id, then the compatible ids, as one multi-string
};

BOOL SetupDiBuildDriverInfoList(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD driverType);
BOOL SetupDiEnumDriverInfoA(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD driverType, DWORD index,
                            SP_DRVINFO_DATA_A* data);
// ERROR_INSUFFICIENT_BUFFER (with the size needed) when the record does not hold the ids.
BOOL SetupDiGetDriverInfoDetailA(HDEVINFO set, PSP_DEVINFO_DATA device, SP_DRVINFO_DATA_A* data,
                                 SP_DRVINFO_DETAIL_DATA_A* detail, DWORD size, LPDWORD required);
