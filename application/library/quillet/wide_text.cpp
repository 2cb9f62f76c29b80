#include "application/library/quillet/wide_text.h"

#include <climits>


namespace quillet {

WString Ascii(std::string_view text) { return WString(text.begin(), text.end()); }

bool WstrContains(std::u16string_view text, std::u16string_view part) {
  return text.find(part) != std::u16string_view::npos;
}

bool WstrStartsWith(std::u16string_view text, std::u16string_view prefix) { return text.starts_with(prefix); }

WString WstrMid(std::u16string_view text, long long start, long long count) {
  if (start < 0 || count <= 0) return {};
  if (static_cast<unsigned long long>(start) + static_cast<unsigned long long>(count) > text.size()) return {};
  return WString(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
}

int WstrToInt(std::u16string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  if (at == text.size() || text[at] < u'0' || text[at] > u'9') return -1;
  long long value = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at)
    if (value <= INT_MAX) value = value * 10 + (text[at] - u'0');
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool WstrIsAscii(std::u16string_view text, bool eightBit) {
  const char16_t mask = eightBit ? 0xFF00 : 0xFF80;
  for (char16_t c : text)
    if (c & mask) return false;
  return true;
}

bool WstrIsPlainLine(std::u16string_view text) {
  return text.find(u"\r\n") == std::u16string_view::npos && WstrIsAscii(text);
}

WStringList WstrSplit(std::u16string_view separator, std::u16string_view text) {
  WStringList list;
  if (text.empty()) return list;
  if (separator.empty()) {
    list.emplace_back(text);
    return list;
  }
  if (separator == u":") {
    const auto colon = text.find(u':');
    if (colon == std::u16string_view::npos) {
      list.emplace_back();
      list.emplace_back(text);
    } else {
      list.emplace_back(text.substr(0, colon));
      list.emplace_back(text.substr(colon + 1));
    }
    return list;
  }
  std::size_t from = 0;
  for (auto at = text.find(separator); at != std::u16string_view::npos; at = text.find(separator, from)) {
    list.emplace_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  list.emplace_back(text.substr(from));
  return list;
}

WString WstrListAt(const WStringList& list, std::size_t index) { return index < list.size() ? list[index] : WString(); }

WString ToUpperAscii(std::u16string_view text) {
  WString out(text);
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

void ReplaceAll(WString& text, std::u16string_view find, std::u16string_view replacement) {
  if (find.empty()) return;
  for (auto at = text.find(find); at != WString::npos; at = text.find(find, at + replacement.size()))
    text.replace(at, find.size(), replacement);
}

bool IsFileNameForbidden(char16_t c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'/' || c == u'\\' || c == u'|' ||
         c == u'?' || c == u'*' || c == 0x7F;
}

}  // namespace quillet
