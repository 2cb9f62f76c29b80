/*
 * Carries out the registry calls against a database of keys and values. Apart from CloseKey, a
 * call opens a Session inside Guarded, has it resolve the HKEY and the rights needed into a
 * KeyView, and works on the database through that view. A view can name two keys, a primary and a
 * fallback, which is why deletes work on a list of keys and enumeration takes two lists. Calls
 * that change data reach Commit only after their steps have succeeded; an error returns before it.
 * OpenKey and CreateKey fix a handle's rights when they add it to the session.
 */
#include "platform/registry/registry_core.h"

#include "platform/registry/key_names.h"
#include "platform/registry/session.h"

namespace platform::registry {

namespace {

constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;
constexpr REGSAM kSpecificAndStandardRights = 0x001F003Fu;

// The rights a new handle holds: generic rights mapped to the key's own.
REGSAM GrantedAccess(REGSAM desired) {
  // Drops the generic bits, which are mapped below, and any flag outside the mask: 0x80000101
  // leaves 0x1 here, and KEY_READ is then added for the top bit.
  REGSAM granted = desired & kSpecificAndStandardRights;
  if (desired & kGenericRead) granted |= KEY_READ;
  if (desired & kGenericWrite) granted |= KEY_WRITE;
  if (desired & kGenericExecute) granted |= KEY_EXECUTE;
  // A request for the maximum is never narrowed: it gets the same full set as generic all.
  if (desired & (kGenericAll | kMaximumAllowed)) granted |= KEY_ALL_ACCESS;
  return granted;
}

// A missing path and an empty list of components come to the same thing for the callers: the key
// itself. Those that must tell null from empty look at subKey again.
DWORD SplitOptional(const OptionalName& path, std::vector<std::u16string>& components) {
  if (!path) {
    components.clear();
    return ERROR_SUCCESS;
  }
  return SplitKeyPath(*path, components);
}

// Needed besides IsPredefinedKey, which sees only the handle: a root can also be reached through
// an ordinary handle opened on it, and then only its id gives it away.
bool ProtectedKey(Database& db, KeyId key) {
  return key == kMachineRootId || key == kUsersRootId || key == ResolveRoot(db, Root::CurrentUser, false).primary;
}

// The keys a delete acts on: both sides of a merged view, so that the name is gone from it.
std::vector<KeyId> KeysOf(const KeyView& view) {
  std::vector<KeyId> keys;
  if (view.primary) keys.push_back(view.primary);
  // In a view that is not merged the fallback is left alone. If neither id is set the list stays
  // empty, and the callers report ERROR_FILE_NOT_FOUND.
  if (view.merged && view.fallback) keys.push_back(view.fallback);
  return keys;
}

}  // namespace

LSTATUS OpenKey(HKEY key, const OptionalName& subKey, DWORD, REGSAM desired, HKEY* result) {
  // Logged before any check, so refused and failing opens are in the log too.
  LogAccess("RegOpenKeyEx", subKey, desired);
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (LSTATUS fault = OpenFault(subKey)) return fault;
  std::vector<std::u16string> path;
  if (DWORD error = SplitOptional(subKey, path)) return static_cast<LSTATUS>(error);
  return Guarded([&]() -> DWORD {
    Session session(Session::Use::Read);
    KeyView view;
    if (DWORD error = session.Resolve(key, 0, false, true, view)) return error;
    if (DWORD error = OpenPath(session.db(), view, path, view)) return error;
    // Opening the path can succeed with no key behind the view; a handle is not made for that.
    if (!view.primary && !view.fallback) return ERROR_FILE_NOT_FOUND;
    *result = session.AddHandle(view, GrantedAccess(desired));
    return ERROR_SUCCESS;
  });
}

LSTATUS CreateKey(HKEY key, const OptionalName& subKey, const std::u16string& keyClass, DWORD, REGSAM desired,
                  HKEY* result, LPDWORD disposition) {
  LogAccess("RegCreateKeyEx", subKey, desired);
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::u16string> path;
  if (DWORD error = SplitOptional(subKey, path)) return static_cast<LSTATUS>(error);
  return Guarded([&]() -> DWORD {
    Session session(Session::Use::Write);
    KeyView view;
    // Asks for no right yet: opening a key that already exists must not fail because the handle
    // lacks KEY_CREATE_SUB_KEY.
    if (DWORD error = session.Resolve(key, 0, true, true, view)) return error;
    KeyView opened;
    bool created = false;
    DWORD error = OpenPath(session.db(), view, path, opened);
    // Only a missing key leads to creation. Any other error from OpenPath falls through to the
    // return below, as does an error from CreatePath. The class is used only on this branch, so an
    // existing key is not given a new one.
    if (error == ERROR_FILE_NOT_FOUND) {
      // Something must be made: that takes the right to create subkeys.
      if ((error = session.Resolve(key, KEY_CREATE_SUB_KEY, true, false, view))) return error;
      error = CreatePath(session.db(), view, path, keyClass, opened, created);
    }
    if (error) return error;
    // The handle and the disposition come after the commit, so an earlier return leaves *result
    // null and *disposition untouched.
    session.Commit();
    *result = session.AddHandle(opened, GrantedAccess(desired));
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

LSTATUS CloseKey(HKEY key) {
  return Guarded([&]() -> DWORD {
    Session session(Session::Use::HandlesOnly);
    return session.CloseHandle(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  });
}

LSTATUS QueryValue(HKEY key, std::u16string_view name, StoredValue& value) {
  return Guarded([&]() -> DWORD {
    Session session(Session::Use::ReadOne);
    KeyView view;
    if (DWORD error = session.Resolve(key, KEY_QUERY_VALUE, false, false, view)) return error;
    // A hit returns after a single Resolve, made with its last flag off.
    if (auto found = GetValue(session.db(), view.ValuesKey(), name)) {
      value = std::move(*found);
      return ERROR_SUCCESS;
    }
    // On a miss the key is resolved again with that flag on, and its error goes first. This is how
    // a query through a handle to a deleted key can give ERROR_KEY_DELETED instead of
    // ERROR_FILE_NOT_FOUND.
    if (DWORD error = session.Resolve(key, KEY_QUERY_VALUE, false, true, view)) return error;
    return ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS SetValue(HKEY key, std::u16string_view name, DWORD type, std::string_view data) {
  if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> DWORD {
    Session session(Session::Use::Write);
    KeyView view;
    if (DWORD error = session.Resolve(key, KEY_SET_VALUE, true, true, view)) return error;
    // The arguments select the overload that takes the database, so this is not a call of the
    // function itself.
    if (DWORD error = registry::SetValue(session.db(), view.ValuesKey(), name, type, data)) return error;
    session.Commit();
    return ERROR_SUCCESS;
  });
}

LSTATUS DeleteValue(HKEY key, std::u16string_view name) {
  return Guarded([&]() -> DWORD {
    Session session(Session::Use::Write);
    KeyView view;
    if (DWORD error = session.Resolve(key, KEY_SET_VALUE, false, true, view)) return error;
    if (!registry::DeleteValue(session.db(), view.ValuesKey(), name)) return ERROR_FILE_NOT_FOUND;
    session.Commit();
    return ERROR_SUCCESS;
  });
}

LSTATUS DeleteKey(HKEY key, const OptionalName& subKey) {
  // A null name is refused, while an empty one stands for the key itself, unless the handle is
  // predefined.
  if (!subKey) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> path;
  if (DWORD error = SplitKeyPath(*subKey, path)) return static_cast<LSTATUS>(error);
  if (path.empty() && IsPredefinedKey(key)) return ERROR_ACCESS_DENIED;
  return Guarded([&]() -> DWORD {
    Session session(Session::Use::Write);
    KeyView view;
    if (DWORD error = session.Resolve(key, 0, false, true, view)) return error;
    if (DWORD error = OpenPath(session.db(), view, path, view)) return error;
    auto keys = KeysOf(view);
    // Both sides of a merged view are checked before either is deleted, so a subkey on one side
    // stops the whole delete.
    for (KeyId target : keys) {
      if (ProtectedKey(session.db(), target)) return ERROR_ACCESS_DENIED;
      if (HasSubkeys(session.db(), target)) return ERROR_ACCESS_DENIED;
    }
    if (keys.empty()) return ERROR_FILE_NOT_FOUND;
    for (KeyId target : keys) DeleteKeyTree(session.db(), target);
    session.Commit();
    return ERROR_SUCCESS;
  });
}

LSTATUS DeleteTree(HKEY key, const OptionalName& subKey) {
  std::vector<std::u16string> path;
  if (DWORD error = SplitOptional(subKey, path)) return static_cast<LSTATUS>(error);
  // Only a named delete is refused on a predefined key. With a null subKey the call goes on, since
  // it removes the contents and keeps the key.
  if (subKey && path.empty() && IsPredefinedKey(key)) return ERROR_ACCESS_DENIED;
  return Guarded([&]() -> DWORD {
    Session session(Session::Use::Write);
    KeyView view;
    if (DWORD error = session.Resolve(key, 0, false, true, view)) return error;
    if (DWORD error = OpenPath(session.db(), view, path, view)) return error;
    auto keys = KeysOf(view);
    if (keys.empty()) return ERROR_FILE_NOT_FOUND;
    for (KeyId target : keys) {
      // Null empties the key and leaves it in place, so it needs no protection check; a name takes
      // the key away together with its tree.
      if (!subKey)
        EmptyKey(session.db(), target);
      else if (ProtectedKey(session.db(), target))
        return ERROR_ACCESS_DENIED;
      else
        DeleteKeyTree(session.db(), target);
    }
    session.Commit();
    return ERROR_SUCCESS;
  });
}

LSTATUS EnumKey(HKEY key, DWORD index, SubkeyEntry& entry) {
  return Guarded([&]() -> DWORD {
    Session session(Session::Use::Read);
    KeyView view;
    if (DWORD error = session.Resolve(key, KEY_ENUMERATE_SUB_KEYS, false, true, view)) return error;
    // No cursor is kept: index is looked up afresh in a new session on each call.
    auto found = SubkeyAt(session.db(), view.FirstList(), view.SecondList(), index);
    if (!found) return ERROR_NO_MORE_ITEMS;
    entry = std::move(*found);
    return ERROR_SUCCESS;
  });
}

LSTATUS EnumValue(HKEY key, DWORD index, ValueEntry& entry) {
  return Guarded([&]() -> DWORD {
    Session session(Session::Use::Read);
    KeyView view;
    if (DWORD error = session.Resolve(key, KEY_QUERY_VALUE, false, true, view)) return error;
    auto found = ValueAt(session.db(), view.ValuesKey(), index);
    if (!found) return ERROR_NO_MORE_ITEMS;
    entry = std::move(*found);
    return ERROR_SUCCESS;
  });
}

LSTATUS QueryInfo(HKEY key, KeyCounts& counts) {
  return Guarded([&]() -> DWORD {
    Session session(Session::Use::Read);
    KeyView view;
    // The right to query values is enough here, even for the subkey figures.
    if (DWORD error = session.Resolve(key, KEY_QUERY_VALUE, false, true, view)) return error;
    counts = CountKey(session.db(), view.FirstList(), view.SecondList(), view.ValuesKey());
    return ERROR_SUCCESS;
  });
}

}  // namespace platform::registry
