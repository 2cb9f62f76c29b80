// The server's entry: start-up in its order, the registration tokens, the message loop of the
// main thread and the tear-down.
#pragma once

#include <atomic>

#include "platform/base/types.h"

namespace tarnwell {

// 0 after a normal run; the HRESULT of the registration when a token was given; the failing
// HRESULT when joining the apartment, the module or the class registration fails.
int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

// Values recorded at start-up for the rest of the server (defined in process_values.cpp).
extern BOOL g_bIsNT;
extern UINT g_ansiCodePage;
extern UINT g_utf8CodePage;
extern std::atomic<BOOL> g_bStackIsUp;
extern std::atomic<BOOL> g_bMsIfUp;
extern std::atomic<int> s_iCntTriesIfUp;
// Set after the module has been terminated.
extern std::atomic<BOOL> g_bProcessEnding;

}  // namespace tarnwell
