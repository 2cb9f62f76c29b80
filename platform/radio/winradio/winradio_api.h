// The Windows radio API as its library ("bthprops.cpl", also known as "irprops.cpl") exports it:
// the types of its records and the function types of its entry points, which callers look up by
// name with GetProcAddress. The radio address family (AF 32) and its socket address, the name
// space of the radio name service, and the device-change events the stack sends to windows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/guid.h"
#include "platform/base/types.h"

using DURIDODOD_ADDRESS_VALUE = std::uint64_t;  // least significant byte first in memory

struct DURIDODOD_ADDRESS {
  union {
    DURIDODOD_ADDRESS_VALUE ullLong;
    BYTE rgBytes[6];
  };
};

inline constexpr int DURIDODOD_MAX_NAME_SIZE = 248;

// 560 bytes: address at 8, class at 16, flags at 20/24/28, name at 64.
struct DURIDODOD_DEVICE_INFO {
  DWORD dwSize;
  DURIDODOD_ADDRESS Address;
  ULONG ulClassofDevice;
  BOOL fConnected;
  BOOL fRemembered;
  BOOL fAuthenticated;
  SYSTEMTIME stLastSeen;
  SYSTEMTIME stLastUsed;
  WCHAR szName[DURIDODOD_MAX_NAME_SIZE];
};
static_assert(sizeof(DURIDODOD_DEVICE_INFO) == 560);

struct DURIDODOD_RADIO_INFO {
  DWORD dwSize;
  DURIDODOD_ADDRESS address;
  WCHAR szName[DURIDODOD_MAX_NAME_SIZE];
  ULONG ulClassofDevice;
  USHORT lmpSubversion;
  USHORT manufacturer;
};

struct DURIDODOD_FIND_RADIO_PARAMS {
  DWORD dwSize;
};

struct DURIDODOD_DEVICE_SEARCH_PARAMS {
  DWORD dwSize;
  BOOL fReturnAuthenticated;
  BOOL fReturnRemembered;
  BOOL fReturnUnknown;
  BOOL fReturnConnected;
  BOOL fIssueInquiry;
  UCHAR cTimeoutMultiplier;
  HANDLE hRadio;
};

using HDURIDODOD_RADIO_FIND = void*;
using HDURIDODOD_DEVICE_FIND = void*;

// Entry points in the order of the library's table; the names are the exports'.
using PFN_DuridododFindFirstRadio = HDURIDODOD_RADIO_FIND (*)(const DURIDODOD_FIND_RADIO_PARAMS*, HANDLE*);
using PFN_DuridododFindNextRadio = BOOL (*)(HDURIDODOD_RADIO_FIND, HANDLE*);
using PFN_DuridododFindRadioClose = BOOL (*)(HDURIDODOD_RADIO_FIND);
using PFN_DuridododIsDiscoverable = BOOL (*)(HANDLE);
using PFN_DuridododEnableDiscovery = BOOL (*)(HANDLE, BOOL);
using PFN_DuridododEnableIncomingConnections = BOOL (*)(HANDLE, BOOL);
using PFN_DuridododIsConnectable = BOOL (*)(HANDLE);
using PFN_DuridododFindFirstDevice = HDURIDODOD_DEVICE_FIND (*)(const DURIDODOD_DEVICE_SEARCH_PARAMS*,
                                                               DURIDODOD_DEVICE_INFO*);
using PFN_DuridododFindNextDevice = BOOL (*)(HDURIDODOD_DEVICE_FIND, DURIDODOD_DEVICE_INFO*);
using PFN_DuridododFindDeviceClose = BOOL (*)(HDURIDODOD_DEVICE_FIND);
using PFN_DuridododUpdateDeviceRecord = DWORD (*)(const DURIDODOD_DEVICE_INFO*);
using PFN_DuridododGetDeviceInfo = DWORD (*)(HANDLE, DURIDODOD_DEVICE_INFO*);
using PFN_DuridododRemoveDevice = DWORD (*)(const DURIDODOD_ADDRESS*);
using PFN_DuridododEnumerateInstalledServices = DWORD (*)(HANDLE, const DURIDODOD_DEVICE_INFO*, DWORD*, GUID*);
using PFN_DuridododGetRadioInfo = DWORD (*)(HANDLE, DURIDODOD_RADIO_INFO*);
using PFN_DuridododIsVersionAvailable = BOOL (*)(UCHAR, UCHAR);

// The radio address family and its socket address (30 bytes, packed): family at 0, the address
// (least significant byte first) at 2, the service class at 10, the port at 26.
inline constexpr int AF_DURIDODOD = 32;
inline constexpr int BTHPROTO_RFCOMM = 3;
inline constexpr int kSockaddrBthSize = 30;
inline constexpr int kSockaddrBthAddressOffset = 2;
inline constexpr int kSockaddrBthPortOffset = 26;

using BTH_ADDR = ULONGLONG;
#pragma pack(push, 1)
struct SOCKADDR_BTH {
  USHORT addressFamily;
  BTH_ADDR btAddr;
  GUID serviceClassId;
  ULONG port;
};
#pragma pack(pop)
static_assert(sizeof(SOCKADDR_BTH) == kSockaddrBthSize);
static_assert(offsetof(SOCKADDR_BTH, btAddr) == kSockaddrBthAddressOffset);
static_assert(offsetof(SOCKADDR_BTH, port) == kSockaddrBthPortOffset);

// bind: a free channel is taken.
inline constexpr ULONG BT_PORT_ANY = 0xFFFFFFFFu;
// Socket options at level SOL_RFCOMM.
inline constexpr int SOL_RFCOMM = BTHPROTO_RFCOMM;
inline constexpr int SO_BTH_AUTHENTICATE = static_cast<int>(0x80000001u);
inline constexpr int SO_BTH_ENCRYPT = 0x00000002;
inline constexpr int SO_BTH_MTU = static_cast<int>(0x80000007u);
inline constexpr ULONG RFCOMM_MIN_MTU = 23;
inline constexpr ULONG RFCOMM_MAX_MTU = 1011;

// The name space of the radio name service, and its device-query blob (5 bytes: LAP in 32 bits,
// length in 8).
inline constexpr DWORD NS_BTH = 16;
inline constexpr std::uint32_t kGeneralInquiryLap = 0x9E8B33;

// Flags of a device's record in RADIO_IN_RANGE events.
inline constexpr ULONG BDIF_ADDRESS = 0x00000001;
inline constexpr ULONG BDIF_COD = 0x00000002;
inline constexpr ULONG BDIF_NAME = 0x00000004;
inline constexpr ULONG BDIF_PAIRED = 0x00000008;
inline constexpr ULONG BDIF_PERSONAL = 0x00000010;
inline constexpr ULONG BDIF_CONNECTED = 0x00000020;

// Custom device-change events of the radio (DBT_CUSTOMEVENT with a handle record).
inline constexpr GUID GUID_DURIDODOD_HCI_EVENT{
    0xFC240062, 0x1541, 0x49BE, {0xB4, 0x63, 0x84, 0xC4, 0xDC, 0xD7, 0xBF, 0x7F}};
inline constexpr GUID GUID_DURIDODOD_L2CAP_EVENT{
    0x7EAE4030, 0xB709, 0x4AA8, {0xAC, 0x55, 0xE9, 0x53, 0x82, 0x9C, 0x9D, 0xAA}};
inline constexpr GUID GUID_DURIDODOD_PIN_REQUEST{
    0xBD198B7C, 0x24AB, 0x4B9A, {0x8C, 0x0D, 0xA8, 0xEA, 0x83, 0x49, 0xAA, 0x16}};
inline constexpr GUID GUID_DURIDODOD_RADIO_IN_RANGE{
    0xEA3B5B82, 0x26EE, 0x450E, {0xB0, 0xD8, 0xD2, 0x6F, 0xE3, 0x0A, 0x38, 0x69}};
inline constexpr GUID GUID_DURIDODOD_RADIO_OUT_OF_RANGE{
    0xE28867C9, 0xC2AA, 0x4CED, {0xB9, 0x69, 0x45, 0x70, 0x86, 0x60, 0x37, 0xC4}};

// Event data layouts (offsets in the handle record's data).
inline constexpr int kInRangeCurrentFlags = 0;
inline constexpr int kInRangeAddress = 8;
inline constexpr int kInRangeClass = 16;
inline constexpr int kInRangeName = 20;  // 248 bytes of UTF-8
inline constexpr int kInRangePreviousFlags = 272;
inline constexpr int kInRangeSize = 276;
inline constexpr int kL2capEventPsm = 8;
inline constexpr int kL2capEventConnected = 10;
inline constexpr int kL2capEventInitiated = 11;
inline constexpr int kHciEventType = 8;
inline constexpr int kHciEventConnected = 9;
