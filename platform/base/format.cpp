// The printf engine with the Windows conversion rules. One template serves the narrow and the
// wide forms; they differ in what %s/%c mean by default (the format's own width) and %S/%C (the
// other width). Strings of the other width are converted through the machine's ANSI code page.
#include "platform/base/format.h"

#include <climits>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/base/text.h"

namespace platform {

namespace {

// Width and precision above this are taken as a broken format rather than a request for a
// gigabyte of blanks.
constexpr int kMaxField = 1 << 24;

enum class Size { Default, Char, Short, Long, LongLong, Int32, Int64, Pointer, Wide };

struct Directive {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;  // -1: none
  Size size = Size::Default;
  char type = 0;
};

std::string Narrow(std::u16string_view wide) { return text::Utf16ToAnsi(wide); }
std::u16string Widen(std::string_view narrow) { return text::AnsiToUtf16(narrow); }

template <typename Char>
class Engine {
 public:
  using String = std::basic_string<Char>;
  using View = std::basic_string_view<Char>;
  static constexpr bool kWide = sizeof(Char) == 2;

  Engine(const Char* format, va_list args) : format_(format) { va_copy(ap_, args); }
  ~Engine() { va_end(ap_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // False when the format asked for something absurd; out_ then holds the text up to there.
  bool Run() {
    if (!format_) return false;
    const Char* p = format_;
    while (*p) {
      if (*p != '%') {
        out_.push_back(*p++);
        continue;
      }
      ++p;
      if (*p == '%') {
        out_.push_back(*p++);
        continue;
      }
      Directive d;
      if (!ParseDirective(p, d)) return false;
      if (!d.type) break;  // the format ended inside a directive
      Convert(d);
    }
    return true;
  }

  const String& text() const { return out_; }

 private:
  bool ParseNumber(const Char*& p, int& value) {
    long long n = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + (*p++ - '0');
      if (n > kMaxField) return false;
    }
    value = static_cast<int>(n);
    return true;
  }

  bool ParseDirective(const Char*& p, Directive& d) {
    for (;; ++p) {
      if (*p == '-') d.left = true;
      else if (*p == '+') d.plus = true;
      else if (*p == ' ') d.space = true;
      else if (*p == '#') d.alt = true;
      else if (*p == '0') d.zero = true;
      else break;
    }
    if (*p == '*') {
      ++p;
      d.width = va_arg(ap_, int);
      if (d.width < 0) {
        d.left = true;
        d.width = d.width == INT_MIN ? INT_MAX : -d.width;
      }
    } else if (!ParseNumber(p, d.width)) {
      return false;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        d.precision = va_arg(ap_, int);
        if (d.precision < 0) d.precision = -1;
      } else if (!ParseNumber(p, d.precision)) {
        return false;
      }
    }
    if (d.width > kMaxField || d.precision > kMaxField) return false;

    switch (*p) {
      case 'h':
        ++p;
        if (*p == 'h') {
          ++p;
          d.size = Size::Char;
        } else {
          d.size = Size::Short;
        }
        break;
      case 'l':
        ++p;
        if (*p == 'l') {
          ++p;
          d.size = Size::LongLong;
        } else {
          d.size = Size::Long;
        }
        break;
      case 'L':
      case 'q':
      case 'j':
      case 'z':
      case 't':
        ++p;
        d.size = Size::LongLong;
        break;
      case 'w':
        ++p;
        d.size = Size::Wide;
        break;
      case 'I':
        ++p;
        if (p[0] == '6' && p[1] == '4') {
          p += 2;
          d.size = Size::Int64;
        } else if (p[0] == '3' && p[1] == '2') {
          p += 2;
          d.size = Size::Int32;
        } else {
          d.size = Size::Pointer;
        }
        break;
      default:
        break;
    }
    if (*p == 0) return true;  // type stays 0
    const auto c = *p++;
    d.type = c < 0x80 ? static_cast<char>(c) : '?';
    return true;
  }

  static bool Is64(Size size) { return size == Size::LongLong || size == Size::Int64 || size == Size::Pointer; }

  unsigned long long UnsignedArg(Size size) {
    if (Is64(size)) return va_arg(ap_, unsigned long long);
    const unsigned v = va_arg(ap_, unsigned);
    if (size == Size::Char) return static_cast<unsigned char>(v);
    if (size == Size::Short) return static_cast<unsigned short>(v);
    return v;
  }

  long long SignedArg(Size size) {
    if (Is64(size)) return va_arg(ap_, long long);
    const int v = va_arg(ap_, int);
    if (size == Size::Char) return static_cast<signed char>(v);
    if (size == Size::Short) return static_cast<short>(v);
    return v;
  }

  void Append(std::string_view ascii) {
    for (char c : ascii) out_.push_back(static_cast<Char>(c));
  }

  void Pad(int count, Char fill) {
    if (count > 0) out_.append(static_cast<std::size_t>(count), fill);
  }

  // Places a finished field (prefix such as "-" or "0x", then body) in its width. As in the
  // Windows run-time, the '0' flag pads any conversion with zeros, strings and characters too.
  void Field(const Directive& d, std::string_view prefix, View body, bool zeroPad) {
    const int length = static_cast<int>(prefix.size() + body.size());
    const int padding = d.width - length;
    if (d.left) {
      Append(prefix);
      out_.append(body);
      Pad(padding, ' ');
    } else if (zeroPad) {
      Append(prefix);
      Pad(padding, '0');
      out_.append(body);
    } else {
      Pad(padding, ' ');
      Append(prefix);
      out_.append(body);
    }
  }

  void Integer(const Directive& d) {
    const bool isSigned = d.type == 'd' || d.type == 'i';
    unsigned long long magnitude;
    std::string prefix;
    if (isSigned) {
      const long long v = SignedArg(d.size);
      magnitude = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
      if (v < 0) prefix = "-";
      else if (d.plus) prefix = "+";
      else if (d.space) prefix = " ";
    } else {
      magnitude = UnsignedArg(d.size);
    }
    const unsigned base = d.type == 'o' ? 8 : (d.type == 'x' || d.type == 'X') ? 16 : 10;
    const char* digits = d.type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string body;
    for (auto v = magnitude; v; v /= base) body.insert(body.begin(), digits[v % base]);
    const std::size_t minDigits = d.precision < 0 ? 1 : static_cast<std::size_t>(d.precision);
    if (body.size() < minDigits) body.insert(0, minDigits - body.size(), '0');
    if (d.alt && base == 8 && (body.empty() || body[0] != '0')) body.insert(body.begin(), '0');
    if (d.alt && base == 16 && magnitude != 0) prefix = d.type == 'X' ? "0X" : "0x";
    Field(d, prefix, String(body.begin(), body.end()), d.zero && !d.left && d.precision < 0);
  }

  void Pointer(const Directive& d) {
    const auto value = reinterpret_cast<std::uintptr_t>(va_arg(ap_, void*));
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(value));
    Field(d, {}, String(buf, buf + 16), d.zero);
  }

  void Floating(const Directive& d) {
    const double value = va_arg(ap_, double);
    std::string conversion = "%";
    if (d.left) conversion += '-';
    if (d.plus) conversion += '+';
    if (d.space) conversion += ' ';
    if (d.alt) conversion += '#';
    if (d.zero) conversion += '0';
    conversion += "*.*";
    conversion += d.type;
    const int precision = d.precision < 0 ? (d.type == 'a' || d.type == 'A' ? -1 : 6) : d.precision;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(nullptr, 0, conversion.c_str(), d.width, precision, value);
    if (n <= 0) return;
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), conversion.c_str(), d.width, precision, value);
#pragma GCC diagnostic pop
    text.resize(static_cast<std::size_t>(n));
    Append(text);
  }

  // Which width a %s/%c argument has: the size prefix decides, else the type letter (lower case
  // is the format's own width, upper case the other).
  bool ArgumentIsWide(const Directive& d) const {
    if (d.size == Size::Short) return false;
    if (d.size == Size::Long || d.size == Size::Wide) return true;
    const bool own = d.type == 's' || d.type == 'c';
    return own ? kWide : !kWide;
  }

  // Converts a run of the other width, keeping at most limit output units and never a part of a
  // character.
  static String OtherWidth(std::u16string_view wide, std::size_t limit) requires(!kWide) {
    for (std::size_t n = wide.size();; --n) {
      std::string narrow = Narrow(wide.substr(0, n));
      if (narrow.size() <= limit || n == 0) return narrow;
    }
  }
  static String OtherWidth(std::string_view narrow, std::size_t limit) requires(kWide) {
    std::u16string wide = Widen(narrow);
    if (wide.size() > limit) wide.resize(limit);
    return wide;
  }

  template <typename Unit>
  static std::basic_string_view<Unit> Bounded(const Unit* s, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && s[n]) ++n;
    return {s, n};
  }

  void StringArg(const Directive& d) {
    const std::size_t limit = d.precision < 0 ? SIZE_MAX : static_cast<std::size_t>(d.precision);
    String body;
    if (ArgumentIsWide(d)) {
      const auto* s = va_arg(ap_, const char16_t*);
      const std::u16string_view text = s ? Bounded(s, limit) : std::u16string_view(u"(null)").substr(0, limit);
      if constexpr (kWide) body.assign(text);
      else body = OtherWidth(text, limit);
    } else {
      const auto* s = va_arg(ap_, const char*);
      const std::string_view text = s ? Bounded(s, limit) : std::string_view("(null)").substr(0, limit);
      if constexpr (kWide) body = OtherWidth(text, limit);
      else body.assign(text);
    }
    Field(d, {}, body, d.zero);
  }

  void CharArg(const Directive& d) {
    const int value = va_arg(ap_, int);
    String body;
    if (ArgumentIsWide(d)) {
      const char16_t c = static_cast<char16_t>(value);
      if constexpr (kWide) body.assign(1, c);
      else body = OtherWidth(std::u16string_view(&c, 1), SIZE_MAX);
    } else {
      const char c = static_cast<char>(value);
      if constexpr (kWide) body = OtherWidth(std::string_view(&c, 1), SIZE_MAX);
      else body.assign(1, c);
    }
    Field(d, {}, body, d.zero);
  }

  void Convert(const Directive& d) {
    switch (d.type) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': Integer(d); break;
      case 'p': Pointer(d); break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': Floating(d); break;
      case 's':
      case 'S': StringArg(d); break;
      case 'c':
      case 'C': CharArg(d); break;
      case 'n':
        // Writing through an argument is refused, as the Windows run-time does by default; the
        // pointer is consumed so that the arguments after it stay in place.
        (void)va_arg(ap_, void*);
        break;
      default:
        // An unknown conversion letter is written as it stands.
        out_.push_back(static_cast<Char>(d.type));
        break;
    }
  }

  const Char* format_;
  va_list ap_;
  String out_;
};

template <typename Char>
int ToBuffer(Char* buffer, std::size_t count, const Char* format, va_list args) {
  Engine<Char> engine(format, args);
  const bool ok = engine.Run();
  const auto& text = engine.text();
  if (!ok || text.size() > static_cast<std::size_t>(INT_MAX)) return -1;
  if (!buffer) return count == 0 ? static_cast<int>(text.size()) : -1;
  if (text.size() > count) {
    text.copy(buffer, count);
    return -1;
  }
  text.copy(buffer, text.size());
  if (text.size() < count) buffer[text.size()] = 0;
  return static_cast<int>(text.size());
}

}  // namespace

std::string FormatV(const char* format, va_list args) {
  Engine<char> engine(format, args);
  engine.Run();
  return engine.text();
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

std::u16string FormatWV(const WCHAR* format, va_list args) {
  Engine<char16_t> engine(format, args);
  engine.Run();
  return engine.text();
}

std::u16string FormatW(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = FormatWV(format, args);
  va_end(args);
  return text;
}

int FormatToBuffer(char* buffer, std::size_t count, const char* format, va_list args) {
  return ToBuffer(buffer, count, format, args);
}

int FormatToBufferW(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list args) {
  return ToBuffer(buffer, count, format, args);
}

}  // namespace platform

int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list args) {
  return platform::FormatToBuffer(buffer, count, format, args);
}

int _snprintf(char* buffer, std::size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = platform::FormatToBuffer(buffer, count, format, args);
  va_end(args);
  return n;
}

int _vsnwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list args) {
  return platform::FormatToBufferW(buffer, count, format, args);
}

int _snwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = platform::FormatToBufferW(buffer, count, format, args);
  va_end(args);
  return n;
}
