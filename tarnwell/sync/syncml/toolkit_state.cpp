#include "tarnwell/sync/syncml/toolkit_state.h"

#include "tarnwell/sync/syncml/smltk_util.h"

namespace tarnwell {

namespace {
tSMLTK_GLOBAL* g_global = nullptr;
}

tSMLTK_GLOBAL* smltk_GetGlobal() { return g_global; }
void smltk_SetGlobal(tSMLTK_GLOBAL* global) { g_global = global; }
LONG smltk_GlobalVersion() { return g_global != nullptr ? g_global->options.version : SMLTK_VERSION_1_1; }

}  // namespace tarnwell
