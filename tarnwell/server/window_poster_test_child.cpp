// A second process for the hidden window's tests, on the machine named by PLATFORM_ROOT: posts
// messages to a window of another process and ends.
//
//   window_poster HWND MESSAGE WPARAM LPARAM [MESSAGE WPARAM LPARAM ...]
//
// Numbers in decimal or 0x hex; the LPARAM "self" stands for this process's id. Exit code 0 when
// every post was accepted, 1 otherwise, 2 for a bad command line.
#include <cstdlib>
#include <cstring>

#include "platform/kernel/threads.h"
#include "platform/user/windows.h"

namespace {

bool Number(const char* text, unsigned long long* value) {
  char* end = nullptr;
  *value = std::strtoull(text, &end, 0);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long handle = 0;
  if (argc < 5 || (argc - 2) % 3 != 0 || !Number(argv[1], &handle)) return 2;
  const auto window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(handle));
  int result = 0;
  for (int i = 2; i + 2 < argc; i += 3) {
    unsigned long long message = 0;
    unsigned long long wParam = 0;
    unsigned long long lParam = GetCurrentProcessId();
    if (!Number(argv[i], &message) || !Number(argv[i + 1], &wParam) ||
        (std::strcmp(argv[i + 2], "self") != 0 && !Number(argv[i + 2], &lParam)))
      return 2;
    if (!PostMessageA(window, static_cast<UINT>(message), static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)))
      result = 1;
  }
  return result;
}
