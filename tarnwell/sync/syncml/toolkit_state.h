// The toolkit-wide state: one process-wide record that exists between smltk_Startup and
// smltk_Shutdown.
#pragma once

#include "tarnwell/sync/syncml/smltk_codes.h"

namespace tarnwell {

struct tSMLTK_INSTANCE;

struct tSMLTK_GLOBAL_OPTIONS {
  LONG reserved;
  LONG workspaceLimit;  // bound of the sum of all workspace buffers' sizes; 0 for none
  LONG version;         // SMLTK_VERSION_1_0 .. SMLTK_VERSION_1_2; selects the DevInf tag table
};

struct tSMLTK_GLOBAL {
  tSMLTK_INSTANCE* instances;  // newest first
  tSMLTK_GLOBAL_OPTIONS options;
};

// The toolkit-wide state, or null while the toolkit is stopped.
tSMLTK_GLOBAL* smltk_GetGlobal();

// Installs or clears the process-wide record (the toolkit's start and stop).
void smltk_SetGlobal(tSMLTK_GLOBAL* global);

// The SyncML version of the toolkit-wide options; SMLTK_VERSION_1_1 while the toolkit is stopped.
LONG smltk_GlobalVersion();

}  // namespace tarnwell
