// The SyncML server engine's "started" flag: set by a successful start, cleared when the engine
// has stopped (after OnClose).
#pragma once

namespace tarnwell {

void btsmls_SetStarted(bool started);
bool btsmls_Started();

}  // namespace tarnwell
