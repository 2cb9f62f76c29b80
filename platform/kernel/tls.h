// Thread-local storage slots (TlsAlloc ...). A freed slot reads as 0 in every thread when it is
// allocated again.
#pragma once

#include "platform/base/types.h"

inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFF;
inline constexpr DWORD TLS_MINIMUM_AVAILABLE = 64;

DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
// Sets the last error to ERROR_SUCCESS, so that a stored 0 can be told from a failure
// (ERROR_INVALID_PARAMETER for an index out of range).
LPVOID TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);
