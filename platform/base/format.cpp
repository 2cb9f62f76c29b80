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

struct Spec {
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
      Spec spec;
      if (!ParseSpec(p, spec)) return false;
      if (!spec.type) break;  // the format ended inside a directive
      Convert(spec);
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

  bool ParseSpec(const Char*& p, Spec& spec) {
    for (;; ++p) {
      if (*p == '-') spec.left = true;
      else if (*p == '+') spec.plus = true;
      else if (*p == ' ') spec.space = true;
      else if (*p == '#') spec.alt = true;
      else if (*p == '0') spec.zero = true;
      else break;
    }
    if (*p == '*') {
      ++p;
      spec.width = va_arg(ap_, int);
      if (spec.width < 0) {
        spec.left = true;
        spec.width = spec.width == INT_MIN ? INT_MAX : -spec.width;
      }
    } else if (!ParseNumber(p, spec.width)) {
      return false;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        spec.precision = va_arg(ap_, int);
        if (spec.precision < 0) spec.precision = -1;
      } else if (!ParseNumber(p, spec.precision)) {
        return false;
      }
    }
    if (spec.width > kMaxField || spec.precision > kMaxField) return false;

    switch (*p) {
      case 'h':
        ++p;
        if (*p == 'h') {
          ++p;
          spec.size = Size::Char;
        } else {
          spec.size = Size::Short;
        }
        break;
      case 'l':
        ++p;
        if (*p == 'l') {
          ++p;
          spec.size = Size::LongLong;
        } else {
          spec.size = Size::Long;
        }
        break;
      case 'L':
      case 'q':
      case 'j':
      case 'z':
      case 't':
        ++p;
        spec.size = Size::LongLong;
        break;
      case 'w':
        ++p;
        spec.size = Size::Wide;
        break;
      case 'I':
        ++p;
        if (p[0] == '6' && p[1] == '4') {
          p += 2;
          spec.size = Size::Int64;
        } else if (p[0] == '3' && p[1] == '2') {
          p += 2;
          spec.size = Size::Int32;
        } else {
          spec.size = Size::Pointer;
        }
        break;
      default:
        break;
    }
    if (*p == 0) return true;  // type stays 0
    const auto c = *p++;
    spec.type = c < 0x80 ? static_cast<char>(c) : '?';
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
  void Field(const Spec& spec, std::string_view prefix, View body, bool zeroPad) {
    const int length = static_cast<int>(prefix.size() + body.size());
    const int padding = spec.width - length;
    if (spec.left) {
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

  void Integer(const Spec& spec) {
    const bool isSigned = spec.type == 'd' || spec.type == 'i';
    unsigned long long magnitude;
    std::string prefix;
    if (isSigned) {
      const long long v = SignedArg(spec.size);
      magnitude = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
      if (v < 0) prefix = "-";
      else if (spec.plus) prefix = "+";
      else if (spec.space) prefix = " ";
    } else {
      magnitude = UnsignedArg(spec.size);
    }
    const unsigned base = spec.type == 'o' ? 8 : (spec.type == 'x' || spec.type == 'X') ? 16 : 10;
    const char* digits = spec.type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string body;
    for (auto v = magnitude; v; v /= base) body.insert(body.begin(), digits[v % base]);
    const std::size_t minDigits = spec.precision < 0 ? 1 : static_cast<std::size_t>(spec.precision);
    if (body.size() < minDigits) body.insert(0, minDigits - body.size(), '0');
    if (spec.alt && base == 8 && (body.empty() || body[0] != '0')) body.insert(body.begin(), '0');
    if (spec.alt && base == 16 && magnitude != 0) prefix = spec.type == 'X' ? "0X" : "0x";
    Field(spec, prefix, String(body.begin(), body.end()), spec.zero && !spec.left && spec.precision < 0);
  }

  void Pointer(const Spec& spec) {
    const auto value = reinterpret_cast<std::uintptr_t>(va_arg(ap_, void*));
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(value));
    Field(spec, {}, String(buf, buf + 16), spec.zero);
  }

  void Floating(const Spec& spec) {
    const double value = va_arg(ap_, double);
    std::string conversion = "%";
    if (spec.left) conversion += '-';
    if (spec.plus) conversion += '+';
    if (spec.space) conversion += ' ';
    if (spec.alt) conversion += '#';
    if (spec.zero) conversion += '0';
    conversion += "*.*";
    conversion += spec.type;
    const int precision = spec.precision < 0 ? (spec.type == 'a' || spec.type == 'A' ? -1 : 6) : spec.precision;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(nullptr, 0, conversion.c_str(), spec.width, precision, value);
    if (n <= 0) return;
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), conversion.c_str(), spec.width, precision, value);
#pragma GCC diagnostic pop
    text.resize(static_cast<std::size_t>(n));
    Append(text);
  }

  // Which width a %s/%c argument has: the size prefix decides, else the type letter (lower case
  // is the format's own width, upper case the other).
  bool ArgumentIsWide(const Spec& spec) const {
    if (spec.size == Size::Short) return false;
    if (spec.size == Size::Long || spec.size == Size::Wide) return true;
    const bool own = spec.type == 's' || spec.type == 'c';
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

  void StringArg(const Spec& spec) {
    const std::size_t limit = spec.precision < 0 ? SIZE_MAX : static_cast<std::size_t>(spec.precision);
    String body;
    if (ArgumentIsWide(spec)) {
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
    Field(spec, {}, body, spec.zero);
  }

  void CharArg(const Spec& spec) {
    const int value = va_arg(ap_, int);
    String body;
    if (ArgumentIsWide(spec)) {
      const char16_t c = static_cast<char16_t>(value);
      if constexpr (kWide) body.assign(1, c);
      else body = OtherWidth(std::u16string_view(&c, 1), SIZE_MAX);
    } else {
      const char c = static_cast<char>(value);
      if constexpr (kWide) body = OtherWidth(std::string_view(&c, 1), SIZE_MAX);
      else body.assign(1, c);
    }
    Field(spec, {}, body, spec.zero);
  }

  void Convert(const Spec& spec) {
    switch (spec.type) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': Integer(spec); break;
      case 'p': Pointer(spec); break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': Floating(spec); break;
      case 's':
      case 'S': StringArg(spec); break;
      case 'c':
      case 'C': CharArg(spec); break;
      case 'n':
        // Writing through an argument is refused, as the Windows run-time does by default; the
        // pointer is consumed so that the arguments after it stay in place.
        (void)va_arg(ap_, void*);
        break;
      default:
        // An unknown conversion letter is written as it stands.
        out_.push_back(static_cast<Char>(spec.type));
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
