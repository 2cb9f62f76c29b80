// A server-alerted notification (content type "application/vnd.syncml.ds.notification") as the
// engines keep it once unpacked, and its trace.
#pragma once

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

inline constexpr int BTSML_SAN_MAX_SYNCS = 4;
inline constexpr int BTSML_SAN_SERVER_ID_SIZE = 64;  // 63 characters and the terminator
inline constexpr int BTSML_SAN_URI_SIZE = 32;        // 31 characters and the terminator

struct tBTSML_SAN_SYNC {
  BYTE syncType;      // 0 to 15; the alert code is 200 plus this
  UINT32 contentType; // the 24-bit code of the notification
  BYTE uriLength;
  char uri[BTSML_SAN_URI_SIZE];
};

struct tBTSML_SAN {
  UINT16 version;  // protocol version times ten
  BYTE uiMode;     // 0 to 3
  BYTE initiator;  // 1 server, 0 user
  UINT16 sessionId;
  BYTE serverIdLength;
  char serverId[BTSML_SAN_SERVER_ID_SIZE];
  BYTE numSyncs;  // at most 4
  tBTSML_SAN_SYNC syncs[BTSML_SAN_MAX_SYNCS];
};

void btsml_ShowSAN(const tBTSML_SAN* san);

}  // namespace tarnwell
