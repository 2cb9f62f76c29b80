/*
 * Writes an unpacked notification to the sync trace, the header fields first and then up to four
 * sync entries.
 */
#include "tarnwell/sync/sml_san.h"

#include "tarnwell/sync/sml_trace.h"

namespace tarnwell {

void btsml_ShowSAN(const tBTSML_SAN* san) {
  if (san == nullptr) return;
  // The version is stored times ten, so 12 is shown as 1.2.
  btsml_Trace("SanHdr.version[%d.%d]", san->version / 10, san->version % 10);
  btsml_Trace("SanHdr.uiMode[%d]", san->uiMode);
  btsml_Trace("SanHdr.initiator[%s]", san->initiator != 0 ? "SERVER" : "USER");
  btsml_Trace("SanHdr.sessionId[%d]", san->sessionId);
  // The precision stops the read after 63 characters even if the array holds no terminator.
  btsml_Trace("SanHdr.serverId[%.*s]", BTSML_SAN_SERVER_ID_SIZE - 1, san->serverId);
  btsml_Trace("SanBody.numSyncs[%d]", san->numSyncs);
  // The count is traced as received, but the loop must not run past the syncs array.
  const int shown = san->numSyncs < BTSML_SAN_MAX_SYNCS ? san->numSyncs : BTSML_SAN_MAX_SYNCS;
  for (int i = 0; i < shown; ++i) {
    const tBTSML_SAN_SYNC& sync = san->syncs[i];
    btsml_Trace("  SanBody.sync[%d]", i);
    btsml_Trace("    SanBody.sync.syncType[%d]", 200 + sync.syncType);
    btsml_Trace("    SanBody.sync.contentType[%d]", static_cast<int>(sync.contentType));
    btsml_Trace("    SanBody.sync.uri[%.*s]", BTSML_SAN_URI_SIZE - 1, sync.uri);
  }
}

}  // namespace tarnwell
