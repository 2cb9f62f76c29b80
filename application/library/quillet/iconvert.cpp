/*
 * Breaks vCard and iCalendar style text into logical property lines and takes those lines apart.
 * LoadText decodes the bytes and, on request, fills lines_, which CountLines and GetLine search
 * and KeepLinesBetween narrows to one block. The free functions then work on a single line: its
 * name, head and value, and the decoding of that value by the encoding its head declares. The date
 * functions convert between OLE dates and their text form.
 */
#include "application/library/quillet/iconvert.h"

#include <algorithm>
#include <cstdio>

#include "application/library/quillet/charsets.h"
#include "application/library/quillet/quoted_printable.h"

namespace quillet {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Whether the line gathered so far ends in a quoted-printable soft line break.
bool EndsInSoftBreak(std::u16string_view line) {
  if (line.empty() || line.back() != u'=') return false;
  // An encoded line break before the "=" is accepted as proof on its own. Otherwise the head must
  // declare the encoding, so that a plain value ending in "=" is not joined to the next line.
  if (line.ends_with(u"=0D=0A=")) return true;
  return IsQuotedPrintableLine(line);
}

}  // namespace

void IConvert::LoadText(std::string_view text, bool split) {
  narrow_.assign(text);
  // The charset has to be found before the text can be decoded, so the bytes are first widened
  // just for this search. The first CHARSET parameter found decides for the whole text.
  WString charset = GetCharsetParameter(WstrFromAnsi(text));
  if (charset.empty()) charset = DefaultCharset();
  decoded_ = DecodeCharset(text, charset);
  lines_.clear();
  if (split) lines_ = SplitLines(decoded_);
}

WStringList IConvert::SplitLines(std::u16string_view text) {
  WStringList lines;
  WString line;
  for (std::size_t at = 0; at < text.size();) {
    const auto lineEnd = std::min(text.find_first_of(u"\r\n", at), text.size());
    line.append(text.substr(at, lineEnd - at));
    at = lineEnd;
    if (at == text.size()) break;
    const char16_t c = text[at];
    // Steps over CR LF as one break, and over a lone CR or LF as one too.
    const std::size_t next = at + (c == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n' ? 2 : 1);
    if (EndsInSoftBreak(line)) {
      line.pop_back();
      at = next;
      // Blanks at the start of the next line are dropped as folding, except after an encoded line
      // break, where they stay as part of the text.
      if (!line.ends_with(u"=0D=0A"))
        while (at < text.size() && IsBlank(text[at])) ++at;
      continue;
    }
    // A line that starts with a blank continues the current one, and all its leading blanks go:
    // "SUMMARY:ab", CR LF, two spaces and "cd" give "SUMMARY:abcd".
    if (next < text.size() && IsBlank(text[next])) {
      at = next;
      while (at < text.size() && IsBlank(text[at])) ++at;
      continue;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    line.clear();
    at = next;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

int IConvert::CountLines(std::u16string_view name) const {
  int count = 0;
  for (const auto& line : lines_)
    if (PropertyName(line) == name) ++count;
  return count;
}

// The index counts from 0 among matching lines only, as && leaves it untouched for other names.
// Returns an empty string when there is no such line.
WString IConvert::GetLine(std::u16string_view name, int index) const {
  for (const auto& line : lines_)
    if (PropertyName(line) == name && index-- == 0) return line;
  return {};
}

// Both markers must match a whole line exactly and are removed themselves. Without the first
// marker nothing changes; without the last, everything after the first is kept.
void IConvert::KeepLinesBetween(std::u16string_view first, std::u16string_view last) {
  std::size_t begin = 0;
  while (begin < lines_.size() && lines_[begin] != first) ++begin;
  if (begin == lines_.size()) return;
  std::size_t end = begin + 1;
  while (end < lines_.size() && lines_[end] != last) ++end;
  lines_ = WStringList(lines_.begin() + static_cast<std::ptrdiff_t>(begin) + 1,
                       lines_.begin() + static_cast<std::ptrdiff_t>(end));
}

std::u16string_view PropertyName(std::u16string_view line) {
  return line.substr(0, line.find_first_of(u";:"));
}

std::u16string_view LineHead(std::u16string_view line) {
  const auto colon = line.find(u':');
  return colon == std::u16string_view::npos ? std::u16string_view() : line.substr(0, colon);
}

// A line without a colon counts as all value, while LineHead gives an empty head for it.
std::u16string_view LineValue(std::u16string_view line) {
  const auto colon = line.find(u':');
  return colon == std::u16string_view::npos ? line : line.substr(colon + 1);
}

WString GetCharsetParameter(std::u16string_view text) {
  const WString upper = ToUpperAscii(text);
  auto at = upper.find(u"CHARSET=");
  if (at == WString::npos) return {};
  WString name;
  for (at += 8; at < upper.size(); ++at) {
    const char16_t c = upper[at];
    if (c == u':' || c == u';' || c == u'\r' || c == u'\n') break;
    if (c == u'"' || c == u' ') continue;
    // A name longer than 24 characters is given up on and UTF-8 used instead.
    if (name.size() == 24) return u"UTF-8";
    name.push_back(c);
  }
  return name;
}

bool IsQuotedPrintableLine(std::u16string_view line) {
  return LineHead(line).find(u"ENCODING=QUOTED-PRINTABLE") != std::u16string_view::npos;
}

// The value is passed apart from its line so that a single piece from SplitComponents can be
// decoded too; the line only supplies encoding and charset.
WString DecodeValue(std::u16string_view line, std::u16string_view value) {
  if (!IsQuotedPrintableLine(line)) return UnescapeValue(value);
  return DecodeQuotedPrintable(value, GetCharsetParameter(LineHead(line)), false);
}

WStringList SplitComponents(std::u16string_view value) {
  WStringList pieces;
  WString piece;
  for (std::size_t at = 0; at < value.size(); ++at) {
    // Keeps the backslash and the character after it together, so "a\;b;c" gives "a\;b" and "c",
    // with the escapes left for DecodeValue.
    if (value[at] == u'\\' && at + 1 < value.size()) {
      piece.push_back(value[at]);
      piece.push_back(value[++at]);
    } else if (value[at] == u';') {
      pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.push_back(value[at]);
    }
  }
  // Runs even for an empty piece, so the result has one piece more than there are separators, and
  // an empty value gives one empty piece.
  pieces.push_back(std::move(piece));
  return pieces;
}

WString UnescapeValue(std::u16string_view value) {
  WString out;
  out.reserve(value.size());
  for (std::size_t at = 0; at < value.size(); ++at) {
    const char16_t next = at + 1 < value.size() ? value[at + 1] : u'\0';
    // Other sequences, such as \n, keep their backslash, and so does a backslash at the very end.
    if (value[at] == u'\\' && (next == u';' || next == u':' || next == u',' || next == u'\\')) {
      out.push_back(next);
      ++at;
    } else {
      out.push_back(value[at]);
    }
  }
  return out;
}

WString EscapeValue(std::u16string_view value) {
  WString out;
  out.reserve(value.size());
  for (char16_t c : value) {
    if (c == u';' || c == u'\\') out.push_back(u'\\');
    out.push_back(c);
  }
  return out;
}

// The fields are written without any zone conversion. A date that cannot be split gives a
// placeholder that ParseDateText rejects at its first character.
WString FormatDateText(DATE date) {
  const auto f = SplitDate(date);
  char text[64];
  if (f)
    std::snprintf(text, sizeof text, "%d%02d%02dT%02d%02d%02dZ", f->year, f->month, f->day, f->hour, f->minute,
                  f->second);
  else
    std::snprintf(text, sizeof text, "-1-1-1T-1-1-1Z");
  return Ascii(text);
}

// Each separator is optional, so 20090315T143000Z and 2009-03-15T14:30:00Z read alike. Without a
// "T" right after the day, only the date is read.
std::optional<DateText> ParseDateText(std::u16string_view text) {
  std::size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  auto number = [&](int digits, int& out) {
    int value = 0;
    int read = 0;
    for (; read < digits && at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++read, ++at)
      value = value * 10 + (text[at] - u'0');
    out = value;
    return read == digits;
  };
  auto skip = [&](char16_t separator) {
    if (at < text.size() && text[at] == separator) ++at;
  };
  DateText result;
  auto& f = result.fields;
  if (!number(4, f.year)) return std::nullopt;
  skip(u'-');
  if (!number(2, f.month)) return std::nullopt;
  skip(u'-');
  if (!number(2, f.day)) return std::nullopt;
  if (at < text.size() && text[at] == u'T') {
    ++at;
    if (!number(2, f.hour)) return std::nullopt;
    skip(u':');
    if (!number(2, f.minute)) return std::nullopt;
    skip(u':');
    if (!number(2, f.second)) return std::nullopt;
    result.hasTime = true;
    result.utc = at < text.size() && text[at] == u'Z';
  }
  // The converted date is not used; the call only rejects fields that form no date.
  if (!MakeDate(f)) return std::nullopt;
  return result;
}

}  // namespace quillet
