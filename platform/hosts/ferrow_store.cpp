/*
 * Backs the OSIF_ calls of a library with plain files: each PIM number and data type has a folder
 * with a file per item and a change log. RegisterFerrowLibrary publishes the calls, while the
 * Ferrow functions below work on the same folders and on registry settings. Parsed objects stay in
 * a process-wide table, and callers hold a record with a handle into it. A write changes the item
 * file, tells the index, then records the change and saves the log. The items lock covers folders
 * and indexes, a second lock the table; where both are held, items is taken first.
 */
#include "platform/hosts/ferrow_store.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <cctype>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/files/path_map.h"
#include "platform/files/shell_folders.h"
#include "platform/hosts/durable_files.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/ferrow_change_log.h"
#include "platform/hosts/ferrow_index.h"
#include "platform/hosts/pim_objects.h"
#include "platform/hosts/pim_properties.h"
#include "platform/kernel/libraries.h"
#include "platform/registry/registry.h"

namespace platform::hosts {

namespace {

namespace fs = std::filesystem;
using pim::PimObject;

// What tests set, kept in the registry so that a server process started later sees it too.
constexpr char kTestKey[] = "Software\\Ferrow\\Testing";
// Indexed by data type, so the order is part of the layout on disk. FerrowFolder uses "Other" for
// types past the end.
constexpr const char* kTypeFolders[OSIF_TYPE_COUNT] = {"Contacts", "Calendar", "Notes", "Messages",
                                                       "Type4",    "Type5",    "Type6"};

// A missing value and one of another registry type both read as 0, so 0 has to be the normal state
// of each setting. That is why presence is stored as "Absent" and type support as
// "UnsupportedTypes".
DWORD ReadSetting(const std::string& name) {
  DWORD value = 0, size = sizeof value, type = 0;
  if (SHGetValueA(HKEY_CURRENT_USER, kTestKey, name.c_str(), &type, &value, &size) != ERROR_SUCCESS || type != REG_DWORD)
    return 0;
  return value;
}

void WriteSetting(const std::string& name, DWORD value) {
  // Zero is stored by deleting the value, since ReadSetting gives 0 for a missing one. The key is
  // only opened here, not created, so clearing a setting that was never made leaves no trace.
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

std::string ReadStringSetting(const std::string& name) {
  char value[MAX_PATH] = {};
  // The size leaves out the last byte, which stays zero from the initializer and ends the text
  // even if the stored value has no terminator.
  DWORD size = sizeof value - 1, type = 0;
  if (SHGetValueA(HKEY_CURRENT_USER, kTestKey, name.c_str(), &type, value, &size) != ERROR_SUCCESS || type != REG_SZ)
    return {};
  return value;
}

// A call's forced result, 0 when it behaves normally.
DWORD Forced(const char* call) { return ReadSetting(std::string("Fail ") + call); }

bool TypeSupported(DWORD dataType) {
  // One bit per data type: a mask of 2 switches off type 1. The range check stands first and also
  // keeps the shift within the width of the mask.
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
  // Without create, a missing folder gives an empty path. StoreIndex answers that with an empty
  // index, so look-ups treat a store that was never made as one with no items and need no check of
  // their own.
  const std::u16string folder = FerrowFolder(dataType, pim);
  if (create) {
    // The folders are made from the outermost inwards, and the first one that fails ends the
    // attempt.
    for (const std::u16string& step : {LocalAppData() + u"\\Ferrow", PimFolder(pim), folder}) {
      if (EnsureWindowsFolder(step).empty()) return {};
    }
  }
  platform::files::HostPath host;
  if (platform::files::ResolvePath(folder, platform::files::PathUse::kFile, &host) != ERROR_SUCCESS || !host.exists)
    return {};
  return host.host;
}

// Gives nothing for a null path, for one that does not resolve and, with mustExist, for a file
// that is not there.
std::optional<fs::path> HostFile(LPCWSTR path, bool mustExist) {
  if (!path) return std::nullopt;
  platform::files::HostPath host;
  if (platform::files::ResolvePath(path, platform::files::PathUse::kFile, &host) != ERROR_SUCCESS) return std::nullopt;
  if (mustExist && !host.exists) return std::nullopt;
  return host.host;
}

// The store folder's index (items lock held).
ferrow::StoreIndex& Index(const fs::path& folder, DWORD dataType) { return ferrow::StoreIndex::Of(folder, dataType); }

// The extension only describes the content: ScanItems goes by the eight digits before it.
// RewriteItem keeps the old file name, so the extension stays as it was when the item was added,
// even if the new text has another version.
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
// Undoes StoreOf. PIM 1 with type 1 is store 1 + 8 + 1 = 10, and back again (10 - 1) / 8 = 1 and
// (10 - 1) % 8 = 1. Store 0 is refused, which lets OSIF_OpenX use it for "not opened". The number
// carries everything, so no table of open stores is needed.
bool SplitStore(WORD store, DWORD* dataType, DWORD* pim) {
  if (store == 0 || store > OSIF_PIM_COUNT * 8) return false;
  *pim = (store - 1u) / 8;
  *dataType = (store - 1u) % 8;
  return *dataType <= OSIF_TYPE_MESSAGES;
}

// Where a walk over a store (its items, or its change log) stands.
struct Walk {
  // The ids as they stood when the walk began. Items added later are not visited, and ids of items
  // deleted since are still in the list.
  std::vector<DWORD> items;
  std::vector<ferrow::ChangeEntry> changes;
  // Index of the next element to hand out, in whichever of the two lists the walk uses.
  std::size_t next = 0;
};

// The parsed objects handed out, by number; the walks and filters of this process.
struct Objects {
  // Guards the maps and counters here, but not the item files. It is held for short table accesses
  // only and must not be held while taking the items lock, as OSIF_GetObjectById takes the two in
  // the opposite order.
  std::mutex lock;
  // An object stays here until Release gets its record, so each Fill has to be matched by a
  // release.
  std::map<DWORD, PimObject> live;
  // Handles start at 1; Release writes 0 into a record it has emptied.
  DWORD next = 1;
  // Keyed by store, so there is one walk of each sort per store in the process, and starting
  // another replaces it. Ids and objects have separate walks and can be read alternately without
  // disturbing each other.
  std::map<WORD, Walk> itemWalks, objectWalks, changeWalks;
  std::map<DWORD, std::vector<pim::FilterItem>> filters;
  // Starts at 1 because OSIF_ReplaceObject and OSIF_WriteObjectEx take filter 0 to mean no filter.
  DWORD nextFilter = 1;
  // The items' files are read and written under this lock.
  std::mutex items;
};

Objects& O() {
  // Left undeleted, so that calls made while static objects are being destroyed at exit still find
  // the locks and tables.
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

// Returns a copy made under the lock. The caller can then work on it without the lock, even if
// another thread frees the object meanwhile. The magic number is checked first, so a record that
// Fill never filled, or that was released, is turned away before its handle is used.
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
  // With the magic gone, a second release of the same record does nothing. A copy of the record
  // keeps the old handle, but Find no longer knows it.
  object->magic = 0;
  object->handle = 0;
}

// Overwrites the record's handle without releasing what it held, so a record still in use has to
// be released first. Texts longer than the record's fields are cut and still terminated.
void Fill(OSIF_OBJECT* record, const PimObject& object) {
  record->kind = object.kind;
  std::snprintf(record->version, sizeof record->version, "%s", object.version.c_str());
  std::snprintf(record->luid, sizeof record->luid, "%s", object.luid.c_str());
  record->handle = Keep(object);
  record->magic = OSIF_OBJECT_MAGIC;
}

// The item of a store whose parsed object satisfies match; 0 when none.
template <class Match>
DWORD FindItem(const fs::path& folder, DWORD dataType, Match match, PimObject* found = nullptr) {
  // Items come in ascending id order, so the lowest match wins. Each file is read and parsed on
  // the way, which makes this much dearer than a look-up by key.
  for (const auto& [id, file] : Index(folder, dataType).items()) {
    const auto bytes = ReadBytes(file);
    if (!bytes) continue;
    PimObject object;
    // An object that fails to parse still takes part when it yielded a key, the same rule as in
    // ItemKey.
    if (pim::ParseObject(dataType, *bytes, &object) != OSIF_OK && object.key.empty()) continue;
    if (match(object)) {
      object.item = id;
      if (found) *found = std::move(object);
      return id;
    }
  }
  return 0;
}

// An item's object, read from its file; nothing when it is gone.
std::optional<PimObject> ReadItem(const fs::path& folder, DWORD dataType, DWORD item) {
  const auto& items = Index(folder, dataType).items();
  const auto it = items.find(item);
  if (it == items.end()) return std::nullopt;
  const auto bytes = ReadBytes(it->second);
  if (!bytes) return std::nullopt;
  PimObject object;
  // The result is ignored on purpose of the lines below: kind, text and id are set whatever the
  // parser left, so an item whose text does not parse can still be read, compared and written out.
  pim::ParseObject(dataType, *bytes, &object);
  object.kind = dataType;
  object.text = *bytes;
  object.item = item;
  return object;
}

// The anchor is an optional output throughout, so callers pass their pointer on unchecked and null
// simply means it is not wanted.
void FillAnchor(OSIF_ANCHOR* anchor, DWORD counter, const std::string& stamp) {
  if (!anchor) return;
  *anchor = OSIF_ANCHOR{};
  anchor->changeCounter = counter;
  std::snprintf(anchor->timeStamp, sizeof anchor->timeStamp, "%s", stamp.c_str());
}

// Records a change of an item in its store's change log (items lock held).
void NoteChange(ferrow::StoreIndex& index, char action, DWORD item, OSIF_ANCHOR* anchor) {
  // A copy, not a reference: when saving fails, SaveLog reads the log again, which would leave a
  // reference into the old entries dangling before FillAnchor uses it.
  const ferrow::ChangeEntry entry = ferrow::RecordChange(index.log(), action, item);
  index.SaveLog();
  FillAnchor(anchor, entry.counter, entry.stamp);
}

void CurrentAnchor(ferrow::StoreIndex& index, OSIF_ANCHOR* anchor) {
  FillAnchor(anchor, index.log().LastCounter(), index.log().LastStamp());
}

// A new item file holding the text; its id, 0 when it could not be written (items lock held).
DWORD WriteNewItem(const fs::path& folder, DWORD dataType, const PimObject& object) {
  ferrow::StoreIndex& index = Index(folder, dataType);
  // One past the highest id, without filling gaps: items 1, 3 and 7 lead to 8. Once 7 is deleted
  // the next id is 4, so a number can come back after the highest item goes.
  const DWORD id = index.items().empty() ? 1 : index.items().rbegin()->first + 1;
  char name[32];
  // Padded to eight digits because ScanItems takes only stems of that length; item 12 of a
  // contacts store becomes "00000012.vcf".
  std::snprintf(name, sizeof name, "%08u%s", static_cast<unsigned>(id), Extension(object));
  if (!WriteInPlace(folder / name, object.text)) return 0;
  // The index learns of the file only after it was written. The caller still has to call
  // NoteChange, since other processes notice the new file by the changed log.
  index.Added(id, folder / name, object.text);
  return id;
}

// Replaces an item's text; OSIF_OK also when nothing changed (items lock held).
DWORD RewriteItem(const fs::path& folder, DWORD dataType, DWORD item, const std::string& text, OSIF_ANCHOR* anchor) {
  ferrow::StoreIndex& index = Index(folder, dataType);
  const auto it = index.items().find(item);
  if (it == index.items().end()) return OSIF_NOT_FOUND;
  // An unchanged text adds no log entry, and the caller gets the anchor of the last change already
  // there. A file that cannot be read compares unequal, so the write is attempted.
  if (ReadBytes(it->second) == text) {
    CurrentAnchor(index, anchor);
    return OSIF_OK;
  }
  // The file comes first: if writing it fails, neither the index nor the log has been told of a
  // change that did not happen.
  if (!WriteInPlace(it->second, text)) return OSIF_STORE_FAILED;
  index.Rewritten(item, text);
  NoteChange(index, 'M', item, anchor);
  return OSIF_OK;
}

DWORD RemoveItem(const fs::path& folder, DWORD dataType, DWORD item, OSIF_ANCHOR* anchor) {
  ferrow::StoreIndex& index = Index(folder, dataType);
  const auto it = index.items().find(item);
  if (it == index.items().end()) return OSIF_NOT_FOUND;
  std::error_code error;
  // remove also gives false when the listed file is already gone, so that case reports
  // OSIF_STORE_FAILED as well, with index and log left as they were.
  if (!fs::remove(it->second, error)) return OSIF_STORE_FAILED;
  index.Removed(item);
  NoteChange(index, 'H', item, anchor);
  return OSIF_OK;
}

// An unknown number gives nothing, which differs from a known filter with no items. The copy lets
// callers go on without the lock.
std::optional<std::vector<pim::FilterItem>> FilterOf(DWORD filter) {
  Objects& o = O();
  std::lock_guard<std::mutex> guard(o.lock);
  const auto it = o.filters.find(filter);
  if (it == o.filters.end()) return std::nullopt;
  return it->second;
}

// Writes an object's text to a file: flags 1 create or replace it, 0 append to it.
DWORD WriteText(LPCWSTR path, const std::string& text, DWORD flags) {
  platform::files::HostPath host;
  if (!path || platform::files::ResolvePath(path, platform::files::PathUse::kFile, &host) != ERROR_SUCCESS)
    return OSIF_FILE_ERROR;
  // Only the lowest bit of flags is looked at. A file that does not exist yet is created below
  // even when appending was asked for.
  if (!(flags & 1) && host.exists) {
    // Appended where it stands: an export written object by object is not read and written
    // whole again for each object.
    std::ofstream out(host.host, std::ios::binary | std::ios::app);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered text may fail only when it reaches the file, so the flush has to come before the
    // stream's state is read.
    out.flush();
    return out ? OSIF_OK : OSIF_FILE_ERROR;
  }
  return WriteInPlace(host.host, text) ? OSIF_OK : OSIF_FILE_ERROR;
}

// The text written for an object: a store's object carries its id as the device's LUID.
std::string TextToWrite(const PimObject& object) {
  // Item 0 marks an object that did not come from a store, such as one read from a file; its text
  // goes out unchanged.
  return object.item ? pim::WithLuid(object.text, std::to_string(object.item)) : object.text;
}

// ---- the exports ----

BOOL OSIF_IsPresent(DWORD pim);

DWORD OSIF_OpenX(DWORD dataType, DWORD pim, WORD* store) {
  if (!store) return OSIF_FAILED;
  *store = 0;
  // A forced result is returned only after the store number has been zeroed, so each failure from
  // here on leaves 0 behind.
  if (const DWORD forced = Forced("OSIF_Open")) return forced;
  if (pim >= OSIF_PIM_COUNT) return OSIF_NO_PIM;
  // PIM 0 needs no folder beforehand, as HostFolder makes it below. The other PIMs must already
  // have theirs, so opening one never brings it into being.
  if (pim != 0 && !OSIF_IsPresent(pim)) return OSIF_NO_PIM;
  if (!TypeSupported(dataType)) return OSIF_TYPE_ABSENT;
  if (HostFolder(dataType, pim, true).empty()) return OSIF_ACCESS_DENIED;
  *store = StoreOf(dataType, pim);
  return OSIF_OK;
}

DWORD OSIF_Open(DWORD dataType, WORD* store) { return OSIF_OpenX(dataType, 0, store); }

// Opening leaves nothing to undo, so this only checks the number. Walks started on the store are
// kept, and the number works on after closing.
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
  // A store whose folder is missing has an empty index here, so the look-up gives 0 and the call
  // ends as OSIF_NOT_FOUND. The caller's id is set to 0 in that case too.
  const DWORD id = Index(HostFolder(dataType, pim, false), dataType).FirstWithKey(wanted->key);
  *itemId = id;
  return id ? OSIF_OK : OSIF_NOT_FOUND;
}

// No look is taken at the keys already stored: adding the same object twice gives two items with
// two ids. A caller who wants one has to ask OSIF_FindObject first. Both the id and the anchor may
// be null.
DWORD OSIF_AddObject(WORD store, const OSIF_OBJECT* object, DWORD* itemId, OSIF_ANCHOR* anchor) {
  if (const DWORD forced = Forced("OSIF_AddObject")) return forced;
  DWORD dataType = 0, pim = 0;
  if (!SplitStore(store, &dataType, &pim)) return OSIF_BAD_HANDLE;
  const auto added = Find(object);
  if (!added) return OSIF_FAILED;
  if (added->kind != dataType) return OSIF_TYPE_UNSUPPORTED;
  std::lock_guard<std::mutex> guard(O().items);
  const fs::path folder = HostFolder(dataType, pim, true);
  if (folder.empty()) return OSIF_ACCESS_DENIED;
  const DWORD id = WriteNewItem(folder, dataType, *added);
  if (!id) return OSIF_STORE_FAILED;
  NoteChange(Index(folder, dataType), 'M', id, anchor);
  if (itemId) *itemId = id;
  return OSIF_OK;
}

DWORD OSIF_ModifyObject(WORD store, DWORD itemId, const OSIF_OBJECT* object, OSIF_ANCHOR* anchor) {
  if (const DWORD forced = Forced("OSIF_ModifyObject")) return forced;
  DWORD dataType = 0, pim = 0;
  if (!SplitStore(store, &dataType, &pim)) return OSIF_BAD_HANDLE;
  const auto changed = Find(object);
  if (!changed) return OSIF_FAILED;
  std::lock_guard<std::mutex> guard(O().items);
  // The folder is not created for a change: without it the index is empty and RewriteItem answers
  // OSIF_NOT_FOUND.
  return RewriteItem(HostFolder(dataType, pim, false), dataType, itemId, changed->text, anchor);
}

DWORD OSIF_ReplaceObject(WORD store, DWORD itemId, const OSIF_OBJECT* object, DWORD filter, OSIF_ANCHOR* anchor) {
  if (const DWORD forced = Forced("OSIF_ReplaceObject")) return forced;
  DWORD dataType = 0, pim = 0;
  if (!SplitStore(store, &dataType, &pim)) return OSIF_BAD_HANDLE;
  const auto incoming = Find(object);
  if (!incoming) return OSIF_FAILED;
  // Without a filter an empty list stands in, which still counts as present, so the check below
  // fails only for a filter number that is unknown.
  const auto items = filter ? FilterOf(filter) : std::vector<pim::FilterItem>();
  if (!items) return OSIF_FAILED;
  std::lock_guard<std::mutex> guard(O().items);
  const fs::path folder = HostFolder(dataType, pim, false);
  // Read under the same lock as the rewrite below, so no other thread of this process can change
  // the item between merging and writing.
  const auto stored = ReadItem(folder, dataType, itemId);
  if (!stored) return OSIF_NOT_FOUND;
  // With a filter the new text is built from the stored text, the incoming text and the filter's
  // items; without one the incoming text replaces everything.
  const std::string text = filter ? pim::Replaced(stored->text, incoming->text, *items) : incoming->text;
  return RewriteItem(folder, dataType, itemId, text, anchor);
}

DWORD OSIF_DeleteObject(WORD store, DWORD itemId, OSIF_ANCHOR* anchor) {
  if (const DWORD forced = Forced("OSIF_DeleteObject")) return forced;
  DWORD dataType = 0, pim = 0;
  if (!SplitStore(store, &dataType, &pim)) return OSIF_BAD_HANDLE;
  std::lock_guard<std::mutex> guard(O().items);
  return RemoveItem(HostFolder(dataType, pim, false), dataType, itemId, anchor);
}

// Answers 1 or 0, not a status code. A bad store, an unknown object and a missing item all give 0,
// the same as an item without differences.
DWORD OSIF_ObjectsConflict(WORD store, const OSIF_OBJECT* object, DWORD itemId) {
  DWORD dataType = 0, pim = 0;
  if (!SplitStore(store, &dataType, &pim)) return 0;
  const auto incoming = Find(object);
  if (!incoming) return 0;
  std::lock_guard<std::mutex> guard(O().items);
  const auto stored = ReadItem(HostFolder(dataType, pim, false), dataType, itemId);
  return stored && pim::PropertiesDiffer(stored->text, incoming->text) ? 1 : 0;
}

// ---- walks over a store's items and its change log ----

DWORD StartItemWalk(WORD store, bool objects) {
  DWORD dataType = 0, pim = 0;
  if (!SplitStore(store, &dataType, &pim)) return OSIF_BAD_HANDLE;
  Walk walk;
  {
    // The items lock is given up before the table lock is taken, so the two are not nested here.
    std::lock_guard<std::mutex> guard(O().items);
    for (const auto& item : Index(HostFolder(dataType, pim, false), dataType).items()) walk.items.push_back(item.first);
  }
  Objects& o = O();
  // Replaces a walk already running on this store, which then starts over for everyone reading it.
  std::lock_guard<std::mutex> guard(o.lock);
  (objects ? o.objectWalks : o.itemWalks)[store] = std::move(walk);
  return OSIF_OK;
}

// The walk's next item; 0 at its end.
DWORD NextWalkItem(WORD store, bool objects) {
  Objects& o = O();
  std::lock_guard<std::mutex> guard(o.lock);
  auto& walks = objects ? o.objectWalks : o.itemWalks;
  const auto it = walks.find(store);
  // A store on which no walk was started looks the same as one whose walk has ended.
  if (it == walks.end() || it->second.next >= it->second.items.size()) return 0;
  return it->second.items[it->second.next++];
}

// Hands out ids from the list without looking at the files, so an id may belong to an item deleted
// since the walk began.
DWORD NextId(WORD store, DWORD* itemId) {
  if (!itemId) return OSIF_FAILED;
  *itemId = NextWalkItem(store, false);
  return *itemId ? OSIF_OK : OSIF_NO_MORE_OBJECTS;
}

DWORD OSIF_GetFirstId(WORD store, DWORD /*reserved*/, DWORD* itemId) {
  if (const DWORD forced = Forced("OSIF_GetFirstId")) return forced;
  // Relies on OSIF_OK being 0: any other status ends the call before the first id is read.
  if (const DWORD status = StartItemWalk(store, false)) return status;
  return NextId(store, itemId);
}

DWORD OSIF_GetNextId(WORD store, DWORD /*reserved*/, DWORD* itemId) { return NextId(store, itemId); }

DWORD NextObject(WORD store, OSIF_OBJECT* object) {
  if (!object) return OSIF_FAILED;
  DWORD dataType = 0, pim = 0;
  if (!SplitStore(store, &dataType, &pim)) return OSIF_BAD_HANDLE;
  // Items removed since the walk began are passed over.
  for (DWORD item = NextWalkItem(store, true); item; item = NextWalkItem(store, true)) {
    std::optional<PimObject> found;
    {
      // The lock is held for one item at a time, so writes can come in between. The object then
      // carries the item's present text, not the one it had when the walk began.
      std::lock_guard<std::mutex> guard(O().items);
      found = ReadItem(HostFolder(dataType, pim, false), dataType, item);
    }
    if (!found) continue;
    *object = OSIF_OBJECT{};
    // The record was cleared just before without being released, so a caller who uses one record
    // for the whole walk has to free each object before asking for the next.
    Fill(object, *found);
    return OSIF_OK;
  }
  return OSIF_NO_MORE_OBJECTS;
}

DWORD OSIF_GetFirstObject(WORD store, DWORD /*reserved*/, OSIF_OBJECT* object) {
  if (const DWORD forced = Forced("OSIF_GetFirstObject")) return forced;
  if (const DWORD status = StartItemWalk(store, true)) return status;
  return NextObject(store, object);
}

DWORD OSIF_GetNextObject(WORD store, DWORD /*reserved*/, OSIF_OBJECT* object) { return NextObject(store, object); }

DWORD OSIF_GetObjectCount(WORD store, DWORD /*reserved*/, DWORD* count) {
  if (const DWORD forced = Forced("OSIF_GetObjectCount")) return forced;
  DWORD dataType = 0, pim = 0;
  if (!SplitStore(store, &dataType, &pim)) return OSIF_BAD_HANDLE;
  if (!count) return OSIF_FAILED;
  // A store whose folder does not exist counts 0 items and is not an error.
  std::lock_guard<std::mutex> guard(O().items);
  *count = static_cast<DWORD>(Index(HostFolder(dataType, pim, false), dataType).items().size());
  return OSIF_OK;
}

DWORD OSIF_GetCfgFolder(DWORD dataType, LPWSTR folder, DWORD capacity, DWORD* changed) {
  if (const DWORD forced = Forced("OSIF_GetCfgFolder")) return forced;
  if (changed) *changed = 0;
  const std::string type = std::to_string(dataType);
  const std::string configured = ReadStringSetting("Folder " + type);
  if (configured.empty()) return OSIF_FAILED;
  const std::u16string wide = platform::text::Utf8ToUtf16(configured);
  // The capacity counts UTF-16 units and must leave room for the terminator: a path of 10 units
  // needs at least 11. Nothing is written when it does not fit.
  if (!folder || capacity <= wide.size()) return OSIF_FAILED;
  std::copy(wide.begin(), wide.end(), folder);
  folder[wide.size()] = 0;
  // Read and cleared only after the folder was delivered, so a call that failed for want of space
  // does not use up the notice. A caller who passes null for changed does use it up.
  if (changed) *changed = ReadSetting("Folder changed " + type);
  WriteSetting("Folder changed " + type, 0);  // told once
  return OSIF_OK;
}

DWORD OSIF_SetFolder(WORD store, LPCWSTR folder) {
  DWORD dataType = 0, pim = 0;
  if (!SplitStore(store, &dataType, &pim)) return OSIF_BAD_HANDLE;
  return folder ? OSIF_OK : OSIF_FAILED;
}

DWORD OSIF_CL_Open(WORD store, DWORD /*reserved*/, LPCWSTR /*configurationFolder*/) {
  if (const DWORD forced = Forced("OSIF_CL_Open")) return forced;
  DWORD dataType = 0, pim = 0;
  // Only the number is checked; the walk over the log begins with OSIF_CL_GetFirstEntry.
  return SplitStore(store, &dataType, &pim) ? OSIF_OK : OSIF_BAD_HANDLE;
}

DWORD OSIF_CL_Close(WORD store) {
  DWORD dataType = 0, pim = 0;
  if (!SplitStore(store, &dataType, &pim)) return OSIF_BAD_HANDLE;
  Objects& o = O();
  std::lock_guard<std::mutex> guard(o.lock);
  // After this OSIF_CL_GetNextEntry answers OSIF_END_OF_LOG until a new first entry is asked for.
  o.changeWalks.erase(store);
  return OSIF_OK;
}

// The store's change log (items lock taken); nothing for a bad handle.
std::optional<ferrow::ChangeLog> LogOf(WORD store) {
  DWORD dataType = 0, pim = 0;
  if (!SplitStore(store, &dataType, &pim)) return std::nullopt;
  std::lock_guard<std::mutex> guard(O().items);
  // The folder is made if need be, so that a store nobody has written to still gets a log, and
  // with it a database id that is saved at once.
  const fs::path folder = HostFolder(dataType, pim, true);
  if (folder.empty()) return std::nullopt;
  // Returned as a copy, so callers search and copy entries without the items lock while other
  // threads go on recording.
  return Index(folder, dataType).log();
}

DWORD OSIF_CL_GetDatabaseId(WORD store, char* id) {
  if (const DWORD forced = Forced("OSIF_CL_GetDatabaseId")) return forced;
  const auto log = LogOf(store);
  if (!log) return OSIF_BAD_HANDLE;
  if (!id) return OSIF_FAILED;
  // The caller's buffer must hold OSIF_DATABASE_ID_SIZE characters, terminator included.
  std::snprintf(id, OSIF_DATABASE_ID_SIZE, "%s", log->databaseId.c_str());
  return OSIF_OK;
}

DWORD OSIF_CL_GetCurrentAnchor(WORD store, OSIF_ANCHOR* anchor) {
  if (const DWORD forced = Forced("OSIF_CL_GetCurrentAnchor")) return forced;
  const auto log = LogOf(store);
  if (!log) return OSIF_BAD_HANDLE;
  if (!anchor) return OSIF_FAILED;
  // On a log without entries this is the base anchor, which FirstAfter knows as well. Passing the
  // result to OSIF_CL_GetFirstEntry gives OSIF_END_OF_LOG until something changes.
  FillAnchor(anchor, log->LastCounter(), log->LastStamp());
  return OSIF_OK;
}

DWORD NextEntry(WORD store, OSIF_CL_ENTRY* entry) {
  if (!entry) return OSIF_FAILED;
  Objects& o = O();
  std::lock_guard<std::mutex> guard(o.lock);
  const auto it = o.changeWalks.find(store);
  if (it == o.changeWalks.end() || it->second.next >= it->second.changes.size()) return OSIF_END_OF_LOG;
  // The reference is into the walk's own list, so the table lock has to stay held until the fields
  // are copied out.
  const ferrow::ChangeEntry& change = it->second.changes[it->second.next++];
  *entry = OSIF_CL_ENTRY{};
  entry->action = change.action;
  entry->changeCounter = change.counter;
  std::snprintf(entry->timeStamp, sizeof entry->timeStamp, "%s", change.stamp.c_str());
  // Written in plain decimal without the zeros of the file name, so item 12 is "12", a form
  // OSIF_GetObjectById accepts as an id.
  std::snprintf(entry->id, sizeof entry->id, "%u", static_cast<unsigned>(change.item));
  return OSIF_OK;
}

DWORD OSIF_CL_GetFirstEntry(WORD store, const OSIF_ANCHOR* anchor, OSIF_CL_ENTRY* entry) {
  if (const DWORD forced = Forced("OSIF_CL_GetFirstEntry")) return forced;
  const auto log = LogOf(store);
  if (!log) return OSIF_BAD_HANDLE;
  if (!anchor) return OSIF_FAILED;
  // The stamp may fill its array to the last character without a terminator, so its length is
  // bounded by the array.
  const std::string stamp(anchor->timeStamp, strnlen(anchor->timeStamp, sizeof anchor->timeStamp));
  const auto first = ferrow::FirstAfter(*log, anchor->changeCounter, stamp);
  // Returned before the table is touched, so a walk started earlier on this store goes on
  // undisturbed.
  if (!first) return OSIF_ANCHOR_UNKNOWN;
  {
    Walk walk;
    // With counters 4, 5 and 6 in the log, anchor 5 gives index 2 and the walk holds only 6.
    // Changes recorded later are not seen by this walk.
    walk.changes.assign(log->entries.begin() + static_cast<std::ptrdiff_t>(*first), log->entries.end());
    Objects& o = O();
    std::lock_guard<std::mutex> guard(o.lock);
    o.changeWalks[store] = std::move(walk);
  }
  return NextEntry(store, entry);
}

DWORD OSIF_CL_GetNextEntry(WORD store, OSIF_CL_ENTRY* entry) { return NextEntry(store, entry); }

// ---- filters ----

DWORD OSIF_CreateFilter(DWORD /*dataType*/, DWORD count, const char* const* names, const DWORD* sizes, DWORD* filter) {
  // The arrays may be null when count is 0; the result is a valid filter with no items.
  if (!filter || (count && (!names || !sizes))) return OSIF_FAILED;
  std::vector<pim::FilterItem> items;
  for (DWORD i = 0; i < count; ++i) {
    if (!names[i]) return OSIF_FAILED;
    pim::FilterItem item;
    // toupper is undefined for negative values, and char may be signed, hence the cast to unsigned
    // char.
    for (const char* c = names[i]; *c; ++c) item.name += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    item.size = sizes[i];
    items.push_back(std::move(item));
  }
  Objects& o = O();
  std::lock_guard<std::mutex> guard(o.lock);
  *filter = o.nextFilter++;
  // Stored only once all names were checked, so a null name halfway through leaves no partial
  // filter behind.
  o.filters[*filter] = std::move(items);
  return OSIF_OK;
}

DWORD OSIF_DeleteFilter(DWORD filter) {
  Objects& o = O();
  std::lock_guard<std::mutex> guard(o.lock);
  return o.filters.erase(filter) ? OSIF_OK : OSIF_FAILED;
}

DWORD OSIF_WriteObjectEx(DWORD /*dataType*/, const OSIF_OBJECT* object, DWORD filter, LPCWSTR path, DWORD flags) {
  if (const DWORD forced = Forced("OSIF_WriteObjectEx")) return forced;
  const auto found = Find(object);
  if (!found) return OSIF_FAILED;
  if (!filter) return WriteText(path, TextToWrite(*found), flags);
  const auto items = FilterOf(filter);
  if (!items) return OSIF_FAILED;
  // The LUID is put in before filtering, so the filter works on the text with that property
  // already in it.
  return WriteText(path, pim::Filtered(TextToWrite(*found), *items), flags);
}

// A type for which SetFerrowPimId set nothing gives 0.
DWORD OSIF_PIMId(DWORD dataType) { return ReadSetting("PimId " + std::to_string(dataType)); }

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
    // An incomplete object does not stop the reading: it is reported with OSIF_STREAM_ERROR and no
    // record, in its place among the others.
    if (!object.complete) {
      result.kind = object.kind;
      parsed.emplace_back(OSIF_STREAM_ERROR, std::move(result));
      continue;
    }
    const DWORD code = pim::ParseObject(object.kind, object.text, &result);
    // Returns before any callback has run. Other codes are kept and passed on with the object.
    if (code == OSIF_PARSE_ERROR || code == OSIF_BAD_VERSION) return code;
    result.luid = pim::PropertyValue(object.text, pim::kLuidProperty);
    parsed.emplace_back(code, std::move(result));
  }
  for (auto& [code, object] : parsed) {
    // Without a callback the call still tells whether the file can be read and parsed.
    if (!callback) continue;
    if (code == OSIF_STREAM_ERROR) {
      callback(object.kind, nullptr, code, context);
      continue;
    }
    OSIF_OBJECT record{};
    // The record is valid only during the callback. No lock is held while it runs, so the callee
    // may use the other calls, and if it has freed the object itself, the release below does
    // nothing.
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
    // The return value is the full length without terminator, even when the copy is cut. A name of
    // 10 units with a capacity of 5 copies 4 and returns 10, and a null buffer just asks for the
    // length.
    const std::size_t n = std::min<std::size_t>(name.size(), capacity - 1);
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
  }
  return static_cast<DWORD>(name.size());
}

DWORD OSIF_FreeObject(DWORD /*dataType*/, OSIF_OBJECT* object) {
  // Null and already released records are accepted, and the answer is OSIF_OK for them too.
  Release(object);
  return OSIF_OK;
}

BOOL OSIF_IsPresent(DWORD pim) {
  // PIM 0 counts as present without a look at the disk; the others are present when their folder
  // exists.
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
  // Frees what the buffer held from an earlier call, before anything can fail. This reads the
  // magic number out of the buffer, so the caller has to hand over either a zeroed buffer or an
  // earlier record.
  Release(record);
  if (const DWORD forced = Forced("OSIF_GetObjectById")) return forced;
  DWORD dataType = 0, pim = 0;
  if (!SplitStore(store, &dataType, &pim)) return OSIF_BAD_HANDLE;
  const std::string wanted = name ? platform::text::Utf16ToUtf8(std::u16string_view(name, platform::text::WideLength(name)))
                                  : std::string();
  std::lock_guard<std::mutex> guard(O().items);
  const fs::path folder = HostFolder(dataType, pim, false);
  // Nine digits at most keep the number below 2^32. Digits that match no item are not an error
  // yet, as they may be a name: the search below gets its turn.
  if (!wanted.empty() && wanted.size() <= 9 && wanted.find_first_not_of("0123456789") == std::string::npos) {
    if (const auto item = ReadItem(folder, dataType, static_cast<DWORD>(std::stoul(wanted)))) {
      // Fill takes the table lock while the items lock is held, which sets the order for the two.
      Fill(record, *item);
      return OSIF_OK;
    }
  }
  // Tells an empty store apart from one in which nothing has the name.
  if (Index(folder, dataType).items().empty()) return OSIF_NO_CARD;
  PimObject found;
  // The name must match exactly. A null name became an empty one and matches the first item
  // without a name.
  if (!FindItem(folder, dataType, [&](const PimObject& item) { return item.name == wanted; }, &found))
    return OSIF_NOT_FOUND;
  found.item = 0;  // a card fetched by its name goes out as the user wrote it, without the store's id
  Fill(record, found);
  return OSIF_OK;
}

DWORD OSIF_WriteObject(DWORD /*dataType*/, const OSIF_OBJECT* object, LPCWSTR path, DWORD flags) {
  if (const DWORD forced = Forced("OSIF_WriteObject")) return forced;
  const auto found = Find(object);
  if (!found) return OSIF_FAILED;
  return WriteText(path, TextToWrite(*found), flags);
}

// The results are string literals, so the caller has nothing to free. A code without a case here
// gives "OSIF_UNKNOWN".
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
  // Ended at once, so each failure below leaves an empty string in the buffer.
  buffer[0] = 0;
  const auto file = HostFile(path, true);
  const auto bytes = file ? ReadBytes(*file) : std::nullopt;
  if (!bytes) return 0;
  for (const pim::FoundObject& found : pim::FindObjects(*bytes)) {
    if (found.kind != OSIF_TYPE_CONTACTS || !found.complete) continue;
    PimObject card;
    pim::ParseObject(found.kind, found.text, &card);
    // The first complete contact decides: if it has no name the answer is 0, and later cards are
    // not tried.
    if (card.name.empty()) return 0;
    // One byte is kept for the terminator, so a capacity of 8 holds at most 7 bytes of the name.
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
       Export("OSIF_DeleteObject", &OSIF_DeleteObject), Export("OSIF_ReplaceObject", &OSIF_ReplaceObject),
       Export("OSIF_ObjectsConflict", &OSIF_ObjectsConflict), Export("OSIF_GetFirstId", &OSIF_GetFirstId),
       Export("OSIF_GetNextId", &OSIF_GetNextId), Export("OSIF_GetFirstObject", &OSIF_GetFirstObject),
       Export("OSIF_GetNextObject", &OSIF_GetNextObject), Export("OSIF_GetObjectCount", &OSIF_GetObjectCount),
       Export("OSIF_GetCfgFolder", &OSIF_GetCfgFolder), Export("OSIF_SetFolder", &OSIF_SetFolder),
       Export("OSIF_CL_Open", &OSIF_CL_Open), Export("OSIF_CL_Close", &OSIF_CL_Close),
       Export("OSIF_CL_GetDatabaseId", &OSIF_CL_GetDatabaseId),
       Export("OSIF_CL_GetCurrentAnchor", &OSIF_CL_GetCurrentAnchor),
       Export("OSIF_CL_GetFirstEntry", &OSIF_CL_GetFirstEntry), Export("OSIF_CL_GetNextEntry", &OSIF_CL_GetNextEntry),
       Export("OSIF_CreateFilter", &OSIF_CreateFilter), Export("OSIF_DeleteFilter", &OSIF_DeleteFilter),
       Export("OSIF_WriteObjectEx", &OSIF_WriteObjectEx), Export("OSIF_PIMId", &OSIF_PIMId),
       Export("BTvCard_ParseName", &BTvCard_ParseName)});
  // SetFerrowPresent acts directly only on its own process; another process picks up the choice
  // here when it registers the library.
  platform::kernel::SetLibraryPresent(kFerrowLibrary, ReadSetting("Absent") == 0);
}

// Only builds the Windows path; nothing is created or checked.
std::u16string FerrowFolder(DWORD dataType, DWORD pim) {
  const char* type = dataType < OSIF_TYPE_COUNT ? kTypeFolders[dataType] : "Other";
  return PimFolder(pim) + u"\\" + platform::text::Utf8ToUtf16(type);
}

std::vector<std::string> FerrowItems(DWORD dataType, DWORD pim) {
  std::vector<std::string> texts;
  std::lock_guard<std::mutex> guard(O().items);
  // Texts come in id order, but files that cannot be read are left out, so a position in the
  // result is not an item id.
  for (const auto& [id, file] : Index(HostFolder(dataType, pim, false), dataType).items()) {
    if (auto bytes = ReadBytes(file)) texts.push_back(std::move(*bytes));
  }
  return texts;
}

std::u16string FerrowAddItem(DWORD dataType, const std::string& text, DWORD pim) {
  std::lock_guard<std::mutex> guard(O().items);
  const fs::path folder = HostFolder(dataType, pim, true);
  if (folder.empty()) return {};
  PimObject object;
  // The result is not looked at, so a text that does not parse can be put in a store as well. What
  // the parser did find, such as the version, still chooses the extension.
  pim::ParseObject(dataType, text, &object);
  object.kind = dataType;
  object.text = text;
  const DWORD id = WriteNewItem(folder, dataType, object);
  if (!id) return {};
  ferrow::StoreIndex& index = Index(folder, dataType);
  NoteChange(index, 'M', id, nullptr);
  return FerrowFolder(dataType, pim) + u"\\" + platform::text::Utf8ToUtf16(index.items().at(id).filename().string());
}

bool FerrowModifyItem(DWORD dataType, DWORD item, const std::string& text, DWORD pim) {
  std::lock_guard<std::mutex> guard(O().items);
  // True also when the item already had this text, in which case the log gets no entry.
  return RewriteItem(HostFolder(dataType, pim, false), dataType, item, text, nullptr) == OSIF_OK;
}

bool FerrowDeleteItem(DWORD dataType, DWORD item, DWORD pim) {
  std::lock_guard<std::mutex> guard(O().items);
  return RemoveItem(HostFolder(dataType, pim, false), dataType, item, nullptr) == OSIF_OK;
}

bool FerrowResetStore(DWORD dataType, DWORD pim) {
  std::lock_guard<std::mutex> guard(O().items);
  const fs::path folder = HostFolder(dataType, pim, true);
  if (folder.empty()) return false;
  ferrow::StoreIndex& index = Index(folder, dataType);
  // The item files stay; only the history starts over. The base counter moves past the last one,
  // so an anchor with an earlier counter is answered with OSIF_ANCHOR_UNKNOWN afterwards.
  ferrow::ResetChangeLog(index.log());
  return index.SaveLog();
}

void SetFerrowConfiguredFolder(DWORD dataType, const std::string& folder) {
  const std::string type = std::to_string(dataType);
  if (folder.empty()) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kTestKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, ("Folder " + type).c_str());
      RegCloseKey(key);
    }
  } else {
    // The size of a REG_SZ value counts the terminator, hence the extra byte.
    SHSetValueA(HKEY_CURRENT_USER, kTestKey, ("Folder " + type).c_str(), REG_SZ, folder.c_str(),
                static_cast<DWORD>(folder.size() + 1));
  }
  // Set for a removed folder too, though OSIF_GetCfgFolder fails without a folder and leaves the
  // flag for the next one configured.
  WriteSetting("Folder changed " + type, 1);
}

void SetFerrowPimId(DWORD dataType, DWORD pimId) { WriteSetting("PimId " + std::to_string(dataType), pimId); }

void FerrowClear() {
  {
    // Held over both the removal and ForgetAll, so no other thread can look something up in an
    // index whose files are already gone.
    std::lock_guard<std::mutex> guard(O().items);
    platform::files::HostPath host;
    if (platform::files::ResolvePath(LocalAppData() + u"\\Ferrow", platform::files::PathUse::kFile, &host) ==
            ERROR_SUCCESS &&
        host.exists) {
      std::error_code error;
      fs::remove_all(host.host, error);
    }
    ferrow::StoreIndex::ForgetAll();
  }
  // Takes all settings with it, "Absent" among them, so the library has to be marked present again
  // to agree. Objects, walks and filters in the process's table are not touched.
  SHDeleteKeyA(HKEY_CURRENT_USER, kTestKey);
  platform::kernel::SetLibraryPresent(kFerrowLibrary, true);
}

void SetFerrowPresent(bool present) {
  // The registry value reaches processes that register the library later, the call below this one.
  WriteSetting("Absent", present ? 0 : 1);
  platform::kernel::SetLibraryPresent(kFerrowLibrary, present);
}

void SetFerrowTypeSupported(DWORD dataType, bool supported) {
  // Shifting a 32-bit value by 32 or more is undefined.
  if (dataType >= 32) return;
  DWORD mask = ReadSetting("UnsupportedTypes");
  // Marking type 2 unsupported in an empty mask gives 4; supporting it again gives 0, which
  // WriteSetting stores by deleting the value.
  mask = supported ? (mask & ~(1u << dataType)) : (mask | (1u << dataType));
  WriteSetting("UnsupportedTypes", mask);
}

// The name must be the one the call passes to Forced: OSIF_OpenX asks for "OSIF_Open", so one
// setting covers both ways to open. Code 0 lifts the failure.
void SetFerrowFailure(const std::string& call, DWORD code) { WriteSetting("Fail " + call, code); }

CBTvCard::CBTvCard() : name_{} {}
CBTvCard::~CBTvCard() = default;

// Goes through LoadLibraryA instead of calling the function directly, so a library that cannot be
// loaded gives FALSE and an empty name.
BOOL CBTvCard::Parse(LPCWSTR path) {
  name_[0] = 0;
  HMODULE module = LoadLibraryA(kFerrowLibrary);
  if (!module) return FALSE;
  auto parse = reinterpret_cast<BTvCardParseName>(GetProcAddress(module, "BTvCard_ParseName"));
  // A library without the export counts as finding no name, and is still freed below.
  const int n = parse ? parse(path, name_, static_cast<int>(sizeof name_)) : 0;
  FreeLibrary(module);
  return n > 0 ? TRUE : FALSE;
}

int CBTvCard::getName(char* buffer, int capacity) const {
  if (!buffer || capacity <= 0) return 0;
  // Cut to leave room for the terminator; the return value is the number of bytes copied, not the
  // full length.
  const int n = std::min<int>(static_cast<int>(std::char_traits<char>::length(name_)), capacity - 1);
  std::copy(name_, name_ + n, buffer);
  buffer[n] = 0;
  return n;
}

}  // namespace platform::hosts
