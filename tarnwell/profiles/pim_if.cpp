/*
 * Passes contact, calendar, note and message operations to a library that is loaded on first use
 * and called through exports looked up by name. The object calls first get a store handle from
 * OpenStore, which opens a store once and keeps the handle for all instances. The module, the
 * handles and one object buffer are shared by the process; the last instance to go closes the
 * handles and then unloads the library. GetOwnerCardFile combines these parts to turn a stored
 * contact or a configured path into the path of a card file.
 */
#include "tarnwell/profiles/pim_if.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/kernel/libraries.h"
#include "tarnwell/config/service_cfg.h"

namespace tarnwell {

namespace {

using namespace platform::hosts;

// Path length in UTF-16 units, terminator included. The buffer a caller gives GetOwnerCardFile
// must hold this many.
constexpr DWORD kPathUnits = 260;

// What all instances share. The lock covers the count, the handle table and the module; the
// buffer lock holds the shared object buffer from a fetch to the write of what was fetched.
struct Shared {
  std::mutex lock;
  std::mutex bufferLock;
  int instances = 0;
  // Indexed by pim, then by data type; 0 means not open.
  WORD stores[OSIF_PIM_COUNT][OSIF_TYPE_COUNT] = {};
  HMODULE module = nullptr;
  // The alignment is needed because the bytes are read in place as an OSIF_OBJECT.
  alignas(OSIF_OBJECT) BYTE objectBuffer[OSIF_OBJECT_BUFFER_SIZE] = {};
};

Shared& S() {
  // It is never deleted, so the locks stay usable for instances destroyed while the process exits.
  static Shared* shared = new Shared;  // lives for the process
  return *shared;
}

// The library's entry of that name; null when the library or the export is missing.
template <class F>
F Entry(const char* name) {
  // Takes the shared lock, which is not recursive, so it must not be called with that lock held. A
  // failed load is not remembered, and the next call tries again. The address returned is good
  // only until the last instance unloads the module.
  Shared& s = S();
  HMODULE module;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.module) s.module = LoadLibraryA(kFerrowLibrary);
    module = s.module;
  }
  if (!module) return nullptr;
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

bool IsNameCharacter(WCHAR c) {
  if (c < 32) return false;
  // Characters from 128 up are tested as 'a', since narrowing could turn them into a forbidden
  // one: U+012F would become 0x2F, a slash.
  return !std::strchr("\\/:*?<>|\"", c < 128 ? static_cast<char>(c) : 'a');
}

}  // namespace

CPimIF::CPimIF(DWORD pim) : m_pim(pim) {
  Shared& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.instances++ == 0) std::memset(s.objectBuffer, 0, sizeof s.objectBuffer);
}

CPimIF::~CPimIF() {
  Shared& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (--s.instances > 0) return;
  if (s.module) {
    // Looked up directly because the lock is already held and Entry would wait for it forever. The
    // stores are closed before FreeLibrary, as the close function lives in the module.
    auto close = reinterpret_cast<OsifClose>(GetProcAddress(s.module, "OSIF_Close"));
    for (auto& row : s.stores) {
      for (WORD& store : row) {
        if (store && close) close(store);
        store = 0;
      }
    }
    FreeLibrary(s.module);
    // A null module makes the next instance load the library afresh.
    s.module = nullptr;
  } else {
    std::memset(s.stores, 0, sizeof s.stores);
  }
}

WORD CPimIF::OpenStore(DWORD dataType, DWORD pim) {
  // Both values index the handle table. The return value 0 stands for every failure.
  if (dataType >= OSIF_TYPE_COUNT || pim >= OSIF_PIM_COUNT) return 0;
  Shared& s = S();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.stores[pim][dataType]) return s.stores[pim][dataType];
  }
  WORD store = 0;
  // The lock is free during the open, since Entry needs it, so two threads may open the same store
  // at once; the second check under the lock settles which handle stays.
  if (pim == 0) {
    auto open = Entry<OsifOpen>("OSIF_Open");
    if (!open) return 0;
    m_lastResult = open(dataType, &store);
  } else {
    auto open = Entry<OsifOpenX>("OSIF_OpenX");
    if (!open) return 0;
    m_lastResult = open(dataType, pim, &store);
  }
  // A failed open is not stored, so a later call tries again.
  if (m_lastResult != OSIF_OK) return 0;
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.stores[pim][dataType]) {  // another thread opened it meanwhile: keep one
    if (auto close = reinterpret_cast<OsifClose>(GetProcAddress(s.module, "OSIF_Close"))) close(store);
    return s.stores[pim][dataType];
  }
  s.stores[pim][dataType] = store;
  return store;
}

DWORD CPimIF::FindObject(DWORD dataType, const OSIF_OBJECT* object, DWORD* itemId) {
  const WORD store = OpenStore(dataType, m_pim);
  auto find = Entry<OsifFindObject>("OSIF_FindObject");
  // One code covers a store that would not open and a missing export. If the open itself failed,
  // m_lastResult keeps the library's code for it.
  if (!store || !find) return OSIF_NO_STORE;
  return m_lastResult = find(store, object, itemId);
}

DWORD CPimIF::AddObject(DWORD dataType, const OSIF_OBJECT* object, DWORD* itemId, OSIF_ANCHOR* anchor) {
  const WORD store = OpenStore(dataType, m_pim);
  auto add = Entry<OsifAddObject>("OSIF_AddObject");
  if (!store || !add) return OSIF_NO_STORE;
  return m_lastResult = add(store, object, itemId, anchor);
}

DWORD CPimIF::ModifyObject(DWORD dataType, DWORD itemId, const OSIF_OBJECT* object, OSIF_ANCHOR* anchor) {
  const WORD store = OpenStore(dataType, m_pim);
  auto modify = Entry<OsifModifyObject>("OSIF_ModifyObject");
  if (!store || !modify) return OSIF_NO_STORE;
  return m_lastResult = modify(store, itemId, object, anchor);
}

DWORD CPimIF::ReadObjects(LPCWSTR path, OSIF_READ_CALLBACK callback, void* context) {
  auto read = Entry<OsifReadObjects>("OSIF_ReadObjects");
  if (!read) return 3;
  m_lastResult = read(path, callback, context);
  // Any failure becomes 3; when the library was called, its own code is in m_lastResult.
  return m_lastResult == OSIF_OK ? 0 : 3;
}

DWORD CPimIF::GetObjectName(DWORD dataType, const OSIF_OBJECT* object, LPWSTR buffer, DWORD capacity) {
  auto name = Entry<OsifGetObjectName>("OSIF_GetObjectName");
  if (!name) return 0;
  // The result is a length, so it is not put in m_lastResult.
  return name(dataType, object, buffer, capacity);
}

DWORD CPimIF::FreeObject(DWORD dataType, OSIF_OBJECT* object) {
  auto release = Entry<OsifFreeObject>("OSIF_FreeObject");
  if (!release) return 0;
  return m_lastResult = release(dataType, object);
}

BOOL CPimIF::IsPimSupported(DWORD dataType, DWORD pim) {
  // Another pim is asked about without opening a store, and only if it is present. For pim 0 the
  // library's query needs an open handle.
  if (pim != 0) {
    auto present = Entry<OsifIsPresent>("OSIF_IsPresent");
    auto supported = Entry<OsifIsPimSupported>("OSIF_IsPimSupported");
    if (!present || !supported || !present(pim)) return FALSE;
    return supported(dataType, pim);
  }
  const WORD store = OpenStore(dataType, 0);
  auto supported = Entry<OsifIsSupported>("OSIF_IsSupported");
  if (!store || !supported) return FALSE;
  return supported(store, dataType);
}

DWORD CPimIF::GetDataType(LPCWSTR fileName) {
  if (!fileName) return OSIF_TYPE_NONE;
  const std::u16string_view name(fileName, platform::text::WideLength(fileName));
  const std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return OSIF_TYPE_NONE;
  // Only the text after the last dot counts: "a.b.ics" is a calendar file.
  const std::u16string_view extension = name.substr(dot + 1);
  if (extension == u"vcf" || extension == u"vcd") return OSIF_TYPE_CONTACTS;
  if (extension == u"vcs" || extension == u"ics") return OSIF_TYPE_CALENDAR;
  if (extension == u"vnt") return OSIF_TYPE_NOTES;
  if (extension == u"vmg") return OSIF_TYPE_MESSAGES;
  return OSIF_TYPE_NONE;
}

DWORD CPimIF::GetOwnerCardFile(LPWSTR path, LPCSTR source) {
  if (!path) return PIM_CARD_NO_BUFFER;
  path[0] = 0;
  std::string cardName;
  if (source) {
    cardName = source;
  } else {
    CBTOPPServiceCfg settings;
    settings.Read();
    const std::string& value = settings.m_defaultBusinessCard;
    if (value.empty() || value == "0") return PIM_CARD_NONE;
    // A setting such as FILE:C:\me.vcf already names a file, so the rest is copied to path and no
    // store is opened. Other values name a contact to fetch.
    if (value.rfind("FILE:", 0) == 0) {
      const std::string file = value.substr(5);
      const int n = MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, path, static_cast<int>(kPathUnits));
      if (n <= 0) path[0] = 0;
      return PIM_CARD_OK;
    }
    cardName = value;
  }
  const WORD store = OpenStore(OSIF_TYPE_CONTACTS, m_pim);
  auto fetch = Entry<OsifGetObjectById>("OSIF_GetObjectById");
  auto write = Entry<OsifWriteObject>("OSIF_WriteObject");
  if (!store || !fetch || !write) return PIM_CARD_FAILURE;
  WCHAR wideName[kPathUnits];
  if (MultiByteToWideChar(CP_ACP, 0, cardName.c_str(), -1, wideName, static_cast<int>(kPathUnits)) <= 0)
    wideName[0] = 0;
  // Held until return, so that no other fetch replaces the object while its name is read and it is
  // written. GetObjectName takes the shared lock meanwhile, so this lock must not be taken with
  // that one held.
  std::lock_guard<std::mutex> bufferGuard(S().bufferLock);
  BYTE* buffer = S().objectBuffer;
  m_lastResult = fetch(store, wideName, buffer);
  if (m_lastResult == OSIF_NOT_FOUND) return PIM_CARD_NOT_FOUND;
  if (m_lastResult == OSIF_NO_CARD) return PIM_CARD_NONE;
  if (m_lastResult != OSIF_OK) return PIM_CARD_FAILURE;
  const auto* object = reinterpret_cast<const OSIF_OBJECT*>(buffer);

  WCHAR folder[kPathUnits];
  const DWORD folderLength = GetTempPathW(kPathUnits, folder);
  // GetTempPathW gives 0 on failure and the size it needs when the buffer is too small.
  if (folderLength == 0 || folderLength >= kPathUnits) return PIM_CARD_FAILURE;
  std::u16string name;
  // The first call, without a buffer, asks for the length; the second fills a string with one unit
  // to spare.
  const DWORD needed = GetObjectName(OSIF_TYPE_CONTACTS, object, nullptr, 0);
  if (needed > 0) {
    std::u16string raw(needed + 1, u'\0');
    GetObjectName(OSIF_TYPE_CONTACTS, object, raw.data(), needed + 1);
    for (WCHAR c : raw) {
      if (c == 0) break;
      if (IsNameCharacter(c)) name += c;
    }
  }
  // The folder, the name, ".vcf" and the terminator fit the path.
  const std::size_t room = kPathUnits - folderLength - 5;
  if (name.size() > room) name.resize(room);
  if (name.empty()) name = u"default";
  std::u16string file(folder, folderLength);
  file += name;
  file += u".vcf";
  if (write(OSIF_TYPE_CONTACTS, object, reinterpret_cast<LPCWSTR>(file.c_str()), 1) != OSIF_OK) return PIM_CARD_FAILURE;
  // Copied only once the file is written; a failure before this leaves path empty.
  std::copy(file.begin(), file.end(), path);
  path[file.size()] = 0;
  return PIM_CARD_OK;
}

// The caller must not use the address after the last instance is gone.
FARPROC CPimIF::ExportAddress(const char* name) { return Entry<FARPROC>(name); }

const char* CPimIF::CodeToString(DWORD code) {
  auto text = Entry<OsifCodeToString>("OSIF_CodeToString");
  return text ? text(code) : "";
}

}  // namespace tarnwell
