/*
 * Holds the toolkit's one global record behind a shared recursive lock, and a per-thread working
 * version that overrides the global one while an instance is at work.
 */
#include "tarnwell/sync/syncml/toolkit_state.h"

#include "tarnwell/sync/syncml/smltk_util.h"

namespace tarnwell {

namespace {
tSMLTK_GLOBAL* g_global = nullptr;
thread_local LONG t_working_version = 0;  // 0: no instance at work on this thread
}  // namespace

tSMLTK_GLOBAL* smltk_GetGlobal() {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  return g_global;
}

void smltk_SetGlobal(tSMLTK_GLOBAL* global) {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  g_global = global;
}

LONG smltk_GlobalVersion() {
  tSMLTK_GLOBAL_GUARD hold(smltk_GlobalLock());
  return g_global != nullptr ? g_global->options.version : SMLTK_VERSION_1_1;
}

std::recursive_mutex& smltk_GlobalLock() {
  // Created on first use, so it is ready even for calls made during static initialization.
  static std::recursive_mutex lock;
  return lock;
}

LONG smltk_WorkingVersion() { return t_working_version != 0 ? t_working_version : smltk_GlobalVersion(); }

// Remembers the version it replaces, so nested objects, as when a callback builds a reply while
// decoding, restore the outer one in turn.
tSMLTK_WORKING_VERSION::tSMLTK_WORKING_VERSION(LONG version) : previous_(t_working_version) {
  t_working_version = version;
}

tSMLTK_WORKING_VERSION::~tSMLTK_WORKING_VERSION() { t_working_version = previous_; }

}  // namespace tarnwell
