// The object records: a static pool of 32 on a free list, their names and types, and the files
// they create, open, write, read, close and delete. An object in the store is named by its
// absolute path inside the store's current folder, and its name must stay in that folder.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "application/library/ftp/obex/store_paths.h"
#include "application/library/ftp/obex/wexlow_api.h"
#include "platform/base/errors.h"
#include "platform/files/crt_files.h"
#include "platform/files/files.h"
#include "platform/kernel/handles.h"

namespace wexlow {
namespace {

// A slot here pairs with the same slot of g_temporaryInUse, so at most two objects created without
// a name can be receiving at once.
constexpr const WCHAR* kTemporaryNames[2] = {u"obp15378.tmp", u"obp15379.tmp"};
constexpr const WCHAR kFixedCardName[] = u"mycard.vcf";

struct Pool {
  // The body runs after the members are built, so zeroing the records cannot wipe the links made
  // here. The list head must be initialised before the first insert.
  Pool() {
    obexutil::ListInit(&free_list);
    for (auto& record : records) obexutil::ListInsertTail(&free_list, &record.link);
  }
  std::mutex lock;
  obexutil::LIST_LINK free_list;
  OBSTORE_OBJECT records[OBSTORE_POOL_SIZE] = {};
};

Pool g_pool;
bool g_temporaryInUse[2] = {false, false};
std::u16string g_defaultVcard = kFixedCardName;
std::atomic<std::uint32_t> g_writeCalls{0};
std::atomic<std::uint32_t> g_readCalls{0};

std::u16string NameOf(const OBSTORE_OBJECT* object) { return std::u16string(object->name, object->name_len); }

// Folds only ASCII letters, so the locale has no effect. The last comparison makes a mere prefix
// unequal: "text" does not match "text/x-vCard".
bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// Compares pointers, not text: temp_name is either null or one of the two table entries. With null
// nothing matches and no slot is freed.
void ReleaseTemporaryName(OBSTORE_OBJECT* object) {
  for (int i = 0; i < 2; ++i)
    if (object->temp_name == kTemporaryNames[i]) g_temporaryInUse[i] = false;
  object->temp_name = nullptr;
}

// The caller must hold g_pool.lock. The caller's handle is nulled because the record may be handed
// out again at once.
void ReturnToPool(OBSTORE_OBJECT** handle) {
  OBSTORE_OBJECT* object = *handle;
  ReleaseTemporaryName(object);
  obexutil::ListInsertTail(&g_pool.free_list, &object->link);
  *handle = nullptr;
}

// Write and read share this: one transfer, then the progress reports.
std::uint8_t Transfer(OBSTORE_OBJECT* object, std::uint16_t count, std::size_t moved, std::atomic<std::uint32_t>& calls) {
  // Only a complete transfer counts: a short one is refused and leaves bytes_done where it was.
  std::uint8_t status = OBSTORE_REFUSED;
  if (moved == count) {
    if (object->bytes_done == 0 && object->progress) object->progress(object->context, 0, object->object_len);
    object->bytes_done += count;
    status = OBSTORE_OK;
  }
  // The counter is shared by all objects moving in the same direction, and fetch_add gives its
  // value before the increment. Calls 0, 5, 10 and so on report, as does the one that reaches
  // object_len. For a 1000-byte object read in two halves with the counter at 1, the first read
  // reports 0 at its start, the second reports 1000.
  const std::uint32_t taken = calls.fetch_add(1);
  if ((taken % 5 == 0 || object->bytes_done == object->object_len) && object->progress)
    object->progress(object->context, object->bytes_done, object->object_len);
  return status;
}

}  // namespace

void ReleaseTemporaryNames() { g_temporaryInUse[0] = g_temporaryInUse[1] = false; }

OBSTORE_OBJECT* OBSTORE_New() {
  std::lock_guard<std::mutex> guard(g_pool.lock);
  if (obexutil::ListEmpty(&g_pool.free_list)) return nullptr;
  // The cast from link to record holds only while link is the first member of OBSTORE_OBJECT.
  auto* object = reinterpret_cast<OBSTORE_OBJECT*>(obexutil::ListRemoveHead(&g_pool.free_list));
  object->file = nullptr;
  object->flags = 0;
  object->name_len = 0;
  object->name[0] = 0;
  object->type_len = 0;
  object->type[0] = 0;
  object->object_len = 0;
  object->bytes_done = 0;
  object->temp_name = nullptr;
  object->folder = nullptr;
  // name_ptr points into the record itself, so a byte copy of a record would still refer to the
  // original's name.
  object->name_ptr = object->name;
  return object;
}

std::uint8_t OBSTORE_RegisterCallback(OBSTORE_OBJECT* object, OBSTORE_ProgressCallback callback, std::uintptr_t context) {
  if (!object || !callback) return 0;
  object->progress = callback;
  object->context = context;
  return 1;
}

// A name may arrive in pieces, each added to the last. Null or empty text changes nothing and
// still gives OBSTORE_OK.
std::uint8_t OBSTORE_AppendName(OBSTORE_OBJECT* object, const WCHAR* text) {
  if (!object || !text || !*text) return OBSTORE_OK;
  const std::size_t length = TextLength(text);
  // Checked before the copy, so a refused piece leaves the earlier ones intact. The terminator
  // needs one unit beyond OBSTORE_MAX_NAME.
  if (object->name_len + length > OBSTORE_MAX_NAME) return OBSTORE_REFUSED;
  std::memcpy(object->name + object->name_len, text, length * sizeof(WCHAR));
  object->name_len = static_cast<std::uint16_t>(object->name_len + length);
  object->name[object->name_len] = 0;
  return OBSTORE_OK;
}

// The result counts the terminator: "mycard.vcf" has 10 units, needs a capacity of 11 and returns
// 11. Too small a buffer gives 0 and is left untouched.
std::uint16_t OBSTORE_ReadName(OBSTORE_OBJECT* object, WCHAR* out, std::uint16_t capacity) {
  if (!object || !out || capacity == 0 || capacity < object->name_len + 1) return 0;
  std::memcpy(out, object->name, object->name_len * sizeof(WCHAR));
  out[object->name_len] = 0;
  return static_cast<std::uint16_t>(object->name_len + 1);
}

std::uint8_t OBSTORE_AppendType(OBSTORE_OBJECT* object, const char* text) {
  if (!object || !text || !*text) return OBSTORE_OK;
  const std::size_t length = std::strlen(text);
  if (object->type_len + length > OBSTORE_MAX_TYPE) return OBSTORE_REFUSED;
  std::memcpy(object->type + object->type_len, text, length);
  object->type_len = static_cast<std::uint8_t>(object->type_len + length);
  object->type[object->type_len] = 0;
  return OBSTORE_OK;
}

void OBSTORE_SetNameDefault(OBSTORE_OBJECT*) {}

// The fallback is only returned, not stored in the object, and it ignores the name set by
// OBSTORE_SetDefaultvCard.
const WCHAR* OBSTORE_GetName(OBSTORE_OBJECT* object) {
  return object && object->name_len ? object->name : kFixedCardName;
}

// Keeps its own copy of the name, at most 259 units. OBSTORE_Open uses it for a vCard request that
// carries no name.
std::uint8_t OBSTORE_SetDefaultvCard(const WCHAR* name) {
  if (!name || !*name || TextLength(name) >= 260) return 0;
  g_defaultVcard = name;
  return 1;
}

std::uint32_t OBSTORE_GetObjectLen(OBSTORE_OBJECT* object) { return object ? object->object_len : 0; }

// An object without a name is written under a temporary one, which OBSTORE_Close exchanges for the
// final name. An existing file of the same name is emptied by the "wb" mode.
std::uint8_t OBSTORE_Create(OBSTORE_OBJECT* object, std::uint8_t in_store) {
  if (!object) return OBSTORE_REFUSED;
  std::u16string folder;
  if (in_store) {
    if (LeavesFolder(NameOf(object))) return OBSTORE_REFUSED;
    if (!CurrentStoreFolder(&folder)) return OBSTORE_NOT_FOUND;
    object->flags |= OBSTORE_IN_STORE_DIR;
  }
  std::u16string name = NameOf(object);
  if (name.empty()) {
    // Takes the first free slot. The slot stays taken, even if opening the file fails, until the
    // object returns to the pool.
    for (int i = 0; i < 2 && !object->temp_name; ++i)
      if (!g_temporaryInUse[i]) {
        g_temporaryInUse[i] = true;
        object->temp_name = kTemporaryNames[i];
      }
    if (!object->temp_name) {
      object->flags = 0;
      return OBSTORE_NOT_FOUND;
    }
    name = object->temp_name;
  }
  const std::u16string path = in_store ? InFolder(folder, name) : name;
  // Cleared so that an error left by an earlier call cannot be taken for this one's below.
  SetLastError(0);
  object->file = crt::_wfopen(path.c_str(), u"wb");
  if (object->file) return OBSTORE_OK;
  const DWORD error = GetLastError();
  // With the flags gone, a later OBSTORE_Delete goes by its own in_store argument alone.
  object->flags = 0;
  return error == ERROR_ACCESS_DENIED ? OBSTORE_REFUSED : OBSTORE_NOT_FOUND;
}

std::uint8_t OBSTORE_Open(OBSTORE_OBJECT* object, std::uint8_t in_store) {
  if (!object) return OBSTORE_REFUSED;
  if (object->name[0] == 0) {
    // A caller may clear the name's characters and leave name_len: the default replaces it.
    object->name_len = 0;
    const WCHAR* chosen = u"index.txt";
    // The type picks the default: "TEXT/X-VCARD" gives the default card, an empty or unknown type
    // keeps index.txt.
    if (EqualsNoCase(object->type, "text/x-vCard")) chosen = g_defaultVcard.c_str();
    else if (EqualsNoCase(object->type, "x-obex/folder-listing")) chosen = u"index_s.xml";
    OBSTORE_AppendName(object, chosen);
    object->flags |= OBSTORE_NAME_DEFAULTED;
  }
  std::u16string path = NameOf(object);
  if (in_store) {
    if (LeavesFolder(path)) return OBSTORE_REFUSED;
    std::u16string folder;
    if (!CurrentStoreFolder(&folder)) return OBSTORE_NOT_FOUND;
    object->flags |= OBSTORE_IN_STORE_DIR;
    path = InFolder(folder, path);
  }
  object->file = nullptr;
  // The probe opens existing files only and learns the length, which progress reports need before
  // the first byte moves. It is closed before the file is opened for reading.
  HANDLE probe = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    const DWORD size = GetFileSize(probe, nullptr);
    CloseHandle(probe);
    object->object_len = size;
    // GetFileSize returns 0xFFFFFFFF on failure; file then stays null and the result is
    // OBSTORE_NOT_FOUND. An empty file opens normally with length 0.
    if (size != 0xFFFFFFFFu) object->file = crt::_wfopen(path.c_str(), u"rb");
  }
  return object->file ? OBSTORE_OK : OBSTORE_NOT_FOUND;
}

std::uint8_t OBSTORE_Write(OBSTORE_OBJECT* object, const std::uint8_t* data, std::uint16_t count) {
  if (!object || !object->file) return OBSTORE_REFUSED;
  const std::size_t moved = count ? std::fwrite(data, 1, count, object->file) : 0;
  return Transfer(object, count, moved, g_writeCalls);
}

// Ask for no more than remains. With a 100-byte file, a first read of 60 succeeds; a second of 60
// moves 40 bytes and is refused, with bytes_done still 60.
std::uint8_t OBSTORE_Read(OBSTORE_OBJECT* object, std::uint8_t* buffer, std::uint16_t count) {
  if (!object || !object->file) return OBSTORE_REFUSED;
  const std::size_t moved = count ? std::fread(buffer, 1, count, object->file) : 0;
  return Transfer(object, count, moved, g_readCalls);
}

std::uint8_t OBSTORE_Close(OBSTORE_OBJECT** handle) {
  if (!handle || !*handle) return OBSTORE_REFUSED;
  std::lock_guard<std::mutex> guard(g_pool.lock);
  OBSTORE_OBJECT* object = *handle;
  std::uint8_t status = OBSTORE_OK;
  // Without an open file, as after a failed create or open, there is nothing to rename and the
  // record just goes back.
  if (object->file) {
    std::fclose(object->file);
    object->file = nullptr;
    if (object->temp_name) {
      std::u16string folder;
      const bool inStore = object->flags & OBSTORE_IN_STORE_DIR;
      // The folder is looked up anew, so the current path must not change between OBSTORE_Create
      // and this call, or the temporary file is sought in the wrong place.
      const bool haveFolder = !inStore || CurrentStoreFolder(&folder);
      if (object->name_len == 0) {
        OBSTORE_AppendName(object, kFixedCardName);
        object->flags |= OBSTORE_NAME_DEFAULTED;
      }
      const std::u16string temporary = inStore ? InFolder(folder, object->temp_name) : object->temp_name;
      const std::u16string final = inStore ? InFolder(folder, NameOf(object)) : NameOf(object);
      // The name may have been appended after OBSTORE_Create, which then saw only an empty one, so
      // it is checked here before any file is touched under it.
      if (!haveFolder || (inStore && LeavesFolder(NameOf(object)))) {
        if (haveFolder) DeleteFileW(temporary.c_str());
        status = OBSTORE_REFUSED;
      } else {
        // MoveFileW does not replace an existing file, so the old one has to go first.
        DeleteFileW(final.c_str());
        if (!MoveFileW(temporary.c_str(), final.c_str())) {
          DeleteFileW(temporary.c_str());
          status = OBSTORE_REFUSED;
        }
      }
    }
  }
  ReturnToPool(handle);
  return status;
}

// Needs no open file: a fresh object with just a name deletes the file or folder of that name.
std::uint8_t OBSTORE_Delete(OBSTORE_OBJECT** handle, std::uint8_t in_store) {
  if (!handle || !*handle) return OBSTORE_NOT_FOUND;
  std::lock_guard<std::mutex> guard(g_pool.lock);
  OBSTORE_OBJECT* object = *handle;
  if (object->file) {
    std::fclose(object->file);
    object->file = nullptr;
  }
  const bool inStore = in_store || (object->flags & OBSTORE_IN_STORE_DIR);
  std::u16string folder;
  if (inStore) {
    // This return and the next leave the handle set and the record out of the pool, so the caller
    // must still pass it to OBSTORE_Close. A temporary name comes from the fixed table and needs
    // no check.
    if (!object->temp_name && LeavesFolder(NameOf(object))) return OBSTORE_REFUSED;
    if (!CurrentStoreFolder(&folder)) return OBSTORE_NOT_FOUND;
  }
  std::uint8_t status = OBSTORE_NOT_FOUND;
  if (object->temp_name) {
    std::u16string path = object->temp_name;
    if (object->folder) path = std::u16string(object->folder) + u"\\" + path;
    if (inStore) path = InFolder(folder, path);
    if (DeleteFileW(path.c_str())) status = OBSTORE_OK;
  } else {
    std::u16string path = NameOf(object);
    if (inStore) path = InFolder(folder, path);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // RemoveDirectoryW removes only an empty folder; one with contents gives
      // OBSTORE_FOLDER_NOT_REMOVED.
      status = RemoveDirectoryW(path.c_str()) ? OBSTORE_OK : OBSTORE_FOLDER_NOT_REMOVED;
    } else {
      // DeleteFileW fails on a read-only file, so the attribute is dropped first. A missing path
      // skips this and ends as OBSTORE_NOT_FOUND.
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
      status = DeleteFileW(path.c_str()) ? OBSTORE_OK : OBSTORE_NOT_FOUND;
    }
  }
  ReturnToPool(handle);
  return status;
}

}  // namespace wexlow
