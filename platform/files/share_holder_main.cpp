// A program that holds one file open, for the tests of sharing between processes:
//   platform_files_share_holder PATH ACCESS SHARE
// (ACCESS and SHARE in hexadecimal). It opens PATH of the machine that PLATFORM_ROOT names, says
// "held" or "failed <error>", and keeps the file open until its standard input ends.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/text.h"
#include "platform/files/files.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PATH ACCESS SHARE\n", argv[0]);
    return 2;
  }
  std::u16string path = platform::text::Utf8ToUtf16(argv[1]);
  DWORD access = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 16));
  DWORD share = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 16));
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::printf("failed %u\n", static_cast<unsigned>(GetLastError()));
  } else {
    std::printf("held\n");
  }
  std::fflush(stdout);
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
  }
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return 0;
}
