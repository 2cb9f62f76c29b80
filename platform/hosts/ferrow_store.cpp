#include "platform/hosts/ferrow_store.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/files/path_map.h"
#include "platform/files/shell_folders.h"
#include "platform/hosts/durable_files.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/pim_objects.h"
#include "platform/kernel/libraries.h"
#include "platform/registry/registry.h"

namespace platform::hosts {

namespace {

namespace fs = std::filesystem;
using pim::PimObject;

// What tests set, kept in the registry so that a server process started later sees it too.
constexpr char kTestKey[] = "Software\\Ferrow\\Testing";
constexpr const char* kTypeFolders[OSIF_TYPE_COUNT] = {"Contacts", "Calendar", "Notes", "Messages",
                                                       "Type4",    "Type5",    "Type6"};

DWORD ReadSetting(const std::string& name) {
  DWORD value = 0, size = sizeof value, type = 0;
  if (SHGetValueA(HKEY_CURRENT_USER, kTestKey, name.c_str(), &type, &value, &size) != ERROR_SUCCESS || type != REG_DWORD)
    return 0;
  return value;
}

void WriteSetting(const std::string& name, DWORD value) {
  if (value == 0) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kTestKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, name.c_str());
      RegCloseKey(key);
    }
    return;
  }
  SHSetValueA(HKEY_CURRENT_USER, kTestKey, name.c_str(), REG_DWORD, &value, sizeof value);
}

// A call's forced result, 0 when it behaves normally.
DWORD Forced(const char* call) { return ReadSetting(std::string("Fail ") + call); }

bool TypeSupported(DWORD dataType) {
  return dataType <= OSIF_TYPE_MESSAGES && (ReadSetting("UnsupportedTypes") & (1u << dataType)) == 0;
}

std::u16string LocalAppData() {
  WCHAR path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return path;
}

std::u16string PimFolder(DWORD pim) {
  return LocalAppData() + u"\\Ferrow\\PIM" + platform::text::Utf8ToUtf16(std::to_string(pim));
}

// The folder on the host, made when asked; empty when it cannot be had.
fs::path HostFolder(DWORD dataType, DWORD pim, bool create) {
  const std::u16string folder = FerrowFolder(dataType, pim);
  if (create) {
    for (const std::u16string& step : {LocalAppData() + u"\\Ferrow", PimFolder(pim), folder}) {
      if (EnsureWindowsFolder(step).empty()) return {};
    }
  }
  platform::files::HostPath host;
  if (platform::files::ResolvePath(folder, platform::files::PathUse::kFile, &host) != ERROR_SUCCESS || !host.exists)
    return {};
  return host.host;
}

std::optional<fs::path> HostFile(LPCWSTR path, bool mustExist) {
  if (!path) return std::nullopt;
  platform::files::HostPath host;
  if (platform::files::ResolvePath(path, platform::files::PathUse::kFile, &host) != ERROR_SUCCESS) return std::nullopt;
  if (mustExist && !host.exists) return std::nullopt;
  return host.host;
}

// The item files of a folder by number ("00000012.vcf" is item 12).
std::map<DWORD, fs::path> Items(const fs::path& folder) {
  std::map<DWORD, fs::path> items;
  std::error_code error;
  if (folder.empty()) return items;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string stem = entry.path().stem().string();
    if (stem.size() != 8 || stem.find_first_not_of("0123456789") != std::string::npos) continue;
    items[static_cast<DWORD>(std::stoul(stem))] = entry.path();
  }
  return items;
}

const char* Extension(const PimObject& object) {
  switch (object.kind) {
    case OSIF_TYPE_CONTACTS: return ".vcf";
    case OSIF_TYPE_CALENDAR: return object.version == "2.0" ? ".ics" : ".vcs";
    case OSIF_TYPE_NOTES: return ".vnt";
    default: return ".vmg";
  }
}

// Stores: 1 + pim * 8 + data type.
WORD StoreOf(DWORD dataType, DWORD pim) { return static_cast<WORD>(1 + pim * 8 + dataType); }
bool SplitStore(WORD store, DWORD* dataType, DWORD* pim) {
  if (store == 0 || store > OSIF_PIM_COUNT * 8) return false;
  *pim = (store - 1u) / 8;
  *dataType = (store - 1u) % 8;
  return *dataType <= OSIF_TYPE_MESSAGES;
}

// The parsed objects handed out, by number.
struct Objects {
  std::mutex lock;
  std::map<DWORD, PimObject> live;
  DWORD next = 1;
  // The items' files are read and written under this lock.
  std::mutex items;
};

Objects& O() {
  static Objects* objects = new Objects;  // lives for the process
  return *objects;
}

DWORD Keep(PimObject object) {
  Objects& o = O();
  std::lock_guard<std::mutex> guard(o.lock);
  const DWORD handle = o.next++;
  o.live[handle] = std::move(object);
  return handle;
}

std::optional<PimObject> Find(const OSIF_OBJECT* object) {
  if (!object || object->magic != OSIF_OBJECT_MAGIC) return std::nullopt;
  Objects& o = O();
  std::lock_guard<std::mutex> guard(o.lock);
  auto it = o.live.find(object->handle);
  if (it == o.live.end()) return std::nullopt;
  return it->second;
}

void Release(OSIF_OBJECT* object) {
  if (!object || object->magic != OSIF_OBJECT_MAGIC) return;
  Objects& o = O();
  {
    std::lock_guard<std::mutex> guard(o.lock);
    o.live.erase(object->handle);
  }
  object->magic = 0;
  object->handle = 0;
}

void Fill(OSIF_OBJECT* record, const PimObject& object) {
  record->kind = object.kind;
  std::snprintf(record->version, sizeof record->version, "%s", object.version.c_str());
  record->handle = Keep(object);
  record->magic = OSIF_OBJECT_MAGIC;
}

// The item of a store whose parsed object satisfies match; 0 when none.
template <class Match>
DWORD FindItem(const fs::path& folder, DWORD dataType, Match match, PimObject* found = nullptr) {
  for (const auto& [id, file] : Items(folder)) {
    const auto bytes = ReadBytes(file);
    if (!bytes) continue;
    PimObject object;
    if (pim::ParseObject(dataType, *bytes, &object) != OSIF_OK && object.key.empty()) continue;
    if (match(object)) {
      if (found) *found = std::move(object);
      return id;
    }
  }
  return 0;
}

// ---- the exports ----

BOOL OSIF_IsPresent(DWORD pim);

DWORD OSIF_OpenX(DWORD dataType, DWORD pim, WORD* store) {
  if (!store) return OSIF_FAILED;
  *store = 0;
  if (const DWORD forced = Forced("OSIF_Open")) return forced;
  if (pim >= OSIF_PIM_COUNT) return OSIF_NO_PIM;
  if (pim != 0 && !OSIF_IsPresent(pim)) return OSIF_NO_PIM;
  if (!TypeSupported(dataType)) return OSIF_TYPE_ABSENT;
  if (HostFolder(dataType, pim, true).empty()) return OSIF_ACCESS_DENIED;
  *store = StoreOf(dataType, pim);
  return OSIF_OK;
}

DWORD OSIF_Open(DWORD dataType, WORD* store) { return OSIF_OpenX(dataType, 0, store); }

DWORD OSIF_Close(WORD store) {
  DWORD dataType = 0, pim = 0;
  return SplitStore(store, &dataType, &pim) ? OSIF_OK : OSIF_BAD_HANDLE;
}

DWORD OSIF_FindObject(WORD store, const OSIF_OBJECT* object, DWORD* itemId) {
  if (const DWORD forced = Forced("OSIF_FindObject")) return forced;
  DWORD dataType = 0, pim = 0;
  if (!SplitStore(store, &dataType, &pim)) return OSIF_BAD_HANDLE;
  const auto wanted = Find(object);
  if (!wanted || !itemId) return OSIF_FAILED;
  if (wanted->kind != dataType) return OSIF_TYPE_UNSUPPORTED;
  std::lock_guard<std::mutex> guard(O().items);
  const DWORD id = FindItem(HostFolder(dataType, pim, false), dataType,
                            [&](const PimObject& item) { return item.key == wanted->key; });
  *itemId = id;
  return id ? OSIF_OK : OSIF_NOT_FOUND;
}

DWORD OSIF_AddObject(WORD store, const OSIF_OBJECT* object, DWORD* itemId, DWORD /*flags*/) {
  if (const DWORD forced = Forced("OSIF_AddObject")) return forced;
  DWORD dataType = 0, pim = 0;
  if (!SplitStore(store, &dataType, &pim)) return OSIF_BAD_HANDLE;
  const auto added = Find(object);
  if (!added) return OSIF_FAILED;
  if (added->kind != dataType) return OSIF_TYPE_UNSUPPORTED;
  std::lock_guard<std::mutex> guard(O().items);
  const fs::path folder = HostFolder(dataType, pim, true);
  if (folder.empty()) return OSIF_ACCESS_DENIED;
  const auto items = Items(folder);
  const DWORD id = items.empty() ? 1 : items.rbegin()->first + 1;
  char name[32];
  std::snprintf(name, sizeof name, "%08u%s", static_cast<unsigned>(id), Extension(*added));
  if (!WriteInPlace(folder / name, added->text)) return OSIF_STORE_FAILED;
  if (itemId) *itemId = id;
  return OSIF_OK;
}

DWORD OSIF_ModifyObject(WORD store, DWORD itemId, const OSIF_OBJECT* object, DWORD /*flags*/) {
  if (const DWORD forced = Forced("OSIF_ModifyObject")) return forced;
  DWORD dataType = 0, pim = 0;
  if (!SplitStore(store, &dataType, &pim)) return OSIF_BAD_HANDLE;
  const auto changed = Find(object);
  if (!changed) return OSIF_FAILED;
  std::lock_guard<std::mutex> guard(O().items);
  const auto items = Items(HostFolder(dataType, pim, false));
  const auto it = items.find(itemId);
  if (it == items.end()) return OSIF_NOT_FOUND;
  if (ReadBytes(it->second) == changed->text) return OSIF_OK;  // nothing to change
  return WriteInPlace(it->second, changed->text) ? OSIF_OK : OSIF_STORE_FAILED;
}

DWORD OSIF_ReadObjects(LPCWSTR path, OSIF_READ_CALLBACK callback, void* context) {
  if (const DWORD forced = Forced("OSIF_ReadObjects")) return forced;
  const auto file = HostFile(path, true);
  const auto bytes = file ? ReadBytes(*file) : std::nullopt;
  if (!bytes) return OSIF_FILE_ERROR;
  const auto found = pim::FindObjects(*bytes);
  if (found.empty()) return OSIF_EMPTY_OBJECT;
  // Every object is parsed before any is reported: a file that does not parse reports none.
  std::vector<std::pair<DWORD, PimObject>> parsed;
  for (const pim::FoundObject& object : found) {
    PimObject result;
    if (!object.complete) {
      parsed.emplace_back(OSIF_STREAM_ERROR, PimObject{object.kind, {}, {}, {}, {}});
      continue;
    }
    const DWORD code = pim::ParseObject(object.kind, object.text, &result);
    if (code == OSIF_PARSE_ERROR || code == OSIF_BAD_VERSION) return code;
    parsed.emplace_back(code, std::move(result));
  }
  for (auto& [code, object] : parsed) {
    if (!callback) continue;
    if (code == OSIF_STREAM_ERROR) {
      callback(object.kind, nullptr, code, context);
      continue;
    }
    OSIF_OBJECT record{};
    Fill(&record, object);
    callback(object.kind, &record, code, context);
    Release(&record);  // whatever the callee left
  }
  return OSIF_OK;
}

DWORD OSIF_GetObjectName(DWORD /*dataType*/, const OSIF_OBJECT* object, LPWSTR buffer, DWORD capacity) {
  const auto found = Find(object);
  if (!found) return 0;
  const std::u16string name = platform::text::Utf8ToUtf16(found->name);
  if (buffer && capacity > 0) {
    const std::size_t n = std::min<std::size_t>(name.size(), capacity - 1);
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
  }
  return static_cast<DWORD>(name.size());
}

DWORD OSIF_FreeObject(DWORD /*dataType*/, OSIF_OBJECT* object) {
  Release(object);
  return OSIF_OK;
}

BOOL OSIF_IsPresent(DWORD pim) {
  if (pim == 0) return TRUE;
  if (pim >= OSIF_PIM_COUNT) return FALSE;
  platform::files::HostPath host;
  return platform::files::ResolvePath(PimFolder(pim), platform::files::PathUse::kFile, &host) == ERROR_SUCCESS &&
         host.exists;
}

BOOL OSIF_IsPimSupported(DWORD dataType, DWORD pim) { return OSIF_IsPresent(pim) && TypeSupported(dataType); }

BOOL OSIF_IsSupported(WORD store, DWORD dataType) {
  DWORD storeType = 0, pim = 0;
  return SplitStore(store, &storeType, &pim) && storeType == dataType && TypeSupported(dataType);
}

DWORD OSIF_GetObjectById(WORD store, LPCWSTR name, BYTE* buffer) {
  if (!buffer) return OSIF_FAILED;
  auto* record = reinterpret_cast<OSIF_OBJECT*>(buffer);
  Release(record);
  if (const DWORD forced = Forced("OSIF_GetObjectById")) return forced;
  DWORD dataType = 0, pim = 0;
  if (!SplitStore(store, &dataType, &pim)) return OSIF_BAD_HANDLE;
  const std::string wanted = name ? platform::text::Utf16ToUtf8(std::u16string_view(name, platform::text::WideLength(name)))
                                  : std::string();
  std::lock_guard<std::mutex> guard(O().items);
  const fs::path folder = HostFolder(dataType, pim, false);
  if (Items(folder).empty()) return OSIF_NO_CARD;
  PimObject found;
  if (!FindItem(folder, dataType, [&](const PimObject& item) { return item.name == wanted; }, &found))
    return OSIF_NOT_FOUND;
  Fill(record, found);
  return OSIF_OK;
}

DWORD OSIF_WriteObject(DWORD /*dataType*/, const OSIF_OBJECT* object, LPCWSTR path, DWORD flags) {
  if (const DWORD forced = Forced("OSIF_WriteObject")) return forced;
  const auto found = Find(object);
  if (!found) return OSIF_FAILED;
  platform::files::HostPath host;
  if (!path || platform::files::ResolvePath(path, platform::files::PathUse::kFile, &host) != ERROR_SUCCESS)
    return OSIF_FILE_ERROR;
  if (host.exists && !(flags & 1)) return OSIF_FILE_ERROR;
  return WriteInPlace(host.host, found->text) ? OSIF_OK : OSIF_FILE_ERROR;
}

const char* OSIF_CodeToString(DWORD code) {
  switch (code) {
    case OSIF_OK: return "OSIF_OK";
    case OSIF_FAILED: return "OSIF_FAILED";
    case OSIF_NO_PIM: return "OSIF_NO_PIM";
    case OSIF_TYPE_ABSENT: return "OSIF_TYPE_ABSENT";
    case OSIF_STORE_FAILED: return "OSIF_STORE_FAILED";
    case OSIF_BAD_HANDLE: return "OSIF_BAD_HANDLE";
    case OSIF_NOT_FOUND: return "OSIF_NOT_FOUND";
    case OSIF_ACCESS_DENIED: return "OSIF_ACCESS_DENIED";
    case OSIF_PARSE_ERROR: return "OSIF_PARSE_ERROR";
    case OSIF_NO_CARD: return "OSIF_NO_CARD";
    case OSIF_BAD_VERSION: return "OSIF_BAD_VERSION";
    case OSIF_FILE_ERROR: return "OSIF_FILE_ERROR";
    case OSIF_STORE_FULL: return "OSIF_STORE_FULL";
    case OSIF_NO_STORE: return "OSIF_NO_STORE";
    case OSIF_TYPE_UNSUPPORTED: return "OSIF_TYPE_UNSUPPORTED";
    case OSIF_UNCHANGED: return "OSIF_UNCHANGED";
    case OSIF_EMPTY_OBJECT: return "OSIF_EMPTY_OBJECT";
    case OSIF_STREAM_ERROR: return "OSIF_STREAM_ERROR";
    default: return "OSIF_UNKNOWN";
  }
}

// The vCard class's export: the name of the first card of a file.
int BTvCard_ParseName(LPCWSTR path, char* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  buffer[0] = 0;
  const auto file = HostFile(path, true);
  const auto bytes = file ? ReadBytes(*file) : std::nullopt;
  if (!bytes) return 0;
  for (const pim::FoundObject& found : pim::FindObjects(*bytes)) {
    if (found.kind != OSIF_TYPE_CONTACTS || !found.complete) continue;
    PimObject card;
    pim::ParseObject(found.kind, found.text, &card);
    if (card.name.empty()) return 0;
    const int n = std::min<int>(static_cast<int>(card.name.size()), capacity - 1);
    std::copy(card.name.begin(), card.name.begin() + n, buffer);
    buffer[n] = 0;
    return n;
  }
  return 0;
}

using BTvCardParseName = int (*)(LPCWSTR path, char* buffer, int capacity);

}  // namespace

void RegisterFerrowLibrary() {
  using platform::kernel::Export;
  platform::kernel::RegisterLibrary(
      kFerrowLibrary,
      {Export("OSIF_Open", &OSIF_Open), Export("OSIF_OpenX", &OSIF_OpenX), Export("OSIF_Close", &OSIF_Close),
       Export("OSIF_FindObject", &OSIF_FindObject), Export("OSIF_AddObject", &OSIF_AddObject),
       Export("OSIF_ModifyObject", &OSIF_ModifyObject), Export("OSIF_ReadObjects", &OSIF_ReadObjects),
       Export("OSIF_GetObjectName", &OSIF_GetObjectName), Export("OSIF_FreeObject", &OSIF_FreeObject),
       Export("OSIF_IsPresent", &OSIF_IsPresent), Export("OSIF_IsPimSupported", &OSIF_IsPimSupported),
       Export("OSIF_IsSupported", &OSIF_IsSupported), Export("OSIF_GetObjectById", &OSIF_GetObjectById),
       Export("OSIF_WriteObject", &OSIF_WriteObject), Export("OSIF_CodeToString", &OSIF_CodeToString),
       Export("BTvCard_ParseName", &BTvCard_ParseName)});
  platform::kernel::SetLibraryPresent(kFerrowLibrary, ReadSetting("Absent") == 0);
}

std::u16string FerrowFolder(DWORD dataType, DWORD pim) {
  const char* type = dataType < OSIF_TYPE_COUNT ? kTypeFolders[dataType] : "Other";
  return PimFolder(pim) + u"\\" + platform::text::Utf8ToUtf16(type);
}

std::vector<std::string> FerrowItems(DWORD dataType, DWORD pim) {
  std::vector<std::string> texts;
  std::lock_guard<std::mutex> guard(O().items);
  for (const auto& [id, file] : Items(HostFolder(dataType, pim, false))) {
    if (auto bytes = ReadBytes(file)) texts.push_back(std::move(*bytes));
  }
  return texts;
}

std::u16string FerrowAddItem(DWORD dataType, const std::string& text, DWORD pim) {
  std::lock_guard<std::mutex> guard(O().items);
  const fs::path folder = HostFolder(dataType, pim, true);
  if (folder.empty()) return {};
  const auto items = Items(folder);
  const DWORD id = items.empty() ? 1 : items.rbegin()->first + 1;
  PimObject object;
  pim::ParseObject(dataType, text, &object);
  object.kind = dataType;
  char name[32];
  std::snprintf(name, sizeof name, "%08u%s", static_cast<unsigned>(id), Extension(object));
  if (!WriteInPlace(folder / name, text)) return {};
  return FerrowFolder(dataType, pim) + u"\\" + platform::text::Utf8ToUtf16(name);
}

void FerrowClear() {
  {
    std::lock_guard<std::mutex> guard(O().items);
    platform::files::HostPath host;
    if (platform::files::ResolvePath(LocalAppData() + u"\\Ferrow", platform::files::PathUse::kFile, &host) ==
            ERROR_SUCCESS &&
        host.exists) {
      std::error_code error;
      fs::remove_all(host.host, error);
    }
  }
  SHDeleteKeyA(HKEY_CURRENT_USER, kTestKey);
  platform::kernel::SetLibraryPresent(kFerrowLibrary, true);
}

void SetFerrowPresent(bool present) {
  WriteSetting("Absent", present ? 0 : 1);
  platform::kernel::SetLibraryPresent(kFerrowLibrary, present);
}

void SetFerrowTypeSupported(DWORD dataType, bool supported) {
  if (dataType >= 32) return;
  DWORD mask = ReadSetting("UnsupportedTypes");
  mask = supported ? (mask & ~(1u << dataType)) : (mask | (1u << dataType));
  WriteSetting("UnsupportedTypes", mask);
}

void SetFerrowFailure(const std::string& call, DWORD code) { WriteSetting("Fail " + call, code); }

CBTvCard::CBTvCard() : name_{} {}
CBTvCard::~CBTvCard() = default;

BOOL CBTvCard::Parse(LPCWSTR path) {
  name_[0] = 0;
  HMODULE module = LoadLibraryA(kFerrowLibrary);
  if (!module) return FALSE;
  auto parse = reinterpret_cast<BTvCardParseName>(GetProcAddress(module, "BTvCard_ParseName"));
  const int n = parse ? parse(path, name_, static_cast<int>(sizeof name_)) : 0;
  FreeLibrary(module);
  return n > 0 ? TRUE : FALSE;
}

int CBTvCard::getName(char* buffer, int capacity) const {
  if (!buffer || capacity <= 0) return 0;
  const int n = std::min<int>(static_cast<int>(std::char_traits<char>::length(name_)), capacity - 1);
  std::copy(name_, name_ + n, buffer);
  buffer[n] = 0;
  return n;
}

}  // namespace platform::hosts
