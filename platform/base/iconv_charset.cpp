// Code pages and charsets through the C library's iconv.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/code_pages.h"
#include "platform/base/utf.h"

namespace platform::text::codepage {

namespace {

class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as it can. Returns 0 when all input was taken, else the errno that stopped it
  // (EILSEQ: invalid or unmappable input at *in; EINVAL: incomplete input at the end).
  int Run(const char*& in, std::size_t& inLeft, std::vector<char>& out) {
    while (inLeft > 0) {
      char chunk[512];
      char* dst = chunk;
      std::size_t room = sizeof chunk;
      char* src = const_cast<char*>(in);  // iconv's signature; it does not write the input
      const std::size_t rc = iconv(cd_, &src, &inLeft, &dst, &room);
      in = src;
      out.insert(out.end(), chunk, dst);
      if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) return errno;
    }
    return 0;
  }

  // Writes the shift sequence that returns a stateful encoding to its initial state.
  void Reset(std::vector<char>& out) {
    char chunk[64];
    char* dst = chunk;
    std::size_t room = sizeof chunk;
    iconv(cd_, nullptr, nullptr, &dst, &room);
    out.insert(out.end(), chunk, dst);
  }

 private:
  iconv_t cd_;
};

}  // namespace

Outcome DecodeCharset(std::string_view charset, std::string_view bytes, std::u16string& out) {
  Converter conv("UTF-16LE", std::string(charset));
  if (!conv.ok()) return {.known = false};
  Outcome result;
  std::vector<char> utf16le;
  const char* in = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const int err = conv.Run(in, left, utf16le);
    if (err == 0) break;
    result.invalid = true;
    utf16le.push_back(static_cast<char>(0xFD));
    utf16le.push_back(static_cast<char>(0xFF));
    if (err != EILSEQ) break;  // incomplete at the end, or an error iconv gives no position for
    // Some converters (the C library's CP949) report a bad last character after taking it, with
    // nothing left: never step past the end.
    if (left == 0) break;
    ++in;
    --left;
  }
  out.reserve(out.size() + utf16le.size() / 2);
  for (std::size_t i = 0; i + 1 < utf16le.size(); i += 2)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(utf16le[i]) |
                                        (static_cast<unsigned char>(utf16le[i + 1]) << 8)));
  return result;
}

Outcome EncodeCharset(std::string_view charset, std::u16string_view text, std::string_view defaultChar,
                      std::string& out) {
  Converter conv(std::string(charset), "UTF-16LE");
  if (!conv.ok()) return {.known = false};
  std::vector<char> utf16le;
  utf16le.reserve(text.size() * 2);
  for (char16_t unit : text) {
    utf16le.push_back(static_cast<char>(unit & 0xFF));
    utf16le.push_back(static_cast<char>(unit >> 8));
  }
  Outcome result;
  std::vector<char> encoded;
  const char* in = utf16le.data();
  std::size_t left = utf16le.size();
  while (left > 0) {
    const int err = conv.Run(in, left, encoded);
    if (err == 0) break;
    // A character the charset cannot hold, or a lone surrogate: the default character instead.
    const std::size_t unitIndex = static_cast<std::size_t>(in - utf16le.data()) / 2;
    const std::size_t skip = unitIndex < text.size() ? utf::DecodeUtf16(text, unitIndex).length : 1;
    conv.Reset(encoded);
    encoded.insert(encoded.end(), defaultChar.begin(), defaultChar.end());
    result.usedDefault = true;
    const std::size_t skipBytes = std::min(left, skip * 2);
    in += skipBytes;
    left -= skipBytes;
  }
  conv.Reset(encoded);
  out.append(encoded.begin(), encoded.end());
  return result;
}

}  // namespace platform::text::codepage
