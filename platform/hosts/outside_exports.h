// The entry points of the maker's outside libraries as their callers see them: names, library
// files and function types. The stand-ins (outside_libraries.h) implement them over the device
// list; the stack server loads them by name and finds them with GetProcAddress.
#pragma once

#include "platform/base/errors.h"
#include "platform/base/types.h"

// Marlow_EnumInstalledHid returns ERROR_CANCELLED when its callback stopped the walk.

namespace platform::hosts {

// One port or modem record: a 520-byte text (ANSI, ends with a NUL) and the 32-bit COM port number.
inline constexpr DWORD kPortRecordSize = 524;
inline constexpr DWORD kPortRecordTextSize = 520;
// One installed HID device record: the 6-byte address (most significant byte first), then the
// device's name (248 bytes, UTF-8, ends with a NUL).
inline constexpr DWORD kHidRecordSize = 6 + 248;
inline constexpr DWORD kWindowsDeviceInfoSize = 560;

// "Hask.dll"
using HaskGetPorts = DWORD (*)(BYTE* records, DWORD* count);   // 0 on success
using HaskGetModems = DWORD (*)(BYTE* records, DWORD* count);  // 0 on success
using HaskRemoveHIDbyBdAddr = DWORD (*)(const BYTE* address, DWORD* result);
// "Marlow.dll"
using MarlowEnumInstalledPorts = BOOL (*)(DWORD* table, DWORD count);
using MarlowIsDeviceInstalled = BOOL (*)(LPCSTR deviceId);
using MarlowHidCallback = BOOL (*)(const BYTE* record, void* context);
using MarlowEnumInstalledHid = DWORD (*)(MarlowHidCallback callback, void* context);
// "Tavish.dll"
using TavishConfigureServices = DWORD (*)(DWORD reserved);
// "Ploverin.dll", "Ploverin_ie.dll", "Ploverin_notes.dll"
using SendToDeleteUselessLinks = DWORD (*)(DWORD a, DWORD b);
using DuridododUpdateSendToProc = DWORD (*)();
using SendToInstall = DWORD (*)();
// "Ostrey.dll"
using OstreyTrace = int (*)(const char* text);
using OstreyEnableAllServicesOfDevice = DWORD (*)(DWORD low, DWORD high, OstreyTrace trace);
using OstreyMsSdpInstall = DWORD (*)(const BYTE* deviceInfo, OstreyTrace trace);
// "Grelling.dll": kind 0 the voice device, 1 the stereo device; nonzero when present.
using GrellingIsBtAudioDevicePresent = BOOL (*)(int kind);
// "Orlap.dll"
using OrlapRegisterServer = HRESULT (*)();

}  // namespace platform::hosts
