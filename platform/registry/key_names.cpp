/*
 * Turns key and value names into the forms the database uses: folded bytes for comparing and UTF-8
 * for keeping the spelling. It also cuts key paths into the components that are looked up one by
 * one.
 */
#include "platform/registry/key_names.h"

#include "platform/base/errors.h"
#include "platform/base/name_case.h"
#include "platform/base/text.h"

namespace platform::registry {


std::string FoldedName(std::u16string_view name) {
  std::string out;
  out.reserve(name.size() * 2);
  for (char16_t c : name) {
    char16_t u = text::UpcaseUnit(c);
    // High byte first: "a" becomes the bytes 00 41.
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  }
  return out;
}

DWORD SplitKeyPath(std::u16string_view path, std::vector<std::u16string>& components) {
  components.clear();
  // Only one backslash is dropped: "A\B\" gives A and B, "A\\" fails on its empty component, and
  // "\" alone counts as an empty path.
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return ERROR_SUCCESS;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find(u'\\', start);
    std::u16string_view part = path.substr(start, end == std::u16string_view::npos ? path.npos : end - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    components.emplace_back(part);
    if (end == std::u16string_view::npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

bool StoredName(std::u16string_view name, std::string& out) {
  auto utf8 = text::Utf16ToUtf8Strict(name);
  if (!utf8) return false;
  out = std::move(*utf8);
  return true;
}

std::u16string NameFromStored(std::string_view stored) { return text::Utf8ToUtf16(stored); }

}  // namespace platform::registry
