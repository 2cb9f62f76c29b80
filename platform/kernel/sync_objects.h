// Events, semaphores and mutexes, waited on with WaitForSingleObject / WaitForMultipleObjects.
//
// Names (lpName): every named create goes through named_objects.h, the one place that decides
// where a name lives. For now a name is known within the process only.
#pragma once

#include "platform/base/types.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/waits.h"

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
