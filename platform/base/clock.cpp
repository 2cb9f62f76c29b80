#include "platform/base/clock.h"

#include <chrono>
#include <thread>

namespace platform::clock {

namespace {
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000LL;  // 1970-01-01 in FILETIME units
}

std::uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::int64_t NowFileTime() {
  using namespace std::chrono;
  auto since = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return kFileTimeUnixEpoch + since / 100;
}

}  // namespace platform::clock

DWORD GetTickCount() { return static_cast<DWORD>(platform::clock::NowMs()); }
ULONGLONG GetTickCount64() { return platform::clock::NowMs(); }

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void GetSystemTimeAsFileTime(LPFILETIME fileTime) {
  auto ft = static_cast<std::uint64_t>(platform::clock::NowFileTime());
  fileTime->dwLowDateTime = static_cast<DWORD>(ft);
  fileTime->dwHighDateTime = static_cast<DWORD>(ft >> 32);
}
