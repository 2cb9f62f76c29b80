// The machine's clock. Every clock read, sleep and timed wait of the system goes through here,
// so that a test can switch its process to a virtual clock.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD milliseconds);
void GetSystemTimeAsFileTime(LPFILETIME fileTime);

namespace platform::clock {

// Milliseconds on the process's tick clock (what GetTickCount64 returns).
std::uint64_t NowMs();
// Wall time: 100-nanosecond intervals since 1601-01-01 00:00 UTC.
std::int64_t NowFileTime();

}  // namespace platform::clock
