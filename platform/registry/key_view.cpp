/*
 * Turns a root and a list of key names into a KeyView, a pair of key ids in which 0 means absent.
 * SplitFullKeyPath cuts a full path in two, ResolveRoot makes the starting view from the root, and
 * OpenPath or CreatePath then walks down one name at a time, looking up both sides of a merged
 * view at each step. Nothing is cached: the ids come from the database inside the caller's
 * transaction, and StillExists brings an older view up to date with deletions.
 */
#include "platform/registry/key_view.h"

#include "platform/base/errors.h"
#include "platform/registry/key_names.h"

namespace platform::registry {

namespace {

struct RootNames {
  Root root;
  std::u16string_view full;
  std::u16string_view brief;
};
constexpr RootNames kRoots[] = {
    {Root::ClassesRoot, u"HKEY_CLASSES_ROOT", u"HKCR"},
    {Root::CurrentUser, u"HKEY_CURRENT_USER", u"HKCU"},
    {Root::LocalMachine, u"HKEY_LOCAL_MACHINE", u"HKLM"},
    {Root::Users, u"HKEY_USERS", u"HKU"},
};

// Calls nest because a parent of 0 gives 0: when Software is missing and create is false, the
// search for Classes below it ends at once.
KeyId OpenOrCreate(Database& db, KeyId parent, std::u16string_view name, bool create) {
  if (!parent) return 0;
  if (auto found = FindSubkey(db, parent, name)) return *found;
  if (!create) return 0;
  KeyId made = 0;
  CreateSubkey(db, parent, name, u"", made);
  return made;
}

KeyId UserKey(Database& db, bool create) { return OpenOrCreate(db, kUsersRootId, kUserSid, create); }

KeyId ClassesUnder(Database& db, KeyId base, bool create) {
  return OpenOrCreate(db, OpenOrCreate(db, base, u"Software", create), u"Classes", create);
}

}  // namespace

std::optional<Root> RootFromName(std::u16string_view name) {
  std::string folded = FoldedName(name);
  for (const auto& r : kRoots)
    if (folded == FoldedName(r.full) || folded == FoldedName(r.brief)) return r.root;
  return std::nullopt;
}

std::u16string_view RootName(Root root) {
  for (const auto& r : kRoots)
    if (r.root == root) return r.full;
  return u"";
}

DWORD SplitFullKeyPath(std::u16string_view fullPath, Root& root, std::vector<std::u16string>& path) {
  // Without a backslash, slash is npos and substr takes the whole text as the root name, so "HKLM"
  // gives LocalMachine and an empty path.
  std::size_t slash = fullPath.find(u'\\');
  auto found = RootFromName(fullPath.substr(0, slash));
  if (!found) return ERROR_BAD_PATHNAME;
  root = *found;
  if (slash == std::u16string_view::npos) {
    path.clear();
    return ERROR_SUCCESS;
  }
  return SplitKeyPath(fullPath.substr(slash + 1), path);
}

KeyView ResolveRoot(Database& db, Root root, bool create) {
  switch (root) {
    case Root::LocalMachine:
      return KeyView{kMachineRootId, 0, false};
    case Root::Users:
      return KeyView{kUsersRootId, 0, false};
    case Root::CurrentUser:
      return KeyView{UserKey(db, create), 0, false};
    case Root::ClassesRoot:
      // The per-user side is looked up without create even when create is true, so only the
      // machine's Software\Classes is ever made here.
      return KeyView{ClassesUnder(db, UserKey(db, false), false), ClassesUnder(db, kMachineRootId, create), true};
  }
  return KeyView{};
}

DWORD OpenPath(Database& db, const KeyView& from, const std::vector<std::u16string>& path, KeyView& out) {
  KeyView view = from;
  for (const auto& name : path) {
    KeyId user = view.primary ? FindSubkey(db, view.primary, name).value_or(0) : 0;
    KeyId machine = view.merged && view.fallback ? FindSubkey(db, view.fallback, name).value_or(0) : 0;
    if (!user && !machine) return ERROR_FILE_NOT_FOUND;
    view = KeyView{user, machine, view.merged};
  }
  out = view;
  return ERROR_SUCCESS;
}

DWORD CreatePath(Database& db, const KeyView& from, const std::vector<std::u16string>& path,
                 std::u16string_view keyClass, KeyView& out, bool& created) {
  KeyView view = from;
  created = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto& name = path[i];
    KeyId user = view.primary ? FindSubkey(db, view.primary, name).value_or(0) : 0;
    KeyId machine = view.merged && view.fallback ? FindSubkey(db, view.fallback, name).value_or(0) : 0;
    created = false;
    if (!user && !machine) {
      KeyId parent = view.NewSubkeyParent();
      if (!parent) return ERROR_FILE_NOT_FOUND;
      KeyId made = 0;
      bool last = i + 1 == path.size();
      if (DWORD error = CreateSubkey(db, parent, name, last ? keyClass : u"", made)) return error;
      created = true;
      // The new key joins the side it was made on. In a merged view {5, 0} a missing name is made
      // under 5 and gives {new, 0}; in {5, 9} it goes under 9 and gives {0, new}.
      if (view.merged && parent == view.fallback)
        machine = made;
      else
        user = made;
    }
    view = KeyView{user, machine, view.merged};
  }
  out = view;
  return ERROR_SUCCESS;
}

bool StillExists(Database& db, KeyView& view) {
  // A merged view that loses its per-user key lives on through the machine's: {5, 9} becomes {0,
  // 9}, and ValuesKey moves from 5 to 9.
  if (view.primary && !KeyExists(db, view.primary)) view.primary = 0;
  if (view.fallback && !KeyExists(db, view.fallback)) view.fallback = 0;
  return view.primary || view.fallback;
}

}  // namespace platform::registry
