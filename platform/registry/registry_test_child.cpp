// A second process for the registry's tests, on the machine PLATFORM_ROOT names.
//
//   registry_test_child blobs           writes forever: "blob0".."blob3" of 64 KiB, each filled with
//                                       its sequence number, then "counter" = that number
//   registry_test_child count PREFIX N  writes PREFIX0..PREFIX<N-1> = 0..N-1 (DWORDs)
//
// Values go under HKEY_CURRENT_USER\Software\Child. Exit status 0 when every call succeeded.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/registry/registry.h"

namespace {

HKEY ChildKey() {
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status) {
    std::fprintf(stderr, "create: %d\n", static_cast<int>(status));
    std::exit(1);
  }
  return key;
}

void Check(LSTATUS status, const char* what) {
  if (status) {
    std::fprintf(stderr, "%s: %d\n", what, static_cast<int>(status));
    std::exit(1);
  }
}

int Blobs() {
  HKEY key = ChildKey();
  std::vector<DWORD> blob(16384);
  for (DWORD sequence = 1;; ++sequence) {
    for (auto& word : blob) word = sequence;
    std::u16string name = u"blob" + std::u16string(1, static_cast<char16_t>(u'0' + sequence % 4));
    Check(RegSetValueExW(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                         static_cast<DWORD>(blob.size() * sizeof(DWORD))),
          "blob");
    Check(RegSetValueExW(key, u"counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&sequence), 4), "counter");
  }
}

int Count(const std::string& prefix, int count) {
  HKEY key = ChildKey();
  for (DWORD i = 0; i < static_cast<DWORD>(count); ++i) {
    std::u16string name = platform::text::Utf8ToUtf16(prefix + std::to_string(i));
    Check(RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4), "count");
  }
  RegCloseKey(key);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "blobs") return Blobs();
  if (command == "count" && argc == 4) return Count(argv[2], std::atoi(argv[3]));
  std::fputs("usage: registry_test_child blobs | count PREFIX N\n", stderr);
  return 2;
}
