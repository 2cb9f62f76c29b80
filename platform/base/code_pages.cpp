/*
 * Turns code page numbers into conversions between bytes and UTF-16. Decode and Encode first
 * replace a pseudo code page by a real number, then take the first engine that fits: UTF-8, a
 * built-in table, or iconv under the name that IconvName gives. The table conversions append to
 * the caller's string and keep what it held. What went wrong comes back in an Outcome, and no
 * state is kept here between calls.
 */
#include "platform/base/code_pages.h"

#include <string>

#include "platform/base/code_page_tables.h"
#include "platform/base/text.h"
#include "platform/base/utf.h"

namespace platform::text::codepage {

namespace {

Outcome DecodeTable(const tables::SingleByteTable& table, std::string_view bytes, std::u16string& out) {
  out.reserve(out.size() + bytes.size());
  // The cast keeps bytes from 0x80 up from turning negative where char is signed. Every byte has a
  // mapping, so the default Outcome is right.
  for (char c : bytes) out.push_back(table.ToUnicode(static_cast<unsigned char>(c)));
  return {};
}

Outcome EncodeTable(const tables::SingleByteTable& table, std::u16string_view text, std::string_view defaultChar,
                    std::string& out) {
  Outcome result;
  out.reserve(out.size() + text.size());
  for (std::size_t at = 0; at < text.size();) {
    // A surrogate pair is one character and gets one default character.
    const auto d = utf::DecodeUtf16(text, at);
    const auto byte = d.length == 1 && d.valid ? table.FromUnicode(text[at]) : std::nullopt;
    if (byte) {
      out.push_back(static_cast<char>(*byte));
    } else {
      // Lone surrogates end here too and count as usedDefault, not as invalid. An empty
      // defaultChar drops the character, yet the flag is still set.
      out.append(defaultChar);
      result.usedDefault = true;
    }
    at += d.length;
  }
  return result;
}

}  // namespace

UINT Resolve(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP: return AnsiCodePage();
    case CP_OEMCP: return OemCodePage();
    case CP_MACCP: return 10000;
    default: return codePage;
  }
}

bool IsConvertible(UINT codePage) {
  // The four pseudo code pages are the numbers 0 to 3.
  if (codePage <= CP_THREAD_ACP) return false;
  std::u16string ignored;
  // Only known matters: for 1200 the single byte is half a unit, which says nothing about whether
  // the page exists.
  return Decode(codePage, "A", ignored).known;
}

std::string IconvName(UINT codePage) {
  switch (codePage) {
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 1361: return "JOHAB";
    case 10000: return "MACINTOSH";
    case 10007: return "MAC-CYRILLIC";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 20932: return "EUC-JP";
    case 21866: return "KOI8-U";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 50220: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 65000: return "UTF-7";
    case 65001: return "UTF-8";
    default: break;
  }
  // For example, 28592 gives ISO-8859-2.
  if (codePage >= 28591 && codePage <= 28599) return "ISO-8859-" + std::to_string(codePage - 28590);
  // The IBM/OEM pages (437, 850, 866 ...), the Windows pages (874, 932, 936, 949, 950, 1250..1258)
  // and whatever else iconv knows by number.
  return "CP" + std::to_string(codePage);
}

Outcome Decode(UINT codePage, std::string_view bytes, std::u16string& out) {
  // Must come first, or CP_ACP would reach iconv as "CP0".
  codePage = Resolve(codePage);
  if (codePage == CP_UTF8) return {.invalid = utf::AppendUtf8AsUtf16(bytes, out)};
  if (const auto* table = tables::Find(codePage)) return DecodeTable(*table, bytes, out);
  return DecodeCharset(IconvName(codePage), bytes, out);
}

Outcome Encode(UINT codePage, std::u16string_view text, std::string_view defaultChar, std::string& out) {
  codePage = Resolve(codePage);
  if (codePage == CP_UTF8) return {.invalid = utf::AppendUtf16AsUtf8(text, out)};
  if (const auto* table = tables::Find(codePage)) return EncodeTable(*table, text, defaultChar, out);
  return EncodeCharset(IconvName(codePage), text, defaultChar, out);
}

}  // namespace platform::text::codepage
