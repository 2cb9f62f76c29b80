/*
 * Cuts and joins Windows paths purely as text, taking "\" and "/" alike. BtParentPath returns a
 * new string, while btGetFileName and btAppendPath write into the caller's buffer within the size
 * given. None of them looks at the drive.
 */
#include "tarnwell/config/file_paths.h"

#include <algorithm>

#include "platform/base/text.h"
#include "tarnwell/config/file_layer.h"

namespace tarnwell {

namespace {

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

}  // namespace

std::optional<std::u16string> BtParentPath(std::u16string_view path) {
  const std::size_t lastSeparator = path.find_last_of(u"\\/");
  const bool drive = path.size() >= 2 && path[1] == u':';
  std::u16string_view parent;
  if (lastSeparator == std::u16string_view::npos) {
    parent = drive ? path.substr(0, 2) : std::u16string_view();
  } else if (lastSeparator == 0 || (drive && lastSeparator == 2)) {
    parent = path.substr(0, lastSeparator + 1);  // keep the root's separator
  } else {
    parent = path.substr(0, lastSeparator);
  }
  // Equal lengths mean that nothing was cut: "C:\" keeps its separator at index 2 and stays 3
  // characters long.
  if (parent.size() == path.size()) return std::nullopt;
  return std::u16string(parent);
}

void btGetFileName(LPCWSTR path, LPWSTR name, DWORD* length) {
  if (!path || !name || !length || *length == 0) return;
  const std::u16string_view text(path, platform::text::WideLength(path));
  std::size_t start = 0;
  if (const std::size_t separator = text.find_last_of(u"\\/"); separator != std::u16string_view::npos)
    start = separator + 1;
  else if (const std::size_t colon = text.find(u':'); colon != std::u16string_view::npos)
    start = colon + 1;
  // *length is at least 1 after the check above, so the subtraction cannot wrap round.
  const std::size_t count = std::min<std::size_t>(text.size() - start, *length - 1);
  std::copy_n(text.data() + start, count, name);
  name[count] = 0;
  *length = static_cast<DWORD>(count);
}

BOOL btAppendPath(LPWSTR path, std::size_t capacity, LPCWSTR component) {
  if (!path || !component || *component == 0) return TRUE;
  std::u16string result(path, platform::text::WideLength(path));
  std::u16string_view part(component, platform::text::WideLength(component));
  if (!result.empty()) {
    // The component is not empty here, so front() is valid; a lone "\" leaves an empty part.
    if (IsSeparator(part.front())) part.remove_prefix(1);
    if (!IsSeparator(result.back())) result += u'\\';
  }
  result += part;
  if (!result.empty() && IsSeparator(result.back())) result.pop_back();
  // The work was done on a copy, so refusing here leaves the caller's path unchanged. The 1 is the
  // terminator.
  if (result.size() + 1 > capacity) return FALSE;
  std::copy(result.begin(), result.end(), path);
  path[result.size()] = 0;
  return TRUE;
}

}  // namespace tarnwell
