/*
 * Stores the registry's keys and values as rows of two SQLite tables and answers lookups, edits
 * and enumerations on them. Keys point to their parent row, and names are matched by their folded
 * form, so case doesn't matter. Listings of subkeys can merge two keys into one view. Nothing here
 * opens a transaction, so a caller whose changes must land together has to hold one; database
 * failures leave as StoreFailure.
 */
#include "platform/registry/key_tree.h"

#include <algorithm>

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/registry/key_names.h"

namespace platform::registry {

namespace {

// Sets the key's own last write time. An id without a row changes nothing and is no error.
void Touch(Database& db, KeyId key) {
  db.Prepare("UPDATE keys SET written = ?2 WHERE id = ?1").Bind(1, key).Bind(2, clock::NowFileTime()).Run();
}

std::uint32_t Units(const std::u16string& text) { return static_cast<std::uint32_t>(text.size()); }

}  // namespace

// Must run once on an empty database, as creating an existing table fails. AUTOINCREMENT keeps the
// id of a deleted key from being given to a new one, so a stale KeyId can't come to mean another
// key. The cascades work only with foreign_keys switched on, which the Database constructor does.
void CreateSchema(Database& db) {
  db.Execute(
      "CREATE TABLE keys("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
      " name TEXT NOT NULL,"
      " folded BLOB NOT NULL,"
      " class TEXT NOT NULL DEFAULT '',"
      " written INTEGER NOT NULL,"
      " UNIQUE(parent, folded));"
      "CREATE TABLE vals("
      " id INTEGER PRIMARY KEY,"
      " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
      " name TEXT NOT NULL,"
      " folded BLOB NOT NULL,"
      " type INTEGER NOT NULL,"
      " data BLOB NOT NULL,"
      " written INTEGER NOT NULL,"
      " UNIQUE(key, folded));"
      "CREATE INDEX vals_in_order ON vals(key, id);");
  struct Root {
    KeyId id;
    std::u16string_view name;
  };
  // The roots have fixed ids and a NULL parent, so FindSubkey never returns them; they are reached
  // by id alone.
  for (const Root& root : {Root{kMachineRootId, u"HKEY_LOCAL_MACHINE"}, Root{kUsersRootId, u"HKEY_USERS"}}) {
    std::string stored;
    StoredName(root.name, stored);
    auto insert = db.Prepare("INSERT INTO keys(id, parent, name, folded, written) VALUES(?1, NULL, ?2, ?3, ?4)");
    insert.Bind(1, root.id).BindText(2, stored).BindBlob(3, FoldedName(root.name)).Bind(4, clock::NowFileTime());
    insert.Run();
  }
}

bool KeyExists(Database& db, KeyId key) {
  return db.Prepare("SELECT 1 FROM keys WHERE id = ?1").Bind(1, key).Step();
}

std::optional<KeyId> FindSubkey(Database& db, KeyId parent, std::u16string_view name) {
  auto find = db.Prepare("SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
  find.Bind(1, parent).BindBlob(2, FoldedName(name));
  if (!find.Step()) return std::nullopt;
  return find.Int(0);
}

// The caller checks with FindSubkey first: a second subkey with the same folded name breaks the
// UNIQUE rule and throws StoreFailure instead of returning an error code.
DWORD CreateSubkey(Database& db, KeyId parent, std::u16string_view name, std::u16string_view keyClass,
                   KeyId& created) {
  std::string stored, storedClass;
  if (!StoredName(name, stored) || !StoredName(keyClass, storedClass)) return ERROR_INVALID_PARAMETER;
  auto now = clock::NowFileTime();
  auto insert = db.Prepare("INSERT INTO keys(parent, name, folded, class, written) VALUES(?1, ?2, ?3, ?4, ?5)");
  insert.Bind(1, parent).BindText(2, stored).BindBlob(3, FoldedName(name)).BindText(4, storedClass).Bind(5, now);
  insert.Run();
  // Has to be read before another insert on this connection replaces it.
  created = sqlite3_last_insert_rowid(db.handle());
  Touch(db, parent);
  return ERROR_SUCCESS;
}

bool HasSubkeys(Database& db, KeyId key) {
  return db.Prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1").Bind(1, key).Step();
}

// Deleting the one row is enough: the cascades remove its values and all keys below it. The parent
// is read beforehand because the row that names it is about to go.
void DeleteKeyTree(Database& db, KeyId key) {
  std::optional<KeyId> parent;
  {
    auto find = db.Prepare("SELECT parent FROM keys WHERE id = ?1");
    if (find.Bind(1, key).Step()) parent = find.Int(0);
  }
  db.Prepare("DELETE FROM keys WHERE id = ?1").Bind(1, key).Run();
  if (parent) Touch(db, *parent);
}

// The key itself keeps its id and class, so handles to it stay meaningful. Subkeys take their own
// subtrees along by cascade.
void EmptyKey(Database& db, KeyId key) {
  db.Prepare("DELETE FROM keys WHERE parent = ?1").Bind(1, key).Run();
  db.Prepare("DELETE FROM vals WHERE key = ?1").Bind(1, key).Run();
  Touch(db, key);
}

std::optional<StoredValue> GetValue(Database& db, KeyId key, std::u16string_view name) {
  auto get = db.Prepare("SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2");
  get.Bind(1, key).BindBlob(2, FoldedName(name));
  if (!get.Step()) return std::nullopt;
  return StoredValue{static_cast<DWORD>(get.Int(0)), get.Blob(1)};
}

// Updates first and inserts only when no row matched. An existing value thus keeps its place in
// the enumeration and its first spelling: setting "PATH" over "Path" still lists "Path". The key's
// row is not touched, since readers of the last write time also look at the values' times.
DWORD SetValue(Database& db, KeyId key, std::u16string_view name, DWORD type, std::string_view data) {
  std::string stored;
  if (!StoredName(name, stored)) return ERROR_INVALID_PARAMETER;
  std::string folded = FoldedName(name);
  auto now = clock::NowFileTime();
  auto update = db.Prepare("UPDATE vals SET type = ?3, data = ?4, written = ?5 WHERE key = ?1 AND folded = ?2");
  update.Bind(1, key).BindBlob(2, folded).Bind(3, type).BindBlob(4, data).Bind(5, now).Run();
  // The count belongs to the latest change on the connection, so nothing may write between the
  // update and this check.
  if (sqlite3_changes(db.handle()) == 0) {
    auto insert = db.Prepare("INSERT INTO vals(key, name, folded, type, data, written) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    insert.Bind(1, key).BindText(2, stored).BindBlob(3, folded).Bind(4, type).BindBlob(5, data).Bind(6, now).Run();
  }
  return ERROR_SUCCESS;
}

// Unlike SetValue this must touch the key, because the deleted row takes its write time with it.
// The count is checked before Touch, whose own update would replace it.
bool DeleteValue(Database& db, KeyId key, std::u16string_view name) {
  db.Prepare("DELETE FROM vals WHERE key = ?1 AND folded = ?2").Bind(1, key).BindBlob(2, FoldedName(name)).Run();
  if (sqlite3_changes(db.handle()) == 0) return false;
  Touch(db, key);
  return true;
}

namespace {

// The merged subkeys of two keys in upper-case order; ?3 and ?4 page through them. A key's last
// write is its own or its newest value's (values keep their time in their own row, so that a
// value's write touches one row).
constexpr const char* kMergedSubkeys =
    "SELECT name, class, max(written, ifnull((SELECT max(written) FROM vals WHERE key = u.id), 0)), folded"
    " FROM keys AS u WHERE u.parent = ?1"
    " UNION ALL"
    " SELECT name, class, max(written, ifnull((SELECT max(written) FROM vals WHERE key = m.id), 0)), folded"
    " FROM keys AS m WHERE m.parent = ?2"
    "   AND NOT EXISTS(SELECT 1 FROM keys AS o WHERE o.parent = ?1 AND o.folded = m.folded)"
    " ORDER BY folded LIMIT ?4 OFFSET ?3";

SubkeyEntry SubkeyFrom(const Statement& row) {
  return SubkeyEntry{NameFromStored(row.Text(0)), NameFromStored(row.Text(1)), row.Int(2)};
}

}  // namespace

// On a name clash the entry of first hides that of second. With A and C in first and a and B in
// second, indexes 0 to 2 give A, B and C, and 3 gives nothing. An index is only stable while no
// subkeys are added or removed.
std::optional<SubkeyEntry> SubkeyAt(Database& db, KeyId first, KeyId second, std::uint32_t index) {
  auto page = db.Prepare(kMergedSubkeys);
  page.Bind(1, first).Bind(2, second).Bind(3, index).Bind(4, 1);
  if (!page.Step()) return std::nullopt;
  return SubkeyFrom(page);
}

std::vector<SubkeyEntry> ListSubkeys(Database& db, KeyId first, KeyId second) {
  std::vector<SubkeyEntry> entries;
  auto all = db.Prepare(kMergedSubkeys);
  // SQLite takes a negative LIMIT as no limit.
  all.Bind(1, first).Bind(2, second).Bind(3, 0).Bind(4, -1);
  while (all.Step()) entries.push_back(SubkeyFrom(all));
  return entries;
}

std::vector<ValueEntry> ListValues(Database& db, KeyId key) {
  std::vector<ValueEntry> entries;
  // Ids grow with each insert, so values come in the order they were created, not by name. ValueAt
  // sorts the same way, so its indexes match positions in this list.
  auto all = db.Prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id");
  all.Bind(1, key);
  while (all.Step())
    entries.push_back(ValueEntry{NameFromStored(all.Text(0)), StoredValue{static_cast<DWORD>(all.Int(1)), all.Blob(2)}});
  return entries;
}

std::optional<ValueEntry> ValueAt(Database& db, KeyId key, std::uint32_t index) {
  auto page = db.Prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
  page.Bind(1, key).Bind(2, index);
  if (!page.Step()) return std::nullopt;
  return ValueEntry{NameFromStored(page.Text(0)), StoredValue{static_cast<DWORD>(page.Int(1)), page.Blob(2)}};
}

// Subkeys are counted over the merged view of first and second, while class, write time and values
// come from valuesOf alone. If that key has no row, its class and time keep their defaults.
KeyCounts CountKey(Database& db, KeyId first, KeyId second, KeyId valuesOf) {
  KeyCounts counts;
  {
    auto key = db.Prepare(
        "SELECT class, max(written, ifnull((SELECT max(written) FROM vals WHERE key = ?1), 0)) FROM keys WHERE id = ?1");
    if (key.Bind(1, valuesOf).Step()) {
      counts.keyClass = NameFromStored(key.Text(0));
      counts.written = key.Int(1);
    }
  }
  // Goes through ListSubkeys so that a name present in both keys counts once, as in the
  // enumeration.
  for (const auto& entry : ListSubkeys(db, first, second)) {
    ++counts.subkeys;
    counts.maxSubkeyLength = std::max(counts.maxSubkeyLength, Units(entry.name));
    counts.maxClassLength = std::max(counts.maxClassLength, Units(entry.keyClass));
  }
  auto values = db.Prepare("SELECT name, length(data) FROM vals WHERE key = ?1");
  values.Bind(1, valuesOf);
  while (values.Step()) {
    ++counts.values;
    // Lengths are in UTF-16 units, so the name is converted back before measuring: "é" takes two
    // bytes in storage but counts as 1. Data sizes are in bytes.
    counts.maxValueNameLength = std::max(counts.maxValueNameLength, Units(NameFromStored(values.Text(0))));
    counts.maxValueSize = std::max(counts.maxValueSize, static_cast<std::uint32_t>(values.Int(1)));
  }
  return counts;
}

}  // namespace platform::registry
