// Unpacking a server-alerted notification (its bytes after the 16-byte digest): the header with
// the server's identifier, then the sync records, of which at most four are kept.
#include <algorithm>
#include <cstring>

#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/syncml_client/smlc_engine.h"

namespace tarnwell {

namespace {

constexpr UINT32 kHeader = 8;  // version to server identifier length

// Copies a counted text, cut to the field; the caller has checked that it lies in the data.
void CopyCounted(char* field, std::size_t size, const BYTE* from, UINT32 count) {
  const std::size_t n = std::min<std::size_t>(count, size - 1);
  std::memcpy(field, from, n);
  field[n] = 0;
}

bool UnpackSyncs(const BYTE* data, UINT32 length, tBTSML_SAN* san) {
  btsml_Trace("BTSML: btsmlc_UnpackSANSync(%d)", static_cast<int>(length));
  if (length < 1) return false;
  const BYTE records = data[0] >> 4;
  UINT32 at = 1;
  san->numSyncs = 0;
  for (BYTE i = 0; i < records && san->numSyncs < BTSML_SAN_MAX_SYNCS; ++i) {
    if (at + 5 > length) return false;  // a record starting at or running past the end
    tBTSML_SAN_SYNC& sync = san->syncs[san->numSyncs];
    sync.syncType = data[at] >> 4;
    sync.contentType = (static_cast<UINT32>(data[at + 1]) << 16) | (static_cast<UINT32>(data[at + 2]) << 8) |
                       data[at + 3];
    sync.uriLength = data[at + 4];
    at += 5;
    if (at + sync.uriLength > length) return false;
    CopyCounted(sync.uri, sizeof sync.uri, data + at, sync.uriLength);
    at += sync.uriLength;
    ++san->numSyncs;
  }
  return san->numSyncs > 0;
}

}  // namespace

bool btsmlc_UnpackSAN(const BYTE* data, UINT32 length, tBTSML_SAN* san) {
  btsml_Trace("BTSML: btsmlc_UnpackSAN(%d)", static_cast<int>(length));
  std::memset(san, 0, sizeof *san);
  if (data == nullptr || length < kHeader) return false;
  san->version = static_cast<UINT16>((data[0] << 2) | (data[1] >> 6));
  san->uiMode = static_cast<BYTE>((data[1] >> 4) & 0x03);
  san->initiator = static_cast<BYTE>((data[1] >> 3) & 0x01);
  san->sessionId = static_cast<UINT16>((data[5] << 8) | data[6]);
  san->serverIdLength = data[7];
  if (san->version != 12) return false;
  if (kHeader + san->serverIdLength > length) return false;
  CopyCounted(san->serverId, sizeof san->serverId, data + kHeader, san->serverIdLength);
  const UINT32 at = kHeader + san->serverIdLength;
  return UnpackSyncs(data + at, length - at, san);
}

}  // namespace tarnwell
