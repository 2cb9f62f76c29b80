/*
 * Turns the raw bytes of a folder listing into host-order UTF-16 by trying the known openings in a
 * fixed order. A byte-order mark is looked for first, then the plain declaration, then the UCS-2
 * declaration with a look at the bytes behind it, and UTF-8 is the fallback. FtpCli_DecodeListing
 * lets Decode pick the form and then strips trailing NULs from its text. Only a marked body can be
 * refused, and no state is kept between calls.
 */
#include "tarnwell/ftp/ftpclient/ftp_listing_decode.h"

#include <cstring>
#include <string_view>

#include "platform/base/text.h"
#include "tarnwell/stack/obex/obex_trace.h"

namespace tarnwell {
namespace {

constexpr std::string_view kDecl = "<?xml version=\"1.0\"?>";
constexpr std::string_view kUcs2Decl = "<?xml version=\"1.0\" encoding=\"ISO-10646-UCS-2\"?>";
static_assert(kDecl.size() == 21 && kUcs2Decl.size() == 48);

enum class Order { kBig, kLittle };

std::string_view Bytes(const BYTE* body, std::size_t length) {
  return std::string_view(reinterpret_cast<const char*>(body), length);
}

// UTF-16 in the given order to host order; a last odd byte is dropped.
std::u16string Utf16(std::string_view bytes, Order order) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Without the unsigned casts a low byte such as 0xE9 could sign-extend and overwrite the high
    // half in the OR below.
    const auto hi = static_cast<unsigned char>(bytes[order == Order::kBig ? i : i + 1]);
    const auto lo = static_cast<unsigned char>(bytes[order == Order::kBig ? i + 1 : i]);
    text.push_back(static_cast<char16_t>((hi << 8) | lo));
  }
  return text;
}

// substr clamps to the text's end, so a text shorter than the prefix compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool StartsWithWide(const std::u16string& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (text[i] != static_cast<char16_t>(prefix[i])) return false;
  return true;
}

// The 8-bit declaration in the listing code page (UTF-8), then the body.
std::u16string Joined(std::string_view declaration, std::u16string body) {
  return platform::text::Utf8ToUtf16(declaration) + body;
}

void Trace(int line, const char* what) { obex_trace(BT_TRACE_LEVEL_EVENT, "%s: %d: %s", __FILE__, line, what); }

std::optional<std::u16string> Decode(std::string_view bytes) {
  if (bytes.size() >= 2 && (StartsWith(bytes, "\xFE\xFF") || StartsWith(bytes, "\xFF\xFE"))) {
    const Order order = bytes[0] == '\xFE' ? Order::kBig : Order::kLittle;
    Trace(__LINE__, order == Order::kBig ? "Folder Listing with BE BOM" : "Folder Listing with LE BOM");
    const std::string_view rest = bytes.substr(2);
    for (std::string_view declaration : {kUcs2Decl, kDecl}) {
      // The 8-bit declaration is cut off before the bytes are paired: kDecl has 21 bytes, so
      // pairing from its start would put every later unit one byte out of step.
      if (StartsWith(rest, declaration)) return Joined(declaration, Utf16(rest.substr(declaration.size()), order));
    }
    std::u16string text = Utf16(rest, order);
    if (StartsWithWide(text, kUcs2Decl) || StartsWithWide(text, kDecl)) {
      Trace(__LINE__, "UTF16 XML Decl");
      return text;
    }
    Trace(__LINE__, "Cannot determine Folder Listing format");
    return std::nullopt;
  }
  if (StartsWith(bytes, kDecl)) return platform::text::Utf8ToUtf16(bytes);
  if (StartsWith(bytes, kUcs2Decl) && bytes.size() >= kUcs2Decl.size() + 5) {
    const std::string_view next = bytes.substr(kUcs2Decl.size(), 5);
    const auto zero = [&](int i) { return next[static_cast<std::size_t>(i)] == 0; };
    // ASCII text right after the declaration shows the order by its zero bytes: "\n<f" is 00 0A 00
    // 3C 00 in big-endian and 0A 00 3C 00 66 in little-endian.
    if (zero(0) && !zero(1) && zero(2) && !zero(3) && zero(4)) {
      Trace(__LINE__, "BE UTF16 Folder Listing body");
      return Joined(kUcs2Decl, Utf16(bytes.substr(kUcs2Decl.size()), Order::kBig));
    }
    if (!zero(0) && zero(1) && !zero(2) && zero(3) && !zero(4)) {
      Trace(__LINE__, "LE UTF16 Folder Listing body");
      return Joined(kUcs2Decl, Utf16(bytes.substr(kUcs2Decl.size()), Order::kLittle));
    }
  }
  Trace(__LINE__, "Cannot determine Folder Listing format - assuming UTF8");
  const std::size_t split = std::min(bytes.size(), kDecl.size());
  return Joined(bytes.substr(0, split), platform::text::Utf8ToUtf16(bytes.substr(split)));
}

}  // namespace

std::optional<std::u16string> FtpCli_DecodeListing(const BYTE* body, std::size_t length) {
  // A null body counts as an empty one, which takes the UTF-8 fallback and gives an empty text,
  // not a refusal.
  if (body == nullptr) length = 0;
  std::optional<std::u16string> text = Decode(Bytes(body, length));
  if (text) {
    while (!text->empty() && text->back() == 0) text->pop_back();
  }
  return text;
}

}  // namespace tarnwell
