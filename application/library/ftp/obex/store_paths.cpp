// The path operations: all on the process-wide path state, none locked (one thread at a time).
// The folder is checked and created by its absolute path; the process's working directory is
// changed only by OBSTORE_ResetPath.
#include "application/library/ftp/obex/store_paths.h"

#include <cstring>

#include "application/library/ftp/obex/wexlow_api.h"
#include "platform/files/files.h"

namespace wexlow {
namespace {

// cur_path is empty until OBSTORE_SetLocalDir, OBSTORE_Init or OBSTORE_ResetPath copies the root
// into it. mark_len is its length before the last separator was appended, the point a cancelled
// update returns to.
struct PathState {
  std::u16string local_dir = u"\\btinbox";
  std::u16string cur_path;  // cur_len is its size
  std::uint16_t mark_len = 0;
};

// Built on first call, so it does not depend on the order in which static objects are initialised.
PathState& P() {
  static PathState state;
  return state;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// cur_path made absolute: a rooted path on the working directory's drive, a bare drive with its
// backslash. False when the working directory cannot be read.
bool AbsoluteCurrentPath(std::u16string* out) {
  std::u16string path = P().cur_path;
  if (path.size() >= 2 && path[1] == u':') {
    // "C:" alone would mean the current directory on that drive, not its root.
    if (path.size() == 2) path += u'\\';
  } else {
    WCHAR cwd[MAX_PATH + 1];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, cwd);
    // A result above MAX_PATH means the buffer was too small. A network directory has no drive
    // letter to borrow and fails too.
    if (n == 0 || n > MAX_PATH || n < 2 || cwd[1] != u':') return false;
    std::u16string drive(cwd, 2);
    // The u'x' only stands for "no separator" when the path is empty. On drive C, "\btinbox"
    // becomes "C:\btinbox" and an empty path "C:\".
    path = IsSeparator(path.empty() ? u'x' : path[0]) ? drive + path : drive + u"\\" + path;
  }
  *out = path;
  return true;
}

bool IsFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Only ever shortens: a path already at or below the mark is left alone.
void TruncateToMark() {
  PathState& p = P();
  if (p.mark_len < p.cur_path.size()) p.cur_path.resize(p.mark_len);
}

std::u16string WithDriveSeparator(std::u16string path) {
  if (path.size() == 2 && path[1] == u':') path += u'\\';
  return path;
}

}  // namespace

std::size_t TextLength(const WCHAR* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// The output may be filled even when the result is false, since the path is written before the
// folder is looked for.
bool CurrentStoreFolder(std::u16string* folder) {
  return AbsoluteCurrentPath(folder) && IsFolder(*folder);
}

// An absolute name passes through unchanged, so callers that must stay in the folder need
// LeavesFolder as well. "C:\" with "a.txt" gives "C:\a.txt", without a doubled backslash.
std::u16string InFolder(const std::u16string& folder, const std::u16string& name) {
  if ((!name.empty() && IsSeparator(name[0])) || (name.size() >= 2 && name[1] == u':')) return name;
  if (!folder.empty() && IsSeparator(folder.back())) return folder + name;
  return folder + u"\\" + name;
}

bool LeavesFolder(const std::u16string& name) {
  if (!name.empty() && IsSeparator(name[0])) return true;
  if (name.find(u':') != std::u16string::npos) return true;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    // Compares whole components: "a..b" passes, while "a\..\b" and "a/.." are caught.
    if (name.compare(start, end - start, u"..") == 0) return true;
    if (end >= name.size()) return false;
    start = end + 1;
  }
}

std::uint8_t OBSTORE_SetLocalDir(const WCHAR* path) {
  if (!path || !*path) return 0;
  PathState& p = P();
  const std::size_t length = TextLength(path);
  const bool absolute = (length >= 2 && path[1] == u':') || path[0] == u'\\';
  const std::size_t prefix = absolute ? 0 : 1;
  // Leaves room for the backslash put before a relative path: "inbox" is stored as "\inbox".
  if (length > OBSTORE_MAX_NAME - prefix) return 0;
  p.local_dir = absolute ? std::u16string(path, length) : u"\\" + std::u16string(path, length);
  p.cur_path = p.local_dir;
  return 1;
}

// Frees both temporary names whoever holds them, so call it between transfers; otherwise a name
// still being written could be given out again.
std::uint8_t OBSTORE_Init() {
  P().cur_path = P().local_dir;
  ReleaseTemporaryNames();
  return 1;
}

// With add_separator a new component starts and the mark is set; without it the text continues the
// last one. Appending "in" to "\btinbox" sets the mark to 8 and gives 11 characters. After a
// refusal the separator remains until OBSTORE_CancelPathUpdate.
std::uint8_t OBSTORE_AppendPath(const WCHAR* text, std::uint8_t add_separator) {
  PathState& p = P();
  if (add_separator) {
    p.mark_len = static_cast<std::uint16_t>(p.cur_path.size());
    p.cur_path += u'\\';
  }
  if (!text || !*text) return OBSTORE_OK;
  const std::size_t length = TextLength(text);
  if (p.cur_path.size() + length > OBSTORE_MAX_NAME) return OBSTORE_REFUSED;
  p.cur_path.append(text, length);
  return OBSTORE_OK;
}

std::uint16_t OBSTORE_CancelPathUpdate() {
  TruncateToMark();
  return P().mark_len;
}

std::uint8_t OBSTORE_UpdatePath(std::uint8_t flags, std::uint8_t change_dir) {
  PathState& p = P();
  if (flags & 0x01) {
    // At the root there is nothing above to go to.
    if (p.cur_path.size() <= p.local_dir.size()) return OBSTORE_REFUSED;
    const std::size_t last = p.cur_path.find_last_of(u'\\');
    // Cuts the last component but never into the root: "\btinbox\in" has its last backslash at 8,
    // the root's length, and becomes "\btinbox".
    p.cur_path.resize(last == std::u16string::npos || last < p.local_dir.size() ? p.local_dir.size() : last);
  }
  // Without change_dir only the text changes; no folder is checked or created.
  if (!change_dir) return OBSTORE_OK;
  std::u16string folder;
  if (!AbsoluteCurrentPath(&folder)) {
    TruncateToMark();
    return OBSTORE_REFUSED;
  }
  // What was appended below the root must stay below it.
  if (p.cur_path.compare(0, p.local_dir.size(), p.local_dir) != 0 ||
      LeavesFolder(p.cur_path.substr(p.local_dir.size() + (p.cur_path.size() > p.local_dir.size() ? 1 : 0)))) {
    TruncateToMark();
    return OBSTORE_REFUSED;
  }
  if (IsFolder(folder)) return OBSTORE_OK;
  // Flag 0x02 forbids creating a missing folder. CreateDirectoryW makes only the last component,
  // so a missing parent also ends here.
  if ((flags & 0x02) || !CreateDirectoryW(folder.c_str(), nullptr)) {
    TruncateToMark();
    return OBSTORE_NOT_FOUND;
  }
  return OBSTORE_OK;
}

std::uint16_t OBSTORE_ResetPath() {
  PathState& p = P();
  p.cur_path = p.local_dir;
  const std::u16string root = WithDriveSeparator(p.local_dir);
  // Tries to enter the root, then to create and enter it, then falls back to \temp. cur_path names
  // the root in each case. The directory entered matters later: its drive completes rooted paths
  // in AbsoluteCurrentPath.
  if (!SetCurrentDirectoryW(root.c_str())) {
    if (!CreateDirectoryW(root.c_str(), nullptr) || !SetCurrentDirectoryW(root.c_str()))
      SetCurrentDirectoryW(u"\\temp");
  }
  return static_cast<std::uint16_t>(p.cur_path.size());
}

}  // namespace wexlow
