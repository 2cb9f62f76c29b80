// Registered window messages: one id per name for every process of the machine. The names live
// in <root>/desktop/messages, one line per id from 0xC000 in order, each name as UTF-8 in hex
// (any name fits on a line), written under a file lock; each process keeps what it has read.

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/file_lock.h"
#include "platform/base/machine.h"
#include "platform/base/name_case.h"
#include "platform/user/desktop_protocol.h"
#include "platform/user/user_text.h"
#include "platform/user/windows.h"

namespace platform::user {

namespace {

constexpr UINT kFirstId = 0xC000;
constexpr UINT kLastId = 0xFFFF;

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::optional<std::string> Unhex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (char c : text.substr(i, 2)) {
      value <<= 4;
      if (c >= '0' && c <= '9') value |= c - '0';
      else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
      else return std::nullopt;
    }
    out += static_cast<char>(value);
  }
  return out;
}

struct Cache {
  std::mutex lock;
  std::filesystem::path root;
  std::vector<std::u16string> names;  // index + kFirstId = id
};

Cache& C() {
  static Cache* cache = new Cache;  // lives for the process
  return *cache;
}

// Reads the lines not yet known (cache lock held). A line that does not read keeps its id, as
// a name nobody can ask for.
void ReadNew(Cache& cache, const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::size_t index = 0;
  while (std::getline(in, line)) {
    if (index++ < cache.names.size()) continue;
    auto bytes = Unhex(line);
    cache.names.push_back(bytes ? text::Utf8ToUtf16(*bytes) : std::u16string(1, u'\0'));
  }
}

UINT Lookup(const Cache& cache, std::u16string_view name) {
  for (std::size_t i = 0; i < cache.names.size(); ++i)
    if (text::EqualNoCase(cache.names[i], name)) return kFirstId + static_cast<UINT>(i);
  return 0;
}

UINT Register(std::u16string_view name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Cache& cache = C();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (cache.root != MachineRoot()) {
    cache.root = MachineRoot();
    cache.names.clear();
  }
  if (UINT id = Lookup(cache, name)) return id;
  const auto folder = cache.root / desktop::kFolderName;
  std::error_code ec;
  if (std::filesystem::create_directories(folder, ec)) chmod(folder.c_str(), 0700);
  const auto file = folder / "messages";
  FileLock locked(folder / "messages.lock");
  ReadNew(cache, file);
  if (UINT id = Lookup(cache, name)) return id;
  if (cache.names.size() > kLastId - kFirstId) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  std::ofstream out(file, std::ios::app);
  out << Hex(text::Utf16ToUtf8(name)) << '\n';
  out.flush();
  if (!out) {
    SetLastError(ERROR_CANTWRITE);
    return 0;
  }
  cache.names.emplace_back(name);
  return kFirstId + static_cast<UINT>(cache.names.size() - 1);
}

}  // namespace

}  // namespace platform::user

UINT RegisterWindowMessageA(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return platform::user::Register(platform::user::TextOf(name));
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return platform::user::Register(platform::user::TextOf(name));
}
