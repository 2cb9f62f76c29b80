// What the OBEX server services share in their service records and start: the record's common
// part (L2CAP, RFCOMM on the channel, OBEX; the service class; the configuration's name; the public
// browse group; English, UTF-8; the profile version 1.0) and the start failures.
#pragma once

#include <functional>

#include "platform/base/types.h"
#include "tarnwell/services/base/bt_service.h"

namespace tarnwell {

inline constexpr LONG kServerNoChannel = static_cast<LONG>(0x81000010);
inline constexpr LONG kServerNoRecord = static_cast<LONG>(0x81000011);

// Attributes of the common part for records of the service's own making: the protocol list
// (L2CAP, RFCOMM on the channel, OBEX), and the public browse group with English, UTF-8.
void AddObexProtocolList(SDP_RECORD_HANDLE record, UINT8 channel);
void AddPublicBrowseAndLanguage(SDP_RECORD_HANDLE record);
// Creates the service's record (its m_hSdpRecord) with the common part; FALSE when no record could
// be made. The caller adds its own attributes and commits.
BOOL BuildObexServerRecord(CBtService& service, UINT8 channel, UINT16 serviceClass, UINT16 profile);
// A started service's record is deleted and built again (build). When that fails the channel is
// freed and forgotten, unless the service's OBEX server listens on it (serverListens): freeing it
// then would let another service take the channel under the running server.
void RebuildObexServerRecord(CBtService& service, UINT8& channel, bool serverListens,
                             const std::function<BOOL()>& build);

}  // namespace tarnwell
