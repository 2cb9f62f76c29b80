// The toolkit-wide state: one process-wide record that exists between smltk_Startup and
// smltk_Shutdown, the one lock around it (instances, workspaces, options), and the SyncML version
// of the instance at work on the calling thread.
#pragma once

#include <mutex>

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

// The process-wide lock of the toolkit's shared state: the instance list, the workspace table and
// the options. Held only while that state is read or changed, never while a callback runs, so
// engines on different threads may use their own instances at once. Recursive: the toolkit's
// calls use each other.
std::recursive_mutex& smltk_GlobalLock();
using tSMLTK_GLOBAL_GUARD = std::lock_guard<std::recursive_mutex>;

// The version whose device-information tag table applies: that of the instance at work on this
// thread (encoding or decoding), else the toolkit-wide one. An instance's work never sees the
// version another instance set.
LONG smltk_WorkingVersion();

// Marks an instance's version as the working one on this thread for the guard's life; the
// previous one comes back after (a callback may work on another instance meanwhile).
class tSMLTK_WORKING_VERSION {
 public:
  explicit tSMLTK_WORKING_VERSION(LONG version);
  ~tSMLTK_WORKING_VERSION();
  tSMLTK_WORKING_VERSION(const tSMLTK_WORKING_VERSION&) = delete;
  tSMLTK_WORKING_VERSION& operator=(const tSMLTK_WORKING_VERSION&) = delete;

 private:
  LONG previous_;
};

}  // namespace tarnwell
