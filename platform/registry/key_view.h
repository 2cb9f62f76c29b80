// What a key handle stands for, and how the predefined roots and key paths resolve to keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/key_tree.h"

namespace platform::registry {

// The machine's one user: HKEY_CURRENT_USER is this key under HKEY_USERS.
inline constexpr std::u16string_view kUserSid = u"S-1-5-21-2463717802-3172491108-1870366114-1000";

// One key, or a key of HKEY_CLASSES_ROOT's merged view: the per-user key (primary) over the
// machine's (fallback), either of which may be absent (0).
struct KeyView {
  KeyId primary = 0;
  KeyId fallback = 0;
  bool merged = false;

  // Where the values are read and written: the per-user key first.
  KeyId ValuesKey() const { return primary ? primary : fallback; }
  // Where a new subkey goes: the machine's side of a merged view unless only the user's exists.
  KeyId NewSubkeyParent() const { return merged && fallback ? fallback : primary; }
  // The keys whose subkeys are listed, per-user first.
  KeyId FirstList() const { return primary; }
  KeyId SecondList() const { return merged ? fallback : 0; }
};

enum class Root { ClassesRoot, CurrentUser, LocalMachine, Users };

// The roots by the names a .reg file or a command line uses ("HKEY_CURRENT_USER", "HKCU" ...),
// compared without case.
std::optional<Root> RootFromName(std::u16string_view name);
std::u16string_view RootName(Root root);

// Splits a full key path ("HKEY_CURRENT_USER\Software\X", "HKLM\SOFTWARE") into its root and
// the path below it: ERROR_BAD_PATHNAME for an unknown root, else as SplitKeyPath.
DWORD SplitFullKeyPath(std::u16string_view fullPath, Root& root, std::vector<std::u16string>& path);

// The key(s) of a root. With create, keys a root needs are made when missing (the user's key, the
// machine's Software\Classes); without, a missing one is 0 and finds nothing.
KeyView ResolveRoot(Database& db, Root root, bool create);

// Opens a path below a view: ERROR_FILE_NOT_FOUND when a component is missing.
DWORD OpenPath(Database& db, const KeyView& from, const std::vector<std::u16string>& path, KeyView& out);
// Opens or creates a path below a view; created tells whether the last component was new.
DWORD CreatePath(Database& db, const KeyView& from, const std::vector<std::u16string>& path,
                 std::u16string_view keyClass, KeyView& out, bool& created);

// Drops the sides of a view whose keys were deleted; false when nothing is left.
bool StillExists(Database& db, KeyView& view);

}  // namespace platform::registry
