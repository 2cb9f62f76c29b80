#include "application/library/quillet/charsets.h"

#include <array>
#include <string_view>

#include "platform/base/text.h"
#include "platform/base/version.h"

namespace quillet {

namespace {

struct CharsetRow {
  std::u16string_view name;
  UINT codePage;
};

// Two names occur twice (ISO-2022-JP, EUC-JP); looked up by name the first row wins.
constexpr std::array<CharsetRow, 140> kCharsets{{
    {u"IBM037", 37}, {u"IBM437", 437}, {u"IBM500", 500}, {u"ASMO-708", 708}, {u"DOS-720", 720},
    {u"IBM737", 737}, {u"IBM775", 775}, {u"IBM850", 850}, {u"IBM852", 852}, {u"IBM855", 855},
    {u"IBM857", 857}, {u"IBM00858", 858}, {u"IBM860", 860}, {u"IBM861", 861}, {u"DOS-862", 862},
    {u"IBM863", 863}, {u"IBM864", 864}, {u"IBM865", 865}, {u"CP866", 866}, {u"IBM869", 869},
    {u"IBM870", 870}, {u"WINDOWS-874", 874}, {u"CP875", 875}, {u"SHIFT_JIS", 932}, {u"GB2312", 936},
    {u"KS_C_5601-1987", 949}, {u"BIG5", 950}, {u"IBM1026", 1026}, {u"IBM01047", 1047}, {u"IBM01140", 1140},
    {u"IBM01141", 1141}, {u"IBM01142", 1142}, {u"IBM01143", 1143}, {u"IBM01144", 1144}, {u"IBM01145", 1145},
    {u"IBM01146", 1146}, {u"IBM01147", 1147}, {u"IBM01148", 1148}, {u"IBM01149", 1149}, {u"UTF-16", 1200},
    {u"UNICODEFFFE", 1201}, {u"WINDOWS-1250", 1250}, {u"WINDOWS-1251", 1251}, {u"WINDOWS-1252", 1252},
    {u"WINDOWS-1253", 1253}, {u"WINDOWS-1254", 1254}, {u"WINDOWS-1255", 1255}, {u"WINDOWS-1256", 1256},
    {u"WINDOWS-1257", 1257}, {u"WINDOWS-1258", 1258}, {u"JOHAB", 1361}, {u"MACINTOSH", 10000},
    {u"X-MAC-JAPANESE", 10001}, {u"X-MAC-CHINESETRAD", 10002}, {u"X-MAC-KOREAN", 10003},
    {u"X-MAC-ARABIC", 10004}, {u"X-MAC-HEBREW", 10005}, {u"X-MAC-GREEK", 10006}, {u"X-MAC-CYRILLIC", 10007},
    {u"X-MAC-CHINESESIMP", 10008}, {u"X-MAC-ROMANIAN", 10010}, {u"X-MAC-UKRAINIAN", 10017},
    {u"X-MAC-THAI", 10021}, {u"X-MAC-CE", 10029}, {u"X-MAC-ICELANDIC", 10079}, {u"X-MAC-TURKISH", 10081},
    {u"X-MAC-CROATIAN", 10082}, {u"X-CHINESE-CNS", 20000}, {u"X-CP20001", 20001}, {u"X-CHINESE-ETEN", 20002},
    {u"X-CP20003", 20003}, {u"X-CP20004", 20004}, {u"X-CP20005", 20005}, {u"X-IA5", 20105},
    {u"X-IA5-GERMAN", 20106}, {u"X-IA5-SWEDISH", 20107}, {u"X-IA5-NORWEGIAN", 20108}, {u"US-ASCII", 20127},
    {u"X-CP20261", 20261}, {u"X-CP20269", 20269}, {u"IBM273", 20273}, {u"IBM277", 20277}, {u"IBM278", 20278},
    {u"IBM280", 20280}, {u"IBM284", 20284}, {u"IBM285", 20285}, {u"IBM290", 20290}, {u"IBM297", 20297},
    {u"IBM420", 20420}, {u"IBM423", 20423}, {u"IBM424", 20424}, {u"X-EBCDIC-KOREANEXTENDED", 20833},
    {u"IBM-THAI", 20838}, {u"KOI8-R", 20866}, {u"IBM871", 20871}, {u"IBM880", 20880}, {u"IBM905", 20905},
    {u"IBM00924", 20924}, {u"EUC-JP", 20932}, {u"X-CP20936", 20936}, {u"X-CP20949", 20949},
    {u"CP1025", 21025}, {u"KOI8-U", 21866}, {u"ISO-8859-1", 28591}, {u"ISO-8859-2", 28592},
    {u"ISO-8859-3", 28593}, {u"ISO-8859-4", 28594}, {u"ISO-8859-5", 28595}, {u"ISO-8859-6", 28596},
    {u"ISO-8859-7", 28597}, {u"ISO-8859-8", 28598}, {u"ISO-8859-9", 28599}, {u"ISO-8859-13", 28603},
    {u"ISO-8859-15", 28605}, {u"X-EUROPA", 29001}, {u"ISO-8859-8-I", 38598}, {u"ISO-2022-JP", 50220},
    {u"CSISO2022JP", 50221}, {u"ISO-2022-JP", 50222}, {u"ISO-2022-KR", 50225}, {u"X-CP50227", 50227},
    {u"EUC-JP", 51932}, {u"EUC-CN", 51936}, {u"EUC-KR", 51949}, {u"HZ-GB-2312", 52936}, {u"GB18030", 54936},
    {u"X-ISCII-DE", 57002}, {u"X-ISCII-BE", 57003}, {u"X-ISCII-TA", 57004}, {u"X-ISCII-TE", 57005},
    {u"X-ISCII-AS", 57006}, {u"X-ISCII-OR", 57007}, {u"X-ISCII-KA", 57008}, {u"X-ISCII-MA", 57009},
    {u"X-ISCII-GU", 57010}, {u"X-ISCII-PA", 57011}, {u"UTF-7", 65000}, {u"UTF-8", 65001},
    {u"UTF-32", 65005}, {u"UTF-32BE", 65006},
}};

std::string EncodeCodePage(UINT codePage, std::u16string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX)) return {};
  const int size = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), size, out.data(), needed, nullptr, nullptr);
  return out;
}

WString DecodeCodePage(UINT codePage, std::string_view bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return {};
  const int size = static_cast<int>(bytes.size());
  const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (needed <= 0) return {};
  WString out(static_cast<std::size_t>(needed), u'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), size, out.data(), needed);
  return out;
}

}  // namespace

UINT CharsetToCodePage(std::u16string_view charset) {
  const WString upper = ToUpperAscii(charset);
  for (const auto& row : kCharsets)
    if (row.name == upper) return row.codePage;
  return CP_UTF8;
}

WString CodePageToCharset(UINT codePage) {
  for (const auto& row : kCharsets)
    if (row.codePage == codePage) return WString(row.name);
  return u"UTF-8";
}

WString WstrFromAnsi(std::string_view text) { return DecodeCodePage(CP_THREAD_ACP, text); }

WString DefaultCharset() {
  if (NarrowIsUtf8()) return u"UTF-8";
  return CodePageToCharset(GetOEMCP());
}

std::string EncodeCharset(std::u16string_view charset, std::u16string_view text) {
  return EncodeCodePage(CharsetToCodePage(charset), text);
}

WString DecodeCharset(std::string_view bytes, std::u16string_view charset) {
  return DecodeCodePage(CharsetToCodePage(charset), bytes);
}

bool NarrowIsUtf8() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(&info)) return true;
  return info.dwMajorVersion >= 6;
}

std::size_t NarrowLength(std::u16string_view text) {
  if (WstrIsAscii(text)) return text.size();
  return WideToNarrow(text).size();
}

std::string WideToNarrow(std::u16string_view text) {
  if (WstrIsAscii(text)) return std::string(text.begin(), text.end());
  return NarrowIsUtf8() ? platform::text::Utf16ToUtf8(text) : EncodeCodePage(GetACP(), text);
}

WString NarrowToWide(std::string_view text) {
  if (NarrowIsUtf8())
    if (auto wide = platform::text::Utf8ToUtf16Strict(text)) return *std::move(wide);
  return DecodeCodePage(GetACP(), text);
}

}  // namespace quillet
