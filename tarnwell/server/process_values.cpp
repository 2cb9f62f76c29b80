// The process-wide values that the entry records at start-up, in a file of their own so that the
// parts that read them (the window, the hub) do not bring the entry with them.
#include "tarnwell/server/win_main.h"

#include "platform/base/text.h"

namespace tarnwell {

BOOL g_bIsNT = FALSE;
UINT g_ansiCodePage = CP_THREAD_ACP;
UINT g_utf8CodePage = CP_UTF8;
std::atomic<BOOL> g_bStackIsUp{FALSE};
std::atomic<BOOL> g_bMsIfUp{FALSE};
std::atomic<int> s_iCntTriesIfUp{0};
std::atomic<BOOL> g_bProcessEnding{FALSE};

}  // namespace tarnwell
