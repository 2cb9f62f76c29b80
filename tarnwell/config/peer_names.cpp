/*
 * Decides whether a name can stand as a single Windows file name. One pass refuses separators,
 * wildcards and control characters and notes whether anything but dots and spaces occurs. The
 * ending and the reserved device names are checked after that. The pointer form only measures its
 * text and hands it on.
 */
#include "tarnwell/config/peer_names.h"

#include <array>

#include "platform/base/text.h"

namespace tarnwell {

namespace {

constexpr std::size_t kMaxNameLength = 255;

bool IsForbidden(char16_t c) {
  if (c < 0x20) return true;
  switch (c) {
    case u'<': case u'>': case u':': case u'"': case u'/': case u'\\': case u'|': case u'?': case u'*':
      return true;
    default:
      return false;
  }
}

// Folds only a to z, which is enough because the device names are plain ASCII.
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, the part before the first dot.
bool IsDeviceName(std::u16string_view name) {
  // Without a dot, find gives npos and the whole name is the stem. "con.tar.gz" gives "con" and
  // counts as a device.
  const std::u16string_view stem = name.substr(0, name.find(u'.'));
  static constexpr std::array<std::u16string_view, 4> kPlain = {u"CON", u"PRN", u"AUX", u"NUL"};
  for (auto device : kPlain) {
    if (SameIgnoringCase(stem, device)) return true;
  }
  // The length of 4 and the digit range leave out "COM0" and "COM10".
  if (stem.size() == 4 && stem[3] >= u'1' && stem[3] <= u'9') {
    const std::u16string_view prefix = stem.substr(0, 3);
    return SameIgnoringCase(prefix, u"COM") || SameIgnoringCase(prefix, u"LPT");
  }
  return false;
}

}  // namespace

BOOL btIsPlainFileName(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return FALSE;
  bool onlyDotsAndSpaces = true;
  for (char16_t c : name) {
    if (IsForbidden(c)) return FALSE;
    if (c != u'.' && c != u' ') onlyDotsAndSpaces = false;
  }
  if (onlyDotsAndSpaces) return FALSE;  // ".", "..", "...", " ." and the like
  // Windows drops dots and spaces at the end of a name, so "a.txt." would open "a.txt", a
  // different name from the one checked.
  const char16_t last = name.back();
  if (last == u'.' || last == u' ') return FALSE;
  return IsDeviceName(name) ? FALSE : TRUE;
}

BOOL btIsPlainFileName(LPCWSTR name) {
  if (!name) return FALSE;
  return btIsPlainFileName(std::u16string_view(name, platform::text::WideLength(name)));
}

}  // namespace tarnwell
