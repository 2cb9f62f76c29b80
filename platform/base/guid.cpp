/*
 * Converts GUIDs to and from text and creates random ones, for the COM and RPC calls at the end.
 * Both Parse overloads share one template, so narrow and wide text obey the same rules. FormatW
 * widens what Format writes, and StringFromGUID2 copies that out. UuidCreate and CoCreateGuid both
 * draw on Random.
 */
#include "platform/base/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform::guid {

namespace {

constexpr std::size_t kBareLength = 36;  // without braces

// Returns -1 for anything but a hex digit; char32_t lets one function serve both text widths.
int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

template <typename Char>
std::optional<GUID> ParseText(std::basic_string_view<Char> text, Braces braces) {
  const bool braced = !text.empty() && text.front() == '{';
  if ((braced && braces == Braces::None) || (!braced && braces == Braces::Required)) return std::nullopt;
  if (braced) {
    if (text.size() != kBareLength + 2 || text.back() != '}') return std::nullopt;
    text = text.substr(1, kBareLength);
  }
  if (text.size() != kBareLength) return std::nullopt;

  // Reads count hex digits from pos into value; dashes sit at 8, 13, 18 and 23.
  std::size_t pos = 0;
  // pos carries over between calls, and a dash is consumed only on the way to the next digit: the
  // second group starts with pos at 8, checks the dash there and reads from 9. The 32 digits and 4
  // dashes use exactly the 36 characters checked above, so text[pos] stays in range.
  auto hex = [&](int count, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < count; ++i, ++pos) {
      if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
        if (text[pos] != '-') return false;
        ++pos;
      }
      const int digit = HexValue(static_cast<char32_t>(text[pos]));
      if (digit < 0) return false;
      value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return true;
  };
  GUID g{};
  std::uint64_t v = 0;
  if (!hex(8, v)) return std::nullopt;
  g.Data1 = static_cast<DWORD>(v);
  if (!hex(4, v)) return std::nullopt;
  g.Data2 = static_cast<WORD>(v);
  if (!hex(4, v)) return std::nullopt;
  g.Data3 = static_cast<WORD>(v);
  for (auto& b : g.Data4) {
    if (!hex(2, v)) return std::nullopt;
    b = static_cast<BYTE>(v);
  }
  return g;
}

}  // namespace

std::optional<GUID> Parse(std::string_view text, Braces braces) { return ParseText(text, braces); }
std::optional<GUID> Parse(std::u16string_view text, Braces braces) { return ParseText(text, braces); }

std::string Format(const GUID& g, bool braces) {
  // The braced text takes 38 characters and the terminator one more.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X%s", braces ? "{" : "",
                g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7], braces ? "}" : "");
  return buf;
}

std::u16string FormatW(const GUID& g, bool braces) {
  const std::string narrow = Format(g, braces);
  return std::u16string(narrow.begin(), narrow.end());  // ASCII only
}

GUID Random() {
  BYTE raw[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so ask again for
  // the rest.
  while (got < sizeof raw) {
    const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Without the kernel's random source no GUID can be trusted to be unique.
      std::fputs("platform: getrandom failed; cannot create a GUID\n", stderr);
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  GUID g{};
  // The last byte is widened before its shift, since as an int it could reach the sign bit.
  g.Data1 = static_cast<DWORD>(raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<DWORD>(raw[3]) << 24));
  g.Data2 = static_cast<WORD>(raw[4] | (raw[5] << 8));
  // The top four bits are replaced: 0xABCD becomes 0x4BCD.
  g.Data3 = static_cast<WORD>(((raw[6] | (raw[7] << 8)) & 0x0FFF) | 0x4000);  // version 4
  for (int i = 0; i < 8; ++i) g.Data4[i] = raw[8 + i];
  // The top two bits become binary 10, so 0xFF turns into 0xBF; 122 random bits remain in the
  // whole GUID.
  g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);  // the standard variant
  return g;
}

}  // namespace platform::guid

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!text) {
    *clsid = CLSID_NULL;
    return S_OK;
  }
  const auto parsed = platform::guid::Parse(std::u16string_view(text));
  if (!parsed) {
    *clsid = CLSID_NULL;
    return CO_E_CLASSSTRING;
  }
  *clsid = *parsed;
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid) {
  if (!iid) return E_INVALIDARG;
  if (!text) {
    *iid = IID_NULL;
    return S_OK;
  }
  const auto parsed = platform::guid::Parse(std::u16string_view(text));
  // Unlike CLSIDFromString, a failed parse leaves the caller's value untouched.
  if (!parsed) return E_INVALIDARG;
  *iid = *parsed;
  return S_OK;
}

int StringFromGUID2(REFGUID guid, LPOLESTR out, int cchMax) {
  const std::u16string text = platform::guid::FormatW(guid);
  // Nothing is written unless text and terminator both fit: 38 gives 0, 39 succeeds.
  if (!out || cchMax < static_cast<int>(text.size()) + 1) return 0;
  text.copy(out, text.size());
  out[text.size()] = 0;
  return static_cast<int>(text.size()) + 1;
}

RPC_STATUS UuidCreate(UUID* uuid) {
  if (!uuid) return static_cast<RPC_STATUS>(ERROR_INVALID_PARAMETER);
  *uuid = platform::guid::Random();
  return RPC_S_OK;
}

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  *guid = platform::guid::Random();
  return S_OK;
}
