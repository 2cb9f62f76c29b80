// The SDP half of the radio's name service (NS_BTH):
//
// - WSASetService publishes a raw SDP record of the caller's in the machine's SDP database
//   (RNRSERVICE_REGISTER) and withdraws it (RNRSERVICE_DELETE). The query's blob holds a
//   BTH_SET_SERVICE in the 64-bit layout: the record starts at byte 44 and is ulRecordLength
//   long; the blob's size need only reach the record. The record is published as given but for
//   attribute 0x0000, which gets the database's handle, also written through pRecordHandle;
//   deleting reads it from there; fCodService (the service bits of the class of device, shifted
//   down by 13) is OR-ed into the local class of device while the record is published. An
//   unparsable record fails with WSAEINVAL. Without a blob the
//   record is Windows' default one: the query's service class, L2CAP and RFCOMM on the channel of
//   its first address entry, the instance name as ServiceName (0x0100) and the comment as
//   ServiceDescription (0x0101); the same query set deletes it. Records live while the process's
//   radio connection does.
// - A service look-up (WSALookupServiceBegin without LUP_CONTAINERS) asks the device named by the
//   query's context ("(XX:XX:XX:XX:XX:XX)") for the records of the query's service class.
//   LUP_FLUSHCACHE asks the device; without it the records last read from it for that class are
//   given. With LUP_RETURN_BLOB each result's blob is one raw record. A device that cannot be
//   reached fails the begin with WSASERVICE_NOT_FOUND.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/base/guid.h"
#include "platform/base/types.h"
#include "platform/radio/winradio/name_service.h"

inline constexpr DWORD LUP_RETURN_BLOB = 0x0200;
inline constexpr ULONG BTH_SDP_VERSION = 1;

enum WSAESETSERVICEOP { RNRSERVICE_REGISTER = 0, RNRSERVICE_DEREGISTER = 1, RNRSERVICE_DELETE = 2 };

// The blob of WSASetService (64-bit layout; the record runs on past the structure).
struct BTH_SET_SERVICE {
  ULONG* pSdpVersion;
  HANDLE* pRecordHandle;
  ULONG fCodService;
  ULONG Reserved[5];
  ULONG ulRecordLength;
  UCHAR pRecord[1];
};
inline constexpr std::size_t kBthSetServiceRecordOffset = 44;
static_assert(offsetof(BTH_SET_SERVICE, pRecord) == kBthSetServiceRecordOffset);

// 0, or SOCKET_ERROR with WSAEINVAL (a bad query, blob or record), WSAEFAULT, WSASERVICE_NOT_FOUND
// (no radio, or no record of that handle to delete), WSAENOBUFS.
INT WSASetServiceW(LPWSAQUERYSETW registration, WSAESETSERVICEOP operation, DWORD controlFlags);

namespace platform::radio::winradio {

// The name service's entries for service look-ups (name_service.cpp hands them on).
INT BeginRecordLookup(LPWSAQUERYSETW restrictions, DWORD controlFlags, LPHANDLE lookup);
// Nullopt when the handle is not a service look-up.
std::optional<INT> NextRecord(HANDLE lookup, LPDWORD bufferLength, LPWSAQUERYSETW results);
bool IsRecordLookup(HANDLE lookup);

}  // namespace platform::radio::winradio
