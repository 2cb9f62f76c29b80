#include "platform/base/text.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/base/code_pages.h"

namespace platform::text {

namespace {

// Child processes inherit the machine's code pages through this variable: "ansi,oem".
constexpr const char* kEnvironmentVariable = "PLATFORM_CODEPAGES";

struct MachineCodePages {
  std::atomic<UINT> ansi{1252};
  std::atomic<UINT> oem{437};
};

UINT ParseNumber(std::string_view text) {
  UINT value = 0;
  if (text.empty() || text.size() > 5) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<UINT>(c - '0');
  }
  return value;
}

MachineCodePages& CodePages() {
  static MachineCodePages* pages = [] {
    auto* p = new MachineCodePages;  // lives for the process, usable from any static
    if (const char* env = std::getenv(kEnvironmentVariable); env && *env) {
      const std::string_view text(env);
      const auto comma = text.find(',');
      const UINT ansi = ParseNumber(text.substr(0, comma));
      const UINT oem = comma == std::string_view::npos ? 0 : ParseNumber(text.substr(comma + 1));
      if (codepage::IsConvertible(ansi)) p->ansi = ansi;
      if (codepage::IsConvertible(oem)) p->oem = oem;
    }
    return p;
  }();
  return *pages;
}

std::u16string DecodeLenient(UINT codePage, std::string_view bytes) {
  std::u16string out;
  codepage::Decode(codePage, bytes, out);
  return out;
}

std::string EncodeWithDefault(UINT codePage, std::u16string_view utf16, bool* lossy) {
  std::string out;
  const auto outcome = codepage::Encode(codePage, utf16, "?", out);
  if (lossy) *lossy = outcome.usedDefault || outcome.invalid || !outcome.known;
  return out;
}

template <typename Result, typename Input, typename Convert>
std::optional<Result> Strict(Input input, Convert convert) {
  Result out;
  const auto outcome = convert(input, out);
  if (!outcome.known || outcome.invalid || outcome.usedDefault) return std::nullopt;
  return out;
}

}  // namespace

UINT AnsiCodePage() { return CodePages().ansi; }
UINT OemCodePage() { return CodePages().oem; }

bool SetMachineCodePages(UINT ansi, UINT oem) {
  if (!codepage::IsConvertible(ansi) || !codepage::IsConvertible(oem)) return false;
  auto& pages = CodePages();
  pages.ansi = ansi;
  pages.oem = oem;
  const std::string value = std::to_string(ansi) + "," + std::to_string(oem);
  setenv(kEnvironmentVariable, value.c_str(), 1);
  return true;
}

std::u16string AnsiToUtf16(std::string_view ansi) { return DecodeLenient(AnsiCodePage(), ansi); }
std::string Utf16ToAnsi(std::u16string_view utf16, bool* lossy) { return EncodeWithDefault(AnsiCodePage(), utf16, lossy); }
std::u16string OemToUtf16(std::string_view oem) { return DecodeLenient(OemCodePage(), oem); }
std::string Utf16ToOem(std::u16string_view utf16, bool* lossy) { return EncodeWithDefault(OemCodePage(), utf16, lossy); }

std::optional<std::u16string> CodePageToUtf16(UINT codePage, std::string_view bytes) {
  return Strict<std::u16string>(bytes, [&](std::string_view in, std::u16string& out) {
    return codepage::Decode(codePage, in, out);
  });
}

std::optional<std::string> Utf16ToCodePage(UINT codePage, std::u16string_view utf16) {
  return Strict<std::string>(utf16, [&](std::u16string_view in, std::string& out) {
    return codepage::Encode(codePage, in, {}, out);
  });
}

std::optional<std::u16string> CharsetToUtf16(std::string_view charset, std::string_view bytes) {
  return Strict<std::u16string>(bytes, [&](std::string_view in, std::u16string& out) {
    return codepage::DecodeCharset(charset, in, out);
  });
}

std::optional<std::string> Utf16ToCharset(std::string_view charset, std::u16string_view utf16) {
  return Strict<std::string>(utf16, [&](std::u16string_view in, std::string& out) {
    return codepage::EncodeCharset(charset, in, {}, out);
  });
}

}  // namespace platform::text
