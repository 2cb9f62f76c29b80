/*
 * Keeps a fixed set of open stores for each engine and hands them out as numeric handles. A public
 * call turns its handle into a store and goes through that store's function table, which the init
 * routine given at opening fills in; sync_ReadLine instead reads the stream directly. Each store
 * has a single file position: reads advance it, searches rewind it and appending moves it to the
 * end, so a caller that mixes them must seek before reading on.
 */
#include "tarnwell/sync/sync_store.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "tarnwell/config/file_layer.h"
#include "tarnwell/sync/sync_lines.h"
#include "tarnwell/sync/sync_trace.h"

namespace tarnwell {

namespace {

// The store sets, touched only on the BTU task and by the engines' start functions.
tSYNC_STORE g_stores[SYNC_ENGINE_COUNT][SYNC_MAX_STORES];

// Valid handles are 1 to this value; 0 stands for no store.
constexpr UINT16 kHandles = SYNC_ENGINE_COUNT * SYNC_MAX_STORES;

// The open store of a handle, or null (traced with the function's name).
tSYNC_STORE* Store(UINT16 handle, const char* function) {
  if (handle == 0 || handle > kHandles) {
    SYNC_TRACE_ERROR("SYNC:  %s - Illegal store %d", function, handle);
    return nullptr;
  }
  // Undoes the sum made in sync_OpenStore: handle SYNC_MAX_STORES + 1 gives engine 1, slot 0. The
  // - 1 is needed because handles start at 1.
  tSYNC_STORE* store = &g_stores[(handle - 1) / SYNC_MAX_STORES][(handle - 1) % SYNC_MAX_STORES];
  // The file pointer is the only mark of an open store, here and in the search for a free slot.
  if (!store->file) {
    SYNC_TRACE_ERROR("SYNC:  %s - Store not opened", function);
    return nullptr;
  }
  return store;
}

// Copies text into a buffer of size bytes (at most size - 1 characters and a terminator).
void CopyCut(const std::string& text, char* buffer, UINT32 size) {
  if (!buffer || size == 0) return;
  // With size 5, "abcdefg" is stored as "abcd" and the terminator.
  const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

// Only mode 0 on an existing file keeps its contents. Any other mode, or a missing file, opens
// with w+b, which creates the file or empties it.
bool local_OpenStore(tSYNC_STORE* store, LPCWSTR path, UINT16 mode) {
  BYTE error = 0;
  if (!path) path = u"";  // no path names no file: the open fails
  const bool existing = mode == 0 && btIsFile(path);
  store->file = btOpenFile(path, existing ? u"r+b" : u"w+b", &error);
  if (!store->file) {
    SYNC_TRACE_ERROR("SYNC:  local_OpenStore error %d opening: %S", error, path);
    return false;
  }
  return true;
}

int local_CloseStore(tSYNC_STORE* store) {
  const int result = btCloseFile(store->file);
  // Frees the slot, whatever the close returned.
  store->file = nullptr;
  return result;
}

UINT32 local_ReadStore(tSYNC_STORE* store, void* buffer, UINT32 length) {
  return static_cast<UINT32>(std::fread(buffer, 1, length, store->file));
}

UINT32 local_WriteStore(tSYNC_STORE* store, const void* data, UINT32 length) {
  const UINT32 written = static_cast<UINT32>(std::fwrite(data, 1, length, store->file));
  // Puts the data in the file at once, and lets a read follow on the same stream, which C allows
  // after a write only with a flush or seek between. A write after a read needs a seek by the
  // caller, unless the read met the end of the file.
  std::fflush(store->file);
  return written;
}

// Takes 0, 1 and 2 for start, current position and end. Returns the new offset from the start, or
// -1 for another origin or a failed seek.
long local_SeekStore(tSYNC_STORE* store, long offset, int origin) {
  static constexpr int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2 || std::fseek(store->file, offset, kOrigins[origin]) != 0) return -1;
  return std::ftell(store->file);
}

// Returns the length of the whole line, not of what was stored: "ab:cde" gives 6 even when both
// buffers are too small. So 0 means an empty line or the end, while a lone ":" gives 1 with name
// and value empty.
UINT32 local_GetProp(tSYNC_STORE* store, char* name, UINT32 nameSize, char* value, UINT32 valueSize) {
  std::string line;
  sync_lines::ReadRawLine(store->file, &line);
  const sync_lines::Prop prop = sync_lines::SplitProp(line);
  CopyCut(prop.name, name, nameSize);
  CopyCut(prop.value, value, valueSize);
  return static_cast<UINT32>(line.size());
}

// Reads from the start until a line whose key (byName: its name cut at ';'; else its value)
// equals wanted; that line's prop, or nothing at the end or an empty line.
bool Search(tSYNC_STORE* store, const char* wanted, bool byName, sync_lines::Prop* found) {
  if (!wanted || std::fseek(store->file, 0, SEEK_SET) != 0) return false;
  std::string line;
  // An empty line ends the search as the end of the file does, so entries behind one are not
  // found. After a match the position is at the line that follows it.
  while (sync_lines::ReadRawLine(store->file, &line) && !line.empty()) {
    sync_lines::Prop prop = sync_lines::SplitProp(line);
    // A line "N;X=1:v" is found by the name "N". A wanted name that itself holds a ';' therefore
    // matches nothing.
    const std::string key = byName ? prop.name.substr(0, prop.name.find(';')) : prop.value;
    if (key == wanted) {
      *found = std::move(prop);
      return true;
    }
  }
  return false;
}

// Hands out what a search by name (a value) or by value (a name) found: at most size - 1
// characters and a terminator; its length + 1 capped at size; a cut is traced.
UINT32 HandOut(const std::string& found, char* buffer, UINT32 size, bool byName, const char* key) {
  const int needed = static_cast<int>(found.size() + 1);
  if (found.size() + 1 > size && byName)
    SYNC_TRACE_WARNING("SYNC:  Buffer to small to hold '%s' property (%d > %d)", key, needed, static_cast<int>(size));
  if (found.size() + 1 > size && !byName)
    SYNC_TRACE_WARNING("SYNC:  Buffer to small to hold property ID '%s' (%d > %d)", key, needed,
                       static_cast<int>(size));
  CopyCut(found, buffer, size);
  // With size 8, a text of 10 characters is stored as 7 and returns 8, the same as a text of
  // exactly 7; only the trace tells them apart. An empty text returns 1, which keeps 0 free to
  // mean not found.
  return static_cast<UINT32>(std::min<std::size_t>(found.size() + 1, size));
}

UINT32 local_FindProp(tSYNC_STORE* store, const char* name, char* value, UINT32 size) {
  sync_lines::Prop prop;
  if (!value || size == 0 || !Search(store, name, true, &prop)) return 0;
  return HandOut(prop.value, value, size, true, name);
}

// The name comes back whole, including any part after a ';', unlike the key that a search by name
// compares. With equal values in several lines, the first line wins.
UINT32 local_FindPropId(tSYNC_STORE* store, const char* value, char* name, UINT32 size) {
  sync_lines::Prop prop;
  if (!name || size == 0 || !Search(store, value, false, &prop)) return 0;
  return HandOut(prop.name, name, size, false, value);
}

UINT32 local_AddProp(tSYNC_STORE* store, const char* name, const char* value) {
  if (!name || !value) return 0;
  // A line end inside either text would split the entry in two when read back, and 0xFF would end
  // it early. A ':' in the value does no harm, since lines are split at the first one.
  if (!sync_IsLineSafe(name) || !sync_IsLineSafe(value)) {
    SYNC_TRACE_ERROR("SYNC:  sync_AddProp - line end in '%s' not written", name);
    return 0;
  }
  // Entries go to the end wherever the last read or search stopped. The seek is also what C
  // requires between a read and a write on one stream.
  if (std::fseek(store->file, 0, SEEK_END) != 0) return 0;
  const std::string line = std::string(name) + ":" + value + "\r\n";
  return local_WriteStore(store, line.data(), static_cast<UINT32>(line.size()));
}

}  // namespace

// The init routine for plain files, passed to sync_OpenStore. Another routine can supply its own
// table, but its open must set store->file, or the slot still counts as free and the handle is
// refused.
void local_InitStore(tSYNC_STORE* store) {
  store->ops = tSYNC_STORE_OPS{local_OpenStore, local_CloseStore, local_ReadStore, local_WriteStore, local_SeekStore,
                               local_FindProp,  local_FindPropId, local_GetProp,   local_AddProp};
}

// Makes every handle of this engine invalid and leaves the other engines' stores alone.
void sync_InitStores(tSYNC_ENGINE engine) {
  if (engine >= SYNC_ENGINE_COUNT) return;
  for (tSYNC_STORE& store : g_stores[engine]) {
    if (store.file && store.ops.close) store.ops.close(&store);  // a store left open is not leaked
    store = tSYNC_STORE{};
  }
}

// Takes the engine's first free slot and returns engine * SYNC_MAX_STORES + slot + 1, or 0 on
// failure. A closed store's number is given out again, so an old handle may later name a different
// store.
UINT16 sync_OpenStore(tSYNC_ENGINE engine, LPCWSTR path, UINT16 mode, tSYNC_STORE_INIT init) {
  if (engine >= SYNC_ENGINE_COUNT) return 0;
  if (!init) {
    SYNC_TRACE_ERROR("SYNC:  sync_OpenStore - ERROR: No initialization routine");
    return 0;
  }
  for (UINT16 slot = 0; slot < SYNC_MAX_STORES; ++slot) {
    tSYNC_STORE& store = g_stores[engine][slot];
    if (store.file) continue;
    store = tSYNC_STORE{};
    init(&store);
    if (!store.ops.open || !store.ops.open(&store, path, mode)) {
      // Clears what init and the failed open left, so the slot stays free for the next caller.
      store = tSYNC_STORE{};
      return 0;
    }
    return static_cast<UINT16>(engine * SYNC_MAX_STORES + slot + 1);
  }
  SYNC_TRACE_ERROR("SYNC:  sync_OpenStore - ERROR: No more handles (%S)", path ? path : u"");
  return 0;
}

// Returns 1 for a handle out of range, 0 for one that is not open, and otherwise what the store's
// close returned. Closing twice is therefore harmless as long as the slot was not reused in
// between.
int sync_CloseStore(UINT16 handle) {
  if (handle == 0 || handle > kHandles) {
    SYNC_TRACE_ERROR("SYNC:  sync_CloseStore illegal store %d", handle);
    return 1;
  }
  tSYNC_STORE* store = Store(handle, "sync_CloseStore");
  if (!store) return 0;
  const int result = store->ops.close(store);
  *store = tSYNC_STORE{};
  return result;
}

UINT32 sync_ReadStore(UINT16 handle, void* buffer, UINT32 length) {
  tSYNC_STORE* store = Store(handle, "sync_ReadStore");
  if (!store || !buffer || length == 0) return 0;
  return store->ops.read(store, buffer, length);
}

UINT32 sync_WriteStore(UINT16 handle, const void* data, UINT32 length) {
  tSYNC_STORE* store = Store(handle, "sync_WriteStore");
  if (!store || !data || length == 0) return 0;
  return store->ops.write(store, data, length);
}

long sync_SeekStore(UINT16 handle, long offset, int origin) {
  tSYNC_STORE* store = Store(handle, "sync_SeekStore");
  return store ? store->ops.seek(store, offset, origin) : -1;
}

// For plain files either buffer may be null when the caller wants only the other part; the line is
// consumed all the same.
UINT32 sync_GetProp(UINT16 handle, char* name, UINT32 nameSize, char* value, UINT32 valueSize) {
  tSYNC_STORE* store = Store(handle, "sync_GetProp");
  if (!store) return 0;
  return store->ops.getProp(store, name, nameSize, value, valueSize);
}

UINT32 sync_FindProp(UINT16 handle, const char* name, char* value, UINT32 size) {
  tSYNC_STORE* store = Store(handle, "sync_FindProp");
  return store ? store->ops.findProp(store, name, value, size) : 0;
}

UINT32 sync_FindPropId(UINT16 handle, const char* value, char* name, UINT32 size) {
  tSYNC_STORE* store = Store(handle, "sync_FindPropId");
  return store ? store->ops.findPropId(store, value, name, size) : 0;
}

UINT32 sync_AddProp(UINT16 handle, const char* name, const char* value) {
  tSYNC_STORE* store = Store(handle, "sync_AddProp");
  return store ? store->ops.addProp(store, name, value) : 0;
}

// Handle 0 returns silently and leaves the buffer as it was; any other handle without an open
// store is traced and the buffer emptied.
UINT32 sync_ReadLine(UINT16 handle, char* buffer, UINT32 size) {
  if (handle == 0 || !buffer || size == 0) return 0;
  tSYNC_STORE* store = Store(handle, "sync_ReadLine");
  if (!store) {
    buffer[0] = 0;
    return 0;
  }
  std::string line;
  // Passing false keeps 0xFF bytes in the line, where sync_GetProp would stop at them.
  sync_lines::ReadRawLine(store->file, &line, false);
  CopyCut(line, buffer, size);
  // Counts the characters stored, unlike sync_GetProp: "hello" with size 4 gives "hel" and 3. The
  // rest of a cut line is already consumed and is not returned by the next call.
  return static_cast<UINT32>(std::min<std::size_t>(line.size(), size - 1));
}

bool sync_IsLineSafe(const char* text) {
  if (!text) return false;
  for (const char* c = text; *c; ++c) {
    // The cast matters where char is signed: there a 0xFF byte is -1 and would not compare equal.
    if (*c == '\r' || *c == '\n' || static_cast<unsigned char>(*c) == 0xFF) return false;
  }
  return true;
}

}  // namespace tarnwell
