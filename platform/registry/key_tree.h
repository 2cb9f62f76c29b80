// The tree of keys and values in the database. Every function runs inside the caller's
// transaction and throws StoreFailure when the database fails.
//
// Tables: keys(id, parent, name, folded, class, written) with one row per key, the two roots
// (HKEY_LOCAL_MACHINE and HKEY_USERS) having no parent; vals(id, key, name, folded, type, data,
// written) with one row per value, ids growing in creation order. "written" is a FILETIME; a
// key's last write time is the newest of its own and its values'. Deleting a key deletes its subkeys and
// values with it. Key ids are never reused, so a handle to a deleted key stays deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/registry/database.h"

namespace platform::registry {

using KeyId = std::int64_t;
inline constexpr KeyId kMachineRootId = 1;  // HKEY_LOCAL_MACHINE
inline constexpr KeyId kUsersRootId = 2;    // HKEY_USERS

// Creates the tables and the two roots in an empty database.
void CreateSchema(Database& db);

bool KeyExists(Database& db, KeyId key);
std::optional<KeyId> FindSubkey(Database& db, KeyId parent, std::u16string_view name);
// A new subkey (the caller checked that it does not exist); ERROR_INVALID_PARAMETER when the name
// cannot be stored.
DWORD CreateSubkey(Database& db, KeyId parent, std::u16string_view name, std::u16string_view keyClass, KeyId& created);
bool HasSubkeys(Database& db, KeyId key);
// Deletes a key with everything below it.
void DeleteKeyTree(Database& db, KeyId key);
// Deletes every subkey and value of a key and keeps the key.
void EmptyKey(Database& db, KeyId key);

struct StoredValue {
  DWORD type = 0;
  std::string data;
};
std::optional<StoredValue> GetValue(Database& db, KeyId key, std::u16string_view name);
// Replaces a value's type and data (it keeps its place in the order) or adds it at the end.
DWORD SetValue(Database& db, KeyId key, std::u16string_view name, DWORD type, std::string_view data);
bool DeleteValue(Database& db, KeyId key, std::u16string_view name);

struct SubkeyEntry {
  std::u16string name;
  std::u16string keyClass;
  std::int64_t written = 0;  // FILETIME
};
// The index-th subkey in upper-case order. With a second key, the merged subkeys of both (the
// first key's entry wins where both hold a name).
std::optional<SubkeyEntry> SubkeyAt(Database& db, KeyId first, KeyId second, std::uint32_t index);

// Every subkey, in the same order.
std::vector<SubkeyEntry> ListSubkeys(Database& db, KeyId first, KeyId second);

struct ValueEntry {
  std::u16string name;
  StoredValue value;
};
std::optional<ValueEntry> ValueAt(Database& db, KeyId key, std::uint32_t index);
// Every value, in creation order.
std::vector<ValueEntry> ListValues(Database& db, KeyId key);

struct KeyCounts {
  std::u16string keyClass;
  std::uint32_t subkeys = 0;
  std::uint32_t maxSubkeyLength = 0;  // characters
  std::uint32_t maxClassLength = 0;
  std::uint32_t values = 0;
  std::uint32_t maxValueNameLength = 0;
  std::uint32_t maxValueSize = 0;  // bytes
  std::int64_t written = 0;
};
// Counts over one key, or over the merged view of two.
KeyCounts CountKey(Database& db, KeyId first, KeyId second, KeyId valuesOf);

}  // namespace platform::registry
