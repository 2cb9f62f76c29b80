#include "platform/registry/key_names.h"

#include "platform/base/errors.h"
#include "platform/base/text.h"

namespace platform::registry {

namespace {

// Upper case of one UTF-16 unit: the Latin, Greek and Cyrillic letters; everything else stays.
char16_t UpperUnit(char16_t c) {
  struct Range {
    char16_t first, last;
    int delta;
  };
  static constexpr Range kShifted[] = {
      {u'a', u'z', -0x20},       {0xE0, 0xF6, -0x20},   {0xF8, 0xFE, -0x20}, {0x3B1, 0x3C1, -0x20},
      {0x3C3, 0x3CB, -0x20},     {0x430, 0x44F, -0x20}, {0x450, 0x45F, -0x50}, {0xFF41, 0xFF5A, -0x20},
  };
  for (const auto& r : kShifted)
    if (c >= r.first && c <= r.last) return static_cast<char16_t>(c + r.delta);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs its letters upper case first, except two runs that start odd.
    bool oddFirst = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    bool lower = oddFirst ? (c % 2 == 0) : (c % 2 == 1);
    return lower ? static_cast<char16_t>(c - 1) : c;
  }
  return c;
}

}  // namespace

std::string FoldedName(std::u16string_view name) {
  std::string out;
  out.reserve(name.size() * 2);
  for (char16_t c : name) {
    char16_t u = UpperUnit(c);
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  }
  return out;
}

DWORD SplitKeyPath(std::u16string_view path, std::vector<std::u16string>& components) {
  components.clear();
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
