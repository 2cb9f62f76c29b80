#include "platform/kernel/named_objects.h"

#include <map>
#include <mutex>

#include "platform/base/text.h"

namespace platform::kernel {

namespace {

struct NameTable {
  std::mutex lock;
  std::map<std::u16string, std::weak_ptr<Waitable>> objects;
};

NameTable& Names() {
  static NameTable* table = new NameTable;  // lives for the process
  return *table;
}

bool StartsWithNoCase(const std::u16string& text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i], b = prefix[i];
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - u'a' + u'A');
    if (a != b) return false;
  }
  return true;
}

// The key a name is kept under, or false with the last error set.
bool Key(const std::u16string& name, std::u16string* key) {
  if (name.size() > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  constexpr std::u16string_view kLocal = u"Local\\";
  constexpr std::u16string_view kGlobal = u"Global\\";
  if (StartsWithNoCase(name, kLocal)) *key = name.substr(kLocal.size());
  else if (StartsWithNoCase(name, kGlobal)) *key = u"Global\\" + name.substr(kGlobal.size());
  else *key = name;
  return true;
}

}  // namespace

std::optional<std::u16string> ObjectNameA(LPCSTR name) {
  if (!name || !*name) return std::nullopt;
  return text::AnsiToUtf16(name);
}

std::optional<std::u16string> ObjectNameW(LPCWSTR name) {
  if (!name || !*name) return std::nullopt;
  return text::FromWide(name);
}

std::shared_ptr<Waitable> CreateNamedObject(const std::u16string& name,
                                            const std::function<std::shared_ptr<Waitable>()>& make,
                                            const std::function<bool(const Waitable&)>& isSameType, bool* existed) {
  std::u16string key;
  if (!Key(name, &key)) return nullptr;
  NameTable& t = Names();
  std::lock_guard<std::mutex> guard(t.lock);
  auto& slot = t.objects[key];
  if (auto found = slot.lock()) {
    if (!isSameType(*found)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    *existed = true;
    return found;
  }
  auto created = make();
  slot = created;
  *existed = false;
  // Forget names whose objects are gone, so that the table does not grow without end.
  for (auto it = t.objects.begin(); it != t.objects.end();) {
    if (it->second.expired()) it = t.objects.erase(it);
    else ++it;
  }
  return created;
}

std::shared_ptr<Waitable> OpenNamedObject(const std::u16string& name) {
  std::u16string key;
  if (!Key(name, &key)) return nullptr;
  NameTable& t = Names();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(key);
  if (it != t.objects.end())
    if (auto found = it->second.lock()) return found;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

}  // namespace platform::kernel
