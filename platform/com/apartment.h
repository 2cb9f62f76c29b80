// COM apartments: which apartment each thread has joined (CoInitializeEx / CoUninitialize).
// Each successful call must be matched by one CoUninitialize; the thread leaves its apartment
// with the last one.
#pragma once

#include "platform/base/errors.h"
#include "platform/base/types.h"

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

// S_OK for the first call on a thread, S_FALSE for a further call of the same model (which must
// be matched too), RPC_E_CHANGED_MODE (not counted) for the other model, E_INVALIDARG for a
// reserved pointer or unknown flags.
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
// The single-threaded apartment.
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

namespace platform::com {

enum class Apartment { None, SingleThreaded, MultiThreaded };

// The calling thread's apartment.
Apartment CurrentApartment();

}  // namespace platform::com
