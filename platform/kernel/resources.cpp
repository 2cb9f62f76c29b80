/*
 * Keeps resource data in one process-wide table nested by module, type key, name key and language,
 * and serves the FindResource and LoadString calls from it. Strings are packed into 16-slot blocks
 * and stored as ordinary resources of type 6. A lookup turns type and name into keys, walks the
 * levels under the table lock and picks a language; the HRSRC it returns is the record's address,
 * which LoadResource and SizeofResource read. A library must be registered before resources can be
 * added to it.
 */
#include "platform/kernel/resources.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/errors.h"
#include "platform/base/name_case.h"
#include "platform/base/text.h"
#include "platform/kernel/libraries.h"

namespace platform::kernel {

namespace {

struct Resource {
  std::vector<std::uint8_t> data;
};

// module -> type key -> name key -> language -> resource. Records are never freed, so an HRSRC
// (the record's address) stays valid for the process.
using ByLanguage = std::map<WORD, std::unique_ptr<Resource>>;
using ByName = std::map<std::u16string, ByLanguage>;
using ByType = std::map<std::u16string, ByName>;

struct Table {
  std::mutex lock;
  std::map<HMODULE, ByType> modules;
};

Table& T() {
  static Table* table = new Table;  // lives for the process
  return *table;
}

// Atomic because the setter writes it without the table lock. The starting value is (1 << 10) | 9
// = 0x0409.
std::atomic<WORD> g_uiLanguage{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)};

constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// Table lock held.
Resource* Pick(ByLanguage& languages, WORD language, bool exact, DWORD* error) {
  // An exact request must match the whole id: 0x0407 is not met by a resource stored as 0x0807.
  if (exact && language != LANG_NEUTRAL) {
    auto it = languages.find(language);
    if (it != languages.end()) return it->second.get();
    *error = ERROR_RESOURCE_LANG_NOT_FOUND;
    return nullptr;
  }
  for (WORD candidate : {WORD{LANG_NEUTRAL}, g_uiLanguage.load(), kEnglishUs}) {
    auto it = languages.find(candidate);
    if (it != languages.end()) return it->second.get();
  }
  // The map is ordered, so its first entry is the lowest id. It can be empty because
  // RegisterStrings creates a block's entry before storing a language in it.
  if (!languages.empty()) return languages.begin()->second.get();
  *error = ERROR_RESOURCE_LANG_NOT_FOUND;
  return nullptr;
}

// Descends one level at a time, so the last error tells where the search failed: no module gives
// 1812, no type 1813, no name 1814, no language 1815. A null module means the program's own.
HRSRC Find(HMODULE module, const ResourceName& type, const ResourceName& name, WORD language, bool exact) {
  if (!module) module = RegisteredModule("");
  Table& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  DWORD error = ERROR_RESOURCE_DATA_NOT_FOUND;
  auto mod = t.modules.find(module);
  if (mod == t.modules.end()) {
    SetLastError(error);
    return nullptr;
  }
  auto byType = mod->second.find(type.key());
  if (byType == mod->second.end()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  auto byName = byType->second.find(name.key());
  if (byName == byType->second.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  Resource* resource = Pick(byName->second, language, exact, &error);
  if (!resource) SetLastError(error);
  return reinterpret_cast<HRSRC>(resource);
}

Resource* Of(HRSRC resource) { return reinterpret_cast<Resource*>(resource); }

// The string of a block, or nullopt when the block or the string is missing.
std::u16string_view StringOf(const std::vector<std::uint8_t>& block, UINT index, bool* found) {
  // Slots have no index, so reaching one means skipping those before it: a length in units, low
  // byte first, then twice that many bytes. A block that ends early leaves found false; an empty
  // string that is present sets it true.
  std::size_t pos = 0;
  for (UINT i = 0; i < 16 && pos + 2 <= block.size(); ++i) {
    std::size_t length = block[pos] | (block[pos + 1] << 8);
    pos += 2;
    if (pos + 2 * length > block.size()) break;
    if (i == index) {
      *found = true;
      return {static_cast<const char16_t*>(static_cast<const void*>(block.data() + pos)), length};
    }
    pos += 2 * length;
  }
  *found = false;
  return {};
}

std::vector<std::uint8_t> BuildBlock(const std::array<std::u16string, 16>& strings) {
  std::vector<std::uint8_t> block;
  // All 16 slots are written, an empty one as two zero bytes, because StringOf reaches a slot by
  // walking over the earlier ones.
  for (const auto& text : strings) {
    block.push_back(static_cast<std::uint8_t>(text.size()));
    block.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    for (char16_t c : text) {
      block.push_back(static_cast<std::uint8_t>(c));
      block.push_back(static_cast<std::uint8_t>(c >> 8));
    }
  }
  return block;
}

// The string of an id in the default language order: a view into the resource (which is never
// freed), empty when missing.
std::u16string_view LoadText(HINSTANCE instance, UINT id) {
  // Id 2357 is in block (2357 >> 4) + 1 = 148, slot 2357 & 15 = 5.
  HRSRC found = Find(instance, ResourceName(RT_STRING_ID), ResourceName(static_cast<WORD>((id >> 4) + 1)), 0, false);
  if (!found) return {};
  bool present = false;
  return StringOf(Of(found)->data, id & 15, &present);
}

}  // namespace

ResourceName::ResourceName(WORD id) : id_(id), key_(u"#" + platform::text::Utf8ToUtf16(std::to_string(id))) {}

ResourceName::ResourceName(const char* text) { MakeKey(platform::text::AnsiToUtf16(text)); }

ResourceName::ResourceName(std::u16string_view text) { MakeKey(text); }

void ResourceName::MakeKey(std::u16string_view text) {
  if (text.size() > 1 && text[0] == u'#') {
    unsigned value = 0;
    bool digits = true;
    for (char16_t c : text.substr(1)) {
      // Testing value before multiplying rules out overflow: it reaches at most 65535 * 10 + 9.
      // "#65536" has only digits but fails the range test below, so it stays a text; "#007"
      // becomes the number 7.
      if (c < u'0' || c > u'9' || value > 0xFFFF) digits = false;
      else value = value * 10 + (c - u'0');
    }
    if (digits && value <= 0xFFFF) {
      *this = ResourceName(static_cast<WORD>(value));
      return;
    }
  }
  key_ = platform::text::Upcase(text);
}

ResourceName ResourceName::FromA(LPCSTR p) {
  // A pointer below 64K is the number itself and must not be read as a string; null therefore
  // becomes number 0.
  if (IS_INTRESOURCE(p)) return ResourceName(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(p)));
  return ResourceName(p);
}

ResourceName ResourceName::FromW(LPCWSTR p) {
  if (IS_INTRESOURCE(p)) return ResourceName(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(p)));
  return ResourceName(platform::text::FromWide(p));
}

bool RegisterResource(std::string_view module, const ResourceName& type, const ResourceName& name, WORD language,
                      std::vector<std::uint8_t> data) {
  HMODULE handle = RegisteredModule(module);
  if (!handle) return false;
  Table& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  // Missing levels are created on the way. A repeated registration keeps the record and replaces
  // its contents, so an HRSRC found earlier leads to the new data.
  auto& slot = t.modules[handle][type.key()][name.key()][language];
  if (!slot) slot = std::make_unique<Resource>();
  slot->data = std::move(data);
  return true;
}

bool RegisterStrings(std::string_view module, WORD language, const std::vector<std::pair<UINT, std::u16string>>& strings) {
  HMODULE handle = RegisteredModule(module);
  if (!handle) return false;
  // Gather the blocks touched, starting from what they hold already.
  std::map<WORD, std::array<std::u16string, 16>> blocks;
  {
    Table& t = T();
    // Held for this scope only: RegisterResource below takes the same mutex, which is not
    // recursive and would deadlock.
    std::lock_guard<std::mutex> guard(t.lock);
    for (const auto& [id, text] : strings) {
      const auto blockId = static_cast<WORD>((id >> 4) + 1);
      if (blocks.count(blockId)) continue;
      auto& block = blocks[blockId];
      auto& languages = t.modules[handle][ResourceName(RT_STRING_ID).key()][ResourceName(blockId).key()];
      auto it = languages.find(language);
      if (it == languages.end()) continue;
      for (UINT i = 0; i < 16; ++i) {
        bool found = false;
        block[i] = std::u16string(StringOf(it->second->data, i, &found));
      }
    }
  }
  // The new texts go over the old ones; when an id occurs twice, the later entry wins.
  for (const auto& [id, text] : strings) blocks[static_cast<WORD>((id >> 4) + 1)][id & 15] = text;
  for (auto& [blockId, block] : blocks)
    RegisterResource(module, ResourceName(RT_STRING_ID), ResourceName(blockId), language, BuildBlock(block));
  return true;
}

void SetUserDefaultUILanguageForTesting(WORD language) { g_uiLanguage = language; }

}  // namespace platform::kernel

using platform::kernel::ResourceName;

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  return platform::kernel::Find(module, ResourceName::FromA(type), ResourceName::FromA(name), 0, false);
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  return platform::kernel::Find(module, ResourceName::FromW(type), ResourceName::FromW(name), 0, false);
}

HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
  return platform::kernel::Find(module, ResourceName::FromA(type), ResourceName::FromA(name), language, true);
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
  return platform::kernel::Find(module, ResourceName::FromW(type), ResourceName::FromW(name), language, true);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The handle is simply the address of the bytes, which is why LockResource can return it
  // unchanged.
  return platform::kernel::Of(resource)->data.data();
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(platform::kernel::Of(resource)->data.size());
}

// Nothing is released, since records stay for the life of the process. FALSE is the Windows call's
// value for success.
BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string_view text = platform::kernel::LoadText(instance, id);
  // Must come before the count below, where 0 - 1 would become a huge size. The text pointed to
  // has no terminator, so the caller needs the returned length.
  if (bufferMax == 0) {
    *reinterpret_cast<const WCHAR**>(buffer) = text.data();
    return static_cast<int>(text.size());
  }
  if (bufferMax < 0) return 0;
  // One place is kept for the terminator: a bufferMax of 4 cuts "Device %s" to "Dev" and returns
  // 3.
  const std::size_t count = std::min<std::size_t>(text.size(), static_cast<std::size_t>(bufferMax) - 1);
  std::copy_n(text.data(), count, buffer);
  buffer[count] = 0;
  return static_cast<int>(count);
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
  // Size 0 is an error here, unlike in LoadStringW: the stored text is UTF-16, so there is no ANSI
  // string to point at.
  if (!buffer || bufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string text = platform::text::Utf16ToAnsi(platform::kernel::LoadText(instance, id));
  const std::size_t count = std::min<std::size_t>(text.size(), static_cast<std::size_t>(bufferMax) - 1);
  std::copy_n(text.data(), count, buffer);
  buffer[count] = 0;
  return static_cast<int>(count);
}

WORD GetUserDefaultUILanguage() { return platform::kernel::g_uiLanguage; }
