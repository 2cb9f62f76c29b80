#include "application/library/quillet/stamp_files.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/base/text.h"

namespace quillet {

namespace {

constexpr std::size_t kMaxPlainName = 100;

bool IsPlainCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'_' || c == u'@' || c == u'.';
}

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 name devices on Windows, with any extension.
bool IsDeviceName(std::u16string_view name) {
  const WString upper = ToUpperAscii(name.substr(0, name.find(u'.')));
  for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL"})
    if (upper == device) return true;
  return upper.size() == 4 && (WstrStartsWith(upper, u"COM") || WstrStartsWith(upper, u"LPT")) && upper[3] >= u'1' &&
         upper[3] <= u'9';
}

WString Sha256Hex(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  WString out;
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

}  // namespace

WString StampFileName(std::u16string_view uid) {
  bool plain = !uid.empty() && uid.size() <= kMaxPlainName && uid[0] != u'.' && !IsDeviceName(uid);
  for (const char16_t c : uid) plain = plain && IsPlainCharacter(c);
  return (plain ? WString(uid) : Sha256Hex(platform::text::Utf16ToUtf8(uid))) + u".stamp";
}

std::string StampText(std::u16string_view text) {
  std::string bytes = platform::text::Utf16ToUtf8(text);
  if (!WstrIsAscii(text)) bytes.push_back('\0');
  return bytes;
}

std::string StampFileBytes(DATE stamp, std::string_view stampText) {
  const auto count = static_cast<std::int32_t>(stampText.size());
  std::string bytes(sizeof stamp + sizeof count, '\0');
  std::memcpy(bytes.data(), &stamp, sizeof stamp);
  std::memcpy(bytes.data() + sizeof stamp, &count, sizeof count);
  bytes.append(stampText);
  return bytes;
}

std::optional<DATE> StoredStamp(std::string_view bytes, std::string_view stampText) {
  DATE stamp = 0;
  std::int32_t count = 0;
  if (bytes.size() < sizeof stamp + sizeof count) return std::nullopt;
  std::memcpy(&stamp, bytes.data(), sizeof stamp);
  std::memcpy(&count, bytes.data() + sizeof stamp, sizeof count);
  if (count < 0 || static_cast<std::size_t>(count) != stampText.size()) return std::nullopt;
  if (bytes.substr(sizeof stamp + sizeof count, stampText.size()) != stampText) return std::nullopt;
  return stamp;
}

}  // namespace quillet
