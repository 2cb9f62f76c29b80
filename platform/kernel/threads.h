// Threads: identities, creation, exit codes and priorities.
//
// Thread and process ids are the host's (so they are unique across the machine, as on Windows).
// A thread created through the platform takes part in the virtual clock's idle detection for its
// whole life (see platform/base/clock.h). Threads the platform did not start (the program's main
// thread, a test's std::thread) get a thread object on first use, so they too can own mutexes and
// be named by GetCurrentThread().
#pragma once

#include "platform/base/types.h"
#include "platform/kernel/handles.h"

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
