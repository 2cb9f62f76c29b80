/*
 * Turns escaped XML character data back into plain text inside the caller's buffer. XmlUnescape
 * moves a read and a write offset through the text; at an ampersand it asks ReadReference for the
 * expansion, which PutUtf8 encodes when the reference is numeric, and at a CDATA opening it asks
 * FindCdataEnd for the closing mark. What neither helper recognises is copied byte by byte, so
 * malformed input is kept instead of being rejected.
 */
#include "tarnwell/sync/syncml/xml_text.h"

#include <cstring>

namespace tarnwell {

namespace {

// Writes a code point as UTF-8; returns the number of bytes (at most 4).
size_t PutUtf8(unsigned long cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Reads the reference that starts at text[i] == '&'. On success returns its length and puts
// its expansion into `out` (`outLength` bytes); returns 0 when it is no valid reference.
size_t ReadReference(const char* text, size_t length, size_t i, char* out, size_t* outLength) {
  // The names include their semicolon, so an unfinished "&amp" matches none of them and stays as
  // text.
  static constexpr struct {
    const char* name;
    char value;
  } kNamed[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
  const char* p = text + i + 1;
  const size_t left = length - i - 1;
  for (const auto& named : kNamed) {
    const size_t n = std::strlen(named.name);
    if (left >= n && std::memcmp(p, named.name, n) == 0) {
      out[0] = named.value;
      *outLength = 1;
      return n + 1;
    }
  }
  if (left < 3 || p[0] != '#') return 0;
  // Just the lower-case x marks hexadecimal; "&#X41;" fails at the X and is left as it stands.
  const bool hex = p[1] == 'x';
  size_t k = hex ? 2 : 1;
  unsigned long cp = 0;
  size_t digits = 0;
  for (; k < left && p[k] != ';'; ++k, ++digits) {
    int d = -1;
    const char c = p[k];
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    // Eight digits at most keep cp within 32 bits: "FFFFFFFF" still fits, so the range check below
    // sees the true value and not a wrapped one.
    if (d < 0 || digits >= 8) return 0;
    cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
  }
  if (k >= left || digits == 0) return 0;
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *outLength = PutUtf8(cp, out);
  // For "&#x41;" k stops at 4, the semicolon counted from p, and the result is 6.
  return k + 2;  // "&", the body, ";"
}

constexpr size_t kNotFound = static_cast<size_t>(-1);

// The offset of the first "]]>" in `body`, or kNotFound.
size_t FindCdataEnd(const char* body, size_t length) {
  // Adding to k instead of subtracting from length keeps a body shorter than three bytes from
  // wrapping around.
  for (size_t k = 0; k + 3 <= length; ++k)
    if (body[k] == ']' && body[k + 1] == ']' && body[k + 2] == '>') return k;
  return kNotFound;
}

}  // namespace

size_t XmlUnescape(char* text, size_t length) {
  static constexpr char kCdataOpen[] = "<![CDATA[";
  static constexpr size_t kCdataOpenLength = sizeof kCdataOpen - 1;
  size_t o = 0;
  size_t i = 0;
  while (i < length) {
    const char c = text[i];
    if (c == '&') {
      char expansion[4];
      size_t expansionLength = 0;
      const size_t used = ReadReference(text, length, i, expansion, &expansionLength);
      if (used != 0) {
        std::memcpy(text + o, expansion, expansionLength);  // never longer than the reference
        o += expansionLength;
        i += used;
        continue;
      }
    } else if (c == '<' && length - i >= kCdataOpenLength && std::memcmp(text + i, kCdataOpen, kCdataOpenLength) == 0) {
      const char* body = text + i + kCdataOpenLength;
      const size_t k = FindCdataEnd(body, length - i - kCdataOpenLength);
      if (k != kNotFound) {
        // Source and target overlap in the same buffer, hence memmove. The section's bytes are
        // skipped over afterwards, so references inside it are not expanded.
        std::memmove(text + o, body, k);
        o += k;
        i += kCdataOpenLength + k + 3;
        continue;
      }
    }
    text[o++] = c;
    ++i;
  }
  return o;
}

}  // namespace tarnwell
