/*
 * Takes the text of a Windows path apart into a root kind, a drive, a prefix and components, which
 * FullPath::Text joins again. ParseFullPath tries the most specific prefix first: "\\?\" and
 * "\\.\", then "\\", then a drive letter, then rooted or relative text. AppendNormalized adds to
 * the components already present, so a relative path is built by appending the current directory
 * first and the path after it. Verbatim drive paths go through SplitVerbatim, which resolves and
 * trims nothing.
 */
#include "platform/files/path_syntax.h"

#include "platform/base/errors.h"
#include "platform/base/name_case.h"

namespace platform::files {

using text::CompareNoCase;
using text::EqualNoCase;
using text::UpcaseUnit;

namespace {

bool IsDriveLetter(WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool HasDrivePrefix(std::u16string_view p) { return p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == u':'; }

// Splits on both separators, dropping empty runs; tells whether the text ended in a separator.
std::vector<std::u16string> SplitLoose(std::u16string_view text, bool* trailing) {
  std::vector<std::u16string> parts;
  std::u16string current;
  for (WCHAR c : text) {
    if (IsSeparator(c)) {
      if (!current.empty()) parts.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next component
      // is gathered.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  *trailing = !text.empty() && IsSeparator(text.back());
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// Appends the loose components of text to out, resolving "." and ".." within the root and
// trimming as Windows does: a single trailing period goes from every component, and the last
// component (unless a separator follows it) loses all its trailing periods and spaces.
void AppendNormalized(std::vector<std::u16string>& out, std::u16string_view text, bool* trailing) {
  bool endsInSeparator = false;
  auto parts = SplitLoose(text, &endsInSeparator);
  bool lastWasComponent = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::u16string part = std::move(parts[i]);
    bool isLast = i + 1 == parts.size();
    lastWasComponent = false;
    if (part == u".") continue;
    if (part == u"..") {
      // At the root ".." has no effect, so "C:\..\..\x" becomes "C:\x". Components that came from
      // the current directory are popped as well: "..\x.txt" in "C:\work\dir" gives
      // "C:\work\x.txt".
      if (!out.empty()) out.pop_back();
      continue;
    }
    if (isLast && !endsInSeparator) {
      while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.pop_back();
      // A last component of only periods and spaces, such as "...", disappears altogether.
      if (part.empty()) continue;
    } else if (part.size() >= 2 && part.back() == u'.' && part[part.size() - 2] != u'.') {
      // "dir." becomes "dir", but "dir.." stays, because the unit before its last period is a
      // period too.
      part.pop_back();
    }
    out.push_back(std::move(part));
    // The final separator counts only after a component that was kept: "C:\a\b\.\" ends in "." and
    // so gives "C:\a\b" without a separator.
    lastWasComponent = true;
  }
  *trailing = endsInSeparator && lastWasComponent;
}

// Splits a verbatim tail on backslashes only, keeping every component as written.
std::vector<std::u16string> SplitVerbatim(std::u16string_view text, bool* trailing) {
  std::vector<std::u16string> parts;
  *trailing = false;
  if (text.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(u'\\', start);
    if (end == std::u16string_view::npos) {
      parts.emplace_back(text.substr(start));
      break;
    }
    // A doubled backslash yields an empty component here ("a\\b" gives "a", "" and "b"), which
    // IsValidName refuses later.
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
    // A final backslash sets the flag and adds no empty component.
    if (start == text.size()) {
      *trailing = true;
      break;
    }
  }
  return parts;
}

DWORD ParseUnc(std::u16string_view rest, FullPath* out) {
  // rest: "server\share\..." (separators loose)
  bool trailing = false;
  auto parts = SplitLoose(rest, &trailing);
  if (parts.size() < 2) return ERROR_BAD_PATHNAME;
  out->root = PathRoot::kUnc;
  // Server and share go into the prefix and not into the components, so ".." can never climb above
  // the share.
  out->prefix = u"\\\\" + parts[0] + u"\\" + parts[1] + u"\\";
  std::u16string tail;
  for (std::size_t i = 2; i < parts.size(); ++i) tail += parts[i] + u"\\";
  // Each part was joined with a backslash after it. The last one goes unless the caller wrote it,
  // since AppendNormalized trims the last component only when no separator follows.
  if (!trailing && !tail.empty()) tail.pop_back();
  AppendNormalized(out->components, tail, &out->trailingSeparator);
  return ERROR_SUCCESS;
}

}  // namespace

std::u16string FullPath::Text() const {
  // The prefix already ends in a separator, so one is added only between components, and a bare
  // root stays "C:\".
  std::u16string text = prefix;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) text += u'\\';
    text += components[i];
  }
  if (trailingSeparator && !components.empty()) text += u'\\';
  return text;
}

DWORD ParseFullPath(std::u16string_view path, std::u16string_view currentDirectory, FullPath* out) {
  *out = FullPath{};
  if (path.empty()) return ERROR_PATH_NOT_FOUND;

  // "\\?\" and "\\.\" prefixes.
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == u'?' || path[2] == u'.') &&
      IsSeparator(path[3])) {
    // Only the exact spelling with backslashes is verbatim. "//?/C:/a" takes the other branch and
    // is normalized to "C:\a".
    bool verbatim = path[2] == u'?' && path.substr(0, 4) == u"\\\\?\\";
    std::u16string_view rest = path.substr(4);
    if (verbatim) {
      if (rest.size() >= 4 && EqualNoCase(rest.substr(0, 3), u"UNC") && rest[3] == u'\\') return ParseUnc(rest.substr(4), out);
      // The drive must stand alone or be followed by a backslash; "\\?\C:x" falls through and
      // becomes a device.
      if (HasDrivePrefix(rest) && (rest.size() == 2 || rest[2] == u'\\')) {
        out->root = PathRoot::kVerbatim;
        out->drive = UpcaseUnit(rest[0]);
        // The prefix keeps the letter as written, while drive holds it in upper case for
        // comparisons.
        out->prefix = std::u16string(u"\\\\?\\") + rest[0] + u":\\";
        // For a bare "\\?\C:" rest has two units, and substr(3) would throw, hence the test of the
        // size.
        out->components = SplitVerbatim(rest.size() > 3 ? rest.substr(3) : std::u16string_view(), &out->trailingSeparator);
        return ERROR_SUCCESS;
      }
    } else if (HasDrivePrefix(rest) && (rest.size() == 2 || IsSeparator(rest[2]))) {
      out->root = PathRoot::kDrive;
      out->drive = UpcaseUnit(rest[0]);
      out->prefix = std::u16string(1, rest[0]) + u":\\";
      AppendNormalized(out->components, rest.substr(2), &out->trailingSeparator);
      return ERROR_SUCCESS;
    }
    out->root = PathRoot::kDevice;
    out->prefix = verbatim ? u"\\\\?\\" : u"\\\\.\\";
    AppendNormalized(out->components, rest, &out->trailingSeparator);
    return ERROR_SUCCESS;
  }

  // Must follow the test above, since "\\?\" and "\\.\" begin with two separators as well.
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return ParseUnc(path.substr(2), out);

  std::u16string_view current = currentDirectory.empty() ? std::u16string_view(u"C:\\") : currentDirectory;
  WCHAR currentDrive = UpcaseUnit(current[0]);
  out->root = PathRoot::kDrive;

  std::u16string_view tail;
  WCHAR written = current[0];
  if (HasDrivePrefix(path)) {
    written = path[0];
    out->drive = UpcaseUnit(path[0]);
    tail = path.substr(2);
    if (tail.empty() || !IsSeparator(tail[0])) {
      // "X:rel": relative to the current directory when X is its drive, else to X's root.
      bool trailing = false;
      // substr(2) drops "C:" from the current directory. For another drive the components stay
      // empty, so "D:x.txt" becomes "D:\x.txt".
      if (out->drive == currentDrive) AppendNormalized(out->components, current.substr(2), &trailing);
    }
  } else {
    out->drive = currentDrive;
    tail = path;
    if (!IsSeparator(path[0])) {
      bool trailing = false;
      AppendNormalized(out->components, current.substr(2), &trailing);
    }
  }
  out->prefix = std::u16string(1, written) + u":\\";
  // Comes last so that a ".." in the path acts on the components of the current directory. Only
  // this call sets the caller's trailing flag; the ones above use a local one.
  AppendNormalized(out->components, tail, &out->trailingSeparator);
  return ERROR_SUCCESS;
}

}  // namespace platform::files
