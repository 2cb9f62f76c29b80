// Reading .reg text into a list of operations.
#include <algorithm>
#include <cstdint>

#include "platform/base/bytes.h"
#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/registry/key_names.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "platform/registry/value_text.h"

namespace platform::registry {

namespace {

constexpr std::u16string_view kHeader5 = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kHeader4 = u"REGEDIT4";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view TrimLeft(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::u16string_view TrimRight(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Starts with a prefix, compared without case (ASCII prefixes only).
bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = s[i], b = prefix[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 0x20);
    if (a != b) return false;
  }
  return true;
}

// The file's text, by its byte-order mark or, without one, by what it holds.
bool Decode(std::string_view bytes, std::u16string& text, std::string& problem) {
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  bool bigEndian = starts("\xFE\xFF");
  // A file without a mark is taken as UTF-16LE when its first byte is set and its second is zero,
  // as in 57 00 for "W". UTF-16BE is recognised by its mark alone.
  bool littleEndian = starts("\xFF\xFE") || (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0);
  if (littleEndian || bigEndian) {
    if (starts("\xFF\xFE") || bigEndian) bytes.remove_prefix(2);
    if (bytes.size() % 2) {
      problem = "UTF-16 text of odd length";
      return false;
    }
    std::string swapped;
    if (bigEndian) {
      swapped.assign(bytes);
      for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
      // bytes now points into swapped, which must therefore live until the text has been built
      // from it.
      bytes = swapped;
    }
    text = TextFromBytes(bytes);
    return true;
  }
  bool marked = starts("\xEF\xBB\xBF");
  if (marked) bytes.remove_prefix(3);
  // UTF-8 is tried before ANSI because the ANSI step has no failure path here and would turn valid
  // UTF-8 into wrong characters. A file marked as UTF-8 gets no ANSI fallback, and plain ASCII is
  // valid UTF-8, so it never reaches that step.
  if (auto utf8 = text::Utf8ToUtf16Strict(bytes)) {
    text = std::move(*utf8);
    return true;
  }
  if (marked) {
    problem = "not valid UTF-8";
    return false;
  }
  text = text::AnsiToUtf16(bytes);
  return true;
}

// Makes one pass over one file. Decode fills text_, SplitLines cuts it into lines_, and Run hands
// each line to KeyLine or ValueLine, with next_ as the shared cursor that HexBytes also moves. A
// method that returns false has already recorded the line and message through Fail, so its callers
// just pass the false on.
class Parser {
 public:
  Parser(std::vector<RegFileOp>& ops, RegFileError& error) : ops_(ops), error_(error) {}

  bool Run(std::string_view bytes) {
    std::string problem;
    if (!Decode(bytes, text_, problem)) return Fail(1, problem);
    SplitLines();
    if (!ReadHeader()) return false;
    for (; next_ < lines_.size(); ++next_) {
      std::u16string_view line = TrimLeft(lines_[next_]);
      if (line.empty() || line.front() == u';') continue;
      bool ok = line.front() == u'[' ? KeyLine(line)
                : (line.front() == u'@' || line.front() == u'"')
                    ? ValueLine(line)
                    : Fail(LineNumber(), "expected a [key] line or a \"name\"=value line");
      if (!ok) return false;
    }
    return true;
  }

 private:
  // The line being read; past the end, the last line.
  int LineNumber() const { return static_cast<int>(std::min(next_ + 1, lines_.size())); }

  bool Fail(int line, std::string message) {
    error_.line = line;
    error_.message = std::move(message);
    return false;
  }

  // Text with no line break gives one line, so lines_ is never empty afterwards; a final line
  // break adds an empty last line, which Run skips. One "\r" before the break is dropped, so CRLF
  // and LF files read alike.
  void SplitLines() {
    std::u16string_view all = text_;
    while (true) {
      std::size_t end = all.find(u'\n');
      std::u16string_view line = all.substr(0, end);
      if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
      lines_.push_back(line);
      if (end == std::u16string_view::npos) break;
      all.remove_prefix(end + 1);
    }
  }

  // Only blank lines may come before the header, and its case and inner spacing must match
  // exactly. On success next_ is left on the line after it, where Run's loop begins.
  bool ReadHeader() {
    for (; next_ < lines_.size(); ++next_) {
      std::u16string_view line = TrimRight(TrimLeft(lines_[next_]));
      if (line.empty()) continue;
      if (line == kHeader5 || line == kHeader4) {
        version4_ = line == kHeader4;
        ++next_;
        return true;
      }
      break;
    }
    return Fail(LineNumber(), "not a registry file: the first line must be \"Windows Registry Editor Version 5.00\""
                              " or \"REGEDIT4\"");
  }

  bool KeyLine(std::u16string_view line) {
    line = TrimRight(line);
    // Since only the last character is tested, a key name may itself contain "]": [HKCU\a]b] names
    // the key a]b.
    if (line.size() < 2 || line.back() != u']') return Fail(LineNumber(), "a key line must end with \"]\"");
    std::u16string_view inner = line.substr(1, line.size() - 2);
    RegFileOp op;
    op.line = LineNumber();
    op.kind = RegFileOp::Kind::CreateKey;
    if (!inner.empty() && inner.front() == u'-') {
      op.kind = RegFileOp::Kind::DeleteKey;
      inner.remove_prefix(1);
    }
    DWORD status = SplitFullKeyPath(inner, op.root, op.path);
    if (status == ERROR_BAD_PATHNAME)
      return Fail(op.line, "bad key path: it must start with a root key such as HKEY_CURRENT_USER and have no"
                           " empty names");
    if (status) return Fail(op.line, "bad key path: a key name is longer than 255 characters");
    if (op.kind == RegFileOp::Kind::DeleteKey && op.path.empty()) return Fail(op.line, "a root key cannot be deleted");
    // A [-key] line also ends the current key: values after it are refused until the next [key],
    // so ApplyRegFileOps is not given values that would land in an earlier key or a deleted one.
    haveKey_ = op.kind == RegFileOp::Kind::CreateKey;
    ops_.push_back(std::move(op));
    return true;
  }

  // A quoted string at the start of s (after the opening quote has been checked); s is left
  // after the closing quote.
  bool QuotedString(std::u16string_view& s, std::u16string& out, const char* what) {
    s.remove_prefix(1);
    out.clear();
    while (!s.empty()) {
      char16_t c = s.front();
      s.remove_prefix(1);
      if (c == u'"') return true;
      if (c == u'\\') {
        // The character after the backslash is taken literally, so an escaped quote does not end
        // the string and a\\b gives a\b. A single backslash before another character, as in
        // "C:\dir", is an error and is not kept as it stands.
        if (s.empty() || (s.front() != u'\\' && s.front() != u'"'))
          return Fail(LineNumber(), std::string("bad escape in ") + what + ": only \\\\ and \\\" are allowed");
        c = s.front();
        s.remove_prefix(1);
      }
      out.push_back(c);
    }
    return Fail(LineNumber(), std::string("the closing quote of the ") + what + " is missing");
  }

  bool ValueLine(std::u16string_view line) {
    if (!haveKey_) return Fail(LineNumber(), "a value must follow a [key] line");
    RegFileOp op;
    // Taken before the data is read, because hex data can move next_ on to later lines; op.line
    // stays the value's first line.
    op.line = LineNumber();
    if (line.front() == u'@') {
      line.remove_prefix(1);
    } else if (!QuotedString(line, op.valueName, "value name")) {
      return false;
    }
    if (op.valueName.size() > kMaxValueNameLength) return Fail(op.line, "the value name is too long");
    line = TrimLeft(line);
    if (line.empty() || line.front() != u'=') return Fail(op.line, "expected \"=\" after the value name");
    line = TrimLeft(line.substr(1));
    bool ok = false;
    // A minus sign means deletion only when nothing but blanks follows it. A quoted "-" begins
    // with the quote, so it is stored as text.
    if (!line.empty() && line.front() == u'-' && TrimRight(line.substr(1)).empty()) {
      op.kind = RegFileOp::Kind::DeleteValue;
      ok = true;
    } else {
      op.kind = RegFileOp::Kind::SetValue;
      ok = ValueData(line, op);
    }
    if (ok) ops_.push_back(std::move(op));
    return ok;
  }

  bool ValueData(std::u16string_view data, RegFileOp& op) {
    if (!data.empty() && data.front() == u'"') {
      std::u16string text;
      if (!QuotedString(data, text, "string")) return false;
      if (!TrimRight(data).empty()) return Fail(op.line, "unexpected text after the closing quote");
      // The terminator is part of the stored data: "ab" becomes three UTF-16 units, 6 bytes.
      // PlainString takes it off again on export.
      text.push_back(u'\0');
      op.type = REG_SZ;
      op.data = BytesFromText(text);
      return true;
    }
    if (StartsWithNoCase(data, u"dword:")) return Dword(TrimRight(data.substr(6)), op);
    if (StartsWithNoCase(data, u"hex:")) {
      // The type must be set before HexBytes runs, which reads it to decide on the ANSI
      // conversion.
      op.type = REG_BINARY;
      return HexBytes(data.substr(4), op);
    }
    if (StartsWithNoCase(data, u"hex(")) {
      std::size_t close = data.find(u"):");
      // close is counted from the start of "hex(", so 5 to 12 means 1 to 8 digits, as many as 32
      // bits can hold. In hex(7): it is 5.
      if (close == std::u16string_view::npos || close == 4 || close > 12)
        return Fail(op.line, "bad value type: expected hex(type):");
      std::uint32_t type = 0;
      for (char16_t c : data.substr(4, close - 4)) {
        int digit = HexDigit(c);
        if (digit < 0) return Fail(op.line, "bad value type: the type of hex(type) must be hexadecimal");
        type = type * 16 + static_cast<std::uint32_t>(digit);
      }
      op.type = type;
      return HexBytes(data.substr(close + 2), op);
    }
    return Fail(op.line, "unknown value data: expected \"text\", dword:, hex: or hex(type):");
  }

  bool Dword(std::u16string_view digits, RegFileOp& op) {
    // Eight digits fill 32 bits exactly, so the loop cannot overflow. dword:1f gives 31, stored
    // low byte first as 1f 00 00 00.
    if (digits.empty() || digits.size() > 8) return Fail(op.line, "a dword needs 1 to 8 hexadecimal digits");
    std::uint32_t value = 0;
    for (char16_t c : digits) {
      int digit = HexDigit(c);
      if (digit < 0) return Fail(op.line, "a dword needs 1 to 8 hexadecimal digits");
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    op.type = REG_DWORD;
    op.data.assign(4, '\0');
    bytes::StoreU32Le(reinterpret_cast<std::uint8_t*>(op.data.data()), value);
    return true;
  }

  // Comma-separated hex bytes, continued over following lines while a line ends in "\".
  bool HexBytes(std::u16string_view rest, RegFileOp& op) {
    std::string bytes;
    while (true) {
      rest = TrimRight(rest);
      bool continued = !rest.empty() && rest.back() == u'\\';
      if (continued) rest.remove_suffix(1);
      if (!ByteList(rest, bytes)) return false;
      if (!continued) break;
      if (next_ + 1 >= lines_.size()) return Fail(LineNumber(), "the file ends inside a continued value");
      ++next_;
      rest = TrimLeft(lines_[next_]);
    }
    // Converted only after all lines are joined, so a character whose bytes fall on two lines
    // stays whole. Under the version 5 header the bytes are stored as they are.
    if (version4_ && IsTextType(op.type)) bytes = BytesFromText(text::AnsiToUtf16(bytes));
    op.data = std::move(bytes);
    return true;
  }

  bool ByteList(std::u16string_view list, std::string& bytes) {
    list = TrimRight(list);
    while (!list.empty()) {
      std::size_t comma = list.find(u',');
      std::u16string_view token = TrimRight(TrimLeft(list.substr(0, comma)));
      bool last = comma == std::u16string_view::npos;
      // front and back cover both characters of a two-digit token and are the same character in a
      // one-digit token, so "a" is accepted and gives 0a. An empty token, as between two commas,
      // is an error.
      if (token.empty() || token.size() > 2 || HexDigit(token.front()) < 0 || HexDigit(token.back()) < 0)
        return Fail(LineNumber(), "bad hex byte: expected two hexadecimal digits between commas");
      int value = token.size() == 2 ? HexDigit(token[0]) * 16 + HexDigit(token[1]) : HexDigit(token[0]);
      bytes.push_back(static_cast<char>(value));
      if (last) break;
      list = TrimLeft(list.substr(comma + 1));
    }
    return true;
  }

  std::vector<RegFileOp>& ops_;
  RegFileError& error_;
  std::u16string text_;
  // Views into text_, which must not change once SplitLines has run.
  std::vector<std::u16string_view> lines_;
  std::size_t next_ = 0;
  bool version4_ = false;
  bool haveKey_ = false;
};

}  // namespace

bool ParseRegFile(std::string_view bytes, std::vector<RegFileOp>& ops, RegFileError& error) {
  ops.clear();
  error = RegFileError{};
  Parser parser(ops, error);
  if (parser.Run(bytes)) return true;
  // Operations read before the error are thrown away, so a caller cannot apply the first part of a
  // bad file.
  ops.clear();
  return false;
}

}  // namespace platform::registry
