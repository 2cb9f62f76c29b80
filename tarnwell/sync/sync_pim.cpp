/*
 * Puts one switch in front of the object-store library: while backup mode is on, the setup
 * wrappers trace their name and return fixed answers, otherwise they pass their arguments on and
 * return the library's status as it is. The switch is process-wide and is read at each call.
 * Saving an object as a file goes to the library in either mode, since the library supplies the
 * object's name and writes its contents.
 */
#include "tarnwell/sync/sync_pim.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/base/text.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/profiles/pim_if.h"
#include "tarnwell/sync/sync_trace.h"

namespace tarnwell {

namespace {

using namespace platform::hosts;

// Atomic because any thread may read it. A change takes effect at the next wrapper call, even for
// a handle that was opened in the other mode.
std::atomic<bool> g_backup{false};

// F has to be the function type that belongs to the export called name; nothing here compares the
// two.
template <class F, class... Args>
DWORD Call(const char* name, Args... args) {
  return sync_OSIF<F>(name, args...);
}

// True (traced) when backup mode answers in place of the library.
bool Backup(const char* wrapper) {
  if (!g_backup) return false;
  SYNC_TRACE("SYNC:  %s", wrapper);
  return true;
}

// Testing for 128 first keeps a wide character from being narrowed into a forbidden one: U+013A
// cut to a byte would be 0x3A, the ':'. The lower bound of 32 also keeps out 0, which strchr would
// find as the terminator.
bool IsNameCharacter(WCHAR c) { return c >= 32 && (c >= 128 || !std::strchr("<>:\"/\\|?*", static_cast<char>(c))); }

}  // namespace

// Keeps the library loaded for the engines' lifetime.
void sync_OSIF_KeepLibrary() {
  // The object is never deleted, so its hold on the library lasts until the process ends. The
  // static makes repeated calls cheap and creates it once.
  static CPimIF* keeper = new CPimIF;  // lives for the process
  (void)keeper;
}

DWORD sync_OSIF_Open(UINT16 store, WORD* handle) {
  if (Backup("sync_OSIF_Open")) {
    // This handle is not one of the library's. It serves only because the other wrappers ignore
    // their handle while backup mode is on.
    if (handle) *handle = 1;
    return OSIF_OK;
  }
  return Call<OsifOpen>("OSIF_Open", static_cast<DWORD>(store), handle);
}

DWORD sync_OSIF_Close(WORD handle) {
  if (Backup("sync_OSIF_Close")) return OSIF_OK;
  return Call<OsifClose>("OSIF_Close", handle);
}

DWORD sync_OSIF_CL_Open(WORD handle, DWORD reserved, LPCWSTR configurationFolder) {
  if (Backup("sync_OSIF_CL_Open")) return OSIF_OK;
  return Call<OsifClOpen>("OSIF_CL_Open", handle, reserved, configurationFolder);
}

DWORD sync_OSIF_CL_Close(WORD handle) {
  if (Backup("sync_OSIF_CL_Close")) return OSIF_OK;
  return Call<OsifClClose>("OSIF_CL_Close", handle);
}

DWORD sync_OSIF_CL_GetCurrentAnchor(WORD handle, tSYNC_ANCHOR* anchor) {
  if (Backup("sync_OSIF_CL_GetCurrentAnchor")) {
    if (anchor) *anchor = tSYNC_ANCHOR{};
    return OSIF_OK;
  }
  return Call<OsifClGetCurrentAnchor>("OSIF_CL_GetCurrentAnchor", handle, anchor);
}

DWORD sync_OSIF_CL_GetDatabaseId(WORD handle, char* id) {
  if (Backup("sync_OSIF_CL_GetDatabaseId")) {
    if (id) std::snprintf(id, OSIF_DATABASE_ID_SIZE, "%s", "UnknownDBID");
    return OSIF_OK;
  }
  return Call<OsifClGetDatabaseId>("OSIF_CL_GetDatabaseId", handle, id);
}

DWORD sync_OSIF_GetObjectCount(WORD handle, DWORD reserved, DWORD* count) {
  if (Backup("sync_OSIF_GetObjectCount")) {
    if (count) *count = 1;
    return OSIF_OK;
  }
  return Call<OsifGetObjectCount>("OSIF_GetObjectCount", handle, reserved, count);
}

DWORD sync_OSIF_SetFolder(WORD handle, LPCWSTR folder) {
  if (Backup("sync_OSIF_SetFolder")) return OSIF_OK;
  return Call<OsifSetFolder>("OSIF_SetFolder", handle, folder);
}

DWORD sync_OSIF_GetCfgFolder(UINT16 store, LPWSTR folder, DWORD capacity, DWORD* changed) {
  // Answers 1 and leaves both folder and changed unwritten, so a caller must not rely on either
  // after this result.
  if (Backup("sync_OSIF_GetCfgFolder")) return 1;
  return Call<OsifGetCfgFolder>("OSIF_GetCfgFolder", static_cast<DWORD>(store), folder, capacity, changed);
}

void sync_OSIF_SetIsBackupRequired(bool required) {
  g_backup = required;
  SYNC_TRACE("SYNC:  sync_OSIF_SetIsBackupRequired(%s)", required ? "TRUE" : "FALSE");
}

bool sync_OSIF_IsBackupRequired() { return g_backup; }

// Builds a clean name, then tries "name", "name(1)" up to "name(299)" and writes to the first path
// not yet taken. A failed write is not retried under another number; its status is returned.
int sync_BackupObject(UINT16 store, const OSIF_OBJECT* object, const std::u16string& folder) {
  constexpr std::size_t kPath = 260;
  const std::u16string directory = folder + u"\\" + platform::text::Utf8ToUtf16(sync_StoreName(store));
  if (!btIsFolder(directory.c_str())) btCreateFolder(directory.c_str(), nullptr);
  const char16_t* extension = store == SYNC_STORE_PHONEBOOK ? u"vcf" : store == SYNC_STORE_CALENDAR ? u"vcs" : u"unsupported";

  // Zeroed beforehand because the call's status is not looked at: if no name arrives, the name is
  // empty and the files become ".vcf", "(1).vcf" and so on.
  WCHAR raw[kPath + 1] = {};
  Call<OsifGetObjectName>("OSIF_GetObjectName", static_cast<DWORD>(store), object, raw, static_cast<DWORD>(kPath + 1));
  std::u16string name;
  // Each forbidden character becomes one space, so "a/b" is saved as "a b". Different objects can
  // thus end up with the same name, which the numbering below settles.
  for (const WCHAR* c = raw; *c && name.size() < kPath; ++c) name += IsNameCharacter(*c) ? *c : u' ';

  for (int n = 0; n < 300; ++n) {
    std::u16string file = name;
    if (n > 0) file += platform::text::Utf8ToUtf16("(" + std::to_string(n) + ")");
    std::u16string path = directory + u"\\" + file + u"." + extension;
    if (path.size() > kPath) path.resize(kPath);
    if (btIsFile(path.c_str())) continue;
    const DWORD status = Call<OsifWriteObject>("OSIF_WriteObject", static_cast<DWORD>(store), object, path.c_str(),
                                               static_cast<DWORD>(1));
    if (status == OSIF_OK) {
      SYNC_TRACE("SYNC:  sync_BackupObject(%S), OK", path.c_str());
    } else {
      SYNC_TRACE_ERROR("SYNC:  sync_BackupObject(%S), err:%d", path.c_str(), static_cast<int>(status));
    }
    return static_cast<int>(status);
  }
  return static_cast<int>(OSIF_FILE_ERROR);
}

}  // namespace tarnwell
