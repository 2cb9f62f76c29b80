// The machine's NetBIOS name: HKLM "SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName"
// value "ComputerName" (the default image sets one).
#pragma once

#include "platform/base/types.h"

inline constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

// *size: the buffer's capacity in characters on the way in; the name's length without the
// terminator on success. A buffer too small fails with ERROR_BUFFER_OVERFLOW and *size set to the
// capacity needed, terminator included. Without the value: the registry's error.
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
