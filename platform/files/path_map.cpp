/*
 * Turns a Windows path into a place under the host's drive folder. ResolvePath has the text parsed
 * against the current directory, then refuses wrong roots, drives, lengths and names before it
 * looks up a single component. After that it walks down from the drive root: FindEntry picks the
 * on-disk spelling, and StaysOnDrive and IsDirectory must both accept a folder before the walk
 * goes deeper. The last component alone may be absent.
 */
#include "platform/files/path_map.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/files/drive.h"
#include "platform/base/name_case.h"
#include "platform/files/path_syntax.h"

namespace platform::files {

using text::CompareNoCase;
using text::EqualNoCase;
using text::UpcaseUnit;

namespace {

constexpr std::size_t kMaxComponent = 255;
constexpr std::size_t kMaxHostComponent = 255;  // bytes, the host file system's limit
// 260 - 12 = 248 with the terminator counted, so 247 characters still fit.
constexpr std::size_t kCreateDirectoryLimit = MAX_PATH - 12;

bool IsReserved(WCHAR c, bool allowWildcards) {
  if (c < 0x20) return true;
  switch (c) {
    case u'<': case u'>': case u':': case u'"': case u'|': case u'/': case u'\\':
      return true;
    case u'*': case u'?':
      return !allowWildcards;
    default:
      return false;
  }
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// Finds the entry of dir whose name equals name without case: the exact spelling when present,
// else the first match in byte order (so that the choice never depends on the listing's order).
bool FindEntry(const std::filesystem::path& dir, std::u16string_view name, std::string* found) {
  std::string exact = HostName(name);
  struct stat st;
  // lstat does not follow links, so a dangling link still counts as an existing entry. A hit here
  // also saves listing the folder.
  if (lstat((dir / exact).c_str(), &st) == 0) {
    *found = exact;
    return true;
  }
  std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
  if (!d) return false;
  bool any = false;
  while (dirent* e = readdir(d.get())) {
    std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (!EqualNoCase(WindowsName(entry), name)) continue;
    // Keeps the smallest spelling so far: of "A.txt" and "a.txt", "A.txt" wins, because 'A' (0x41)
    // sorts before 'a' (0x61).
    if (!any || entry < *found) *found = entry;
    any = true;
  }
  return any;
}

// A symbolic link may point anywhere inside the drive, never outside it.
bool StaysOnDrive(const std::filesystem::path& entry, const std::filesystem::path& canonicalRoot) {
  struct stat st;
  if (lstat(entry.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
  std::error_code ec;
  auto target = std::filesystem::weakly_canonical(entry, ec);
  if (ec) return false;
  auto rel = target.lexically_relative(canonicalRoot);
  // Compares whole components. With the root /m/drive_c, a target /m/drive_c/Inside gives "Inside"
  // and passes, while /m/drive_c2 gives "../drive_c2" and is refused.
  return !rel.empty() && *rel.begin() != "..";
}

// stat follows links, so a link to a folder can be walked through like a folder.
bool IsDirectory(const std::filesystem::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string HostName(std::u16string_view name) { return platform::text::Utf16ToUtf8(name); }

std::u16string WindowsName(const std::string& hostName) { return platform::text::Utf8ToUtf16(hostName); }

bool IsValidName(std::u16string_view name, bool allowWildcards) {
  if (name.empty() || name == u"." || name == u"..") return false;
  if (name.size() > kMaxComponent) return false;
  for (WCHAR c : name)
    if (IsReserved(c, allowWildcards)) return false;
  return platform::text::Utf16ToUtf8Strict(name).has_value();
}

// Callers must go by the return value: after an error *out may already be partly filled.
DWORD ResolvePath(std::u16string_view path, PathUse use, HostPath* out) {
  *out = HostPath{};
  FullPath full;
  if (DWORD err = ParseFullPath(path, CurrentDirectory(), &full); err != ERROR_SUCCESS) return err;
  switch (full.root) {
    case PathRoot::kUnc: return ERROR_BAD_NETPATH;
    case PathRoot::kDevice: return ERROR_FILE_NOT_FOUND;
    case PathRoot::kDrive: case PathRoot::kVerbatim: break;
  }
  // ParseFullPath gives the letter in upper case, so "c:" and "C:" both pass.
  if (full.drive != u'C') return ERROR_PATH_NOT_FOUND;

  out->windows = full.Text();
  out->trailingSeparator = full.trailingSeparator;
  // A "\\?\" path has the root kVerbatim and skips this limit; only the limits on each component
  // apply to it.
  if (full.root == PathRoot::kDrive) {
    std::size_t limit = use == PathUse::kCreateDirectory ? kCreateDirectoryLimit : MAX_PATH;
    // The 1 is the terminator: 259 characters make 260 and pass, 260 characters fail. A final
    // separator is part of the text and counts too.
    if (out->windows.size() + 1 > limit)
      return use == PathUse::kCreateDirectory ? ERROR_FILENAME_EXCED_RANGE : ERROR_PATH_NOT_FOUND;
  }
  for (std::size_t i = 0; i < full.components.size(); ++i) {
    bool last = i + 1 == full.components.size();
    // Wildcards pass in the last component of a pattern only. This check also stops "." and "..",
    // which the parser leaves in verbatim paths.
    if (!IsValidName(full.components[i], last && use == PathUse::kPattern)) return ERROR_INVALID_NAME;
    // IsValidName counts UTF-16 units, the host counts bytes: 200 times "é" is 200 units but 400
    // bytes of UTF-8.
    if (HostName(full.components[i]).size() > kMaxHostComponent) return ERROR_FILENAME_EXCED_RANGE;
  }

  const std::filesystem::path root = DriveRoot();
  std::error_code ec;
  // The root may itself lie behind a link, so it is made canonical like the link targets it is
  // compared with.
  const std::filesystem::path canonicalRoot = std::filesystem::weakly_canonical(root, ec);
  std::filesystem::path host = root;
  if (full.components.empty()) {
    out->host = host;
    out->isRoot = true;
    out->exists = true;
    return ERROR_SUCCESS;
  }
  for (std::size_t i = 0; i + 1 < full.components.size(); ++i) {
    std::string entry;
    if (!FindEntry(host, full.components[i], &entry)) return ERROR_PATH_NOT_FOUND;
    host /= entry;
    // Comes before IsDirectory, so a link out of the drive gives ERROR_ACCESS_DENIED whether or
    // not it leads to a folder.
    if (!StaysOnDrive(host, canonicalRoot)) return ERROR_ACCESS_DENIED;
    if (!IsDirectory(host)) return ERROR_PATH_NOT_FOUND;
  }
  const std::u16string& last = full.components.back();
  out->written = last;
  std::string entry;
  // A pattern is not looked up, so exists stays false for it even when an entry has that very
  // name.
  if (use != PathUse::kPattern && FindEntry(host, last, &entry)) {
    out->host = host / entry;
    out->name = WindowsName(entry);
    out->exists = true;
    if (!StaysOnDrive(out->host, canonicalRoot)) return ERROR_ACCESS_DENIED;
  } else {
    out->host = host / HostName(last);
    out->name = last;
  }
  return ERROR_SUCCESS;
}

}  // namespace platform::files
