// The SyncML server engine's exchange of device information: the phone's, kept per store as an
// XML SyncML message in the data folder and applied through the translate instance (content type,
// separate task store, the object store's property filter), and the server's own, read from the
// capabilities folder and sent as Results.
#pragma once

#include "tarnwell/sync/syncml_server/smls_context.h"

namespace tarnwell {

// Modes of the translate instance's Put handler.
enum : tSMLTK_CONTEXT {
  BTSMLS_XLT_PUT = 0,
  BTSMLS_XLT_RESULTS = 1,
  BTSMLS_XLT_CHECK = 2,
};

bool btsmls_SaveClientCapabilities(const tSMLTK_ITEM_LIST* items);
bool btsmls_HaveClientCapabilities();
void btsmls_ProcessCapabilities(tSMLTK_CONTEXT mode);
// Applies the current store's stored device information (the calendar's in two passes).
void btsmls_ApplyClientCapabilities();

}  // namespace tarnwell
