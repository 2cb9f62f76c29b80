/*
 * Turns a contact, held as numbered slots of ANSI text, into a vCard 2.1 or 3.0 and appends it to
 * an open file. SetText and SetValue fill the slots first; ToVCard then goes through the property
 * tables in a fixed order. For each property ValueOf converts and escapes the text, Line chooses
 * the encoding and Fold breaks long lines. The filter decides only about UID here: the other
 * optional properties are left out by leaving their slots empty. Searches and listing names read
 * the same slots.
 */
#include "tarnwell/profiles/pbap_vcard.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/base/text.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/profiles/opp_trace.h"

namespace tarnwell {

namespace {

// Counts the bytes of name, colon and value. The "=", the line break and the tab that Fold adds
// come on top.
constexpr std::size_t kLineLimit = 76;

// Text takes the first slot alone. Structured joins all its slots with semicolons, so a slot's
// position in the list gives its meaning.
enum class Kind { Text, Structured };

// One property line: names in 2.1 and 3.0, and its slot or structured components.
struct Property {
  const char* name21;
  const char* name30;
  Kind kind;
  std::vector<int> slots;
};

// The writer's order. N comes first and FN after it; the call line and UID are written apart.
const std::vector<Property>& Before() {
  // Slot 0 holds the place of address components that have no slot of their own, such as the first
  // two of ADR;HOME. Text stored in slot 0 would appear in every address.
  static const std::vector<Property> props = {
      {"PHOTO", "PHOTO", Kind::Text, {7}},
      {"BDAY", "BDAY", Kind::Text, {8}},
      {"ADR;WORK", "ADR;TYPE=WORK", Kind::Structured, {0, 10, 9, 11, 12, 13, 14}},
      {"ADR;HOME", "ADR;TYPE=HOME", Kind::Structured, {0, 0, 15, 16, 17, 18, 19}},
      {"ADR", "ADR", Kind::Structured, {0, 0, 20, 21, 22, 23, 24}},
      {"TEL;WORK", "TEL;TYPE=WORK", Kind::Text, {25}},
      {"TEL;WORK", "TEL;TYPE=WORK", Kind::Text, {26}},
      {"TEL;CELL", "TEL;TYPE=CELL", Kind::Text, {27}},
      {"TEL;HOME", "TEL;TYPE=HOME", Kind::Text, {28}},
      {"TEL;HOME", "TEL;TYPE=HOME", Kind::Text, {29}},
      {"TEL;PAGER", "TEL;TYPE=PAGER", Kind::Text, {30}},
      {"TEL;CAR", "TEL;TYPE=CAR", Kind::Text, {31}},
      {"TEL;WORK;FAX", "TEL;TYPE=WORK;TYPE=FAX", Kind::Text, {32}},
      {"TEL;HOME;FAX", "TEL;TYPE=HOME;TYPE=FAX", Kind::Text, {33}},
      {"TEL;TYPE=X-RADIO", "TEL;TYPE=X-RADIO", Kind::Text, {34}},
      {"TEL", "TEL", Kind::Text, {35}},
      {"EMAIL;INTERNET", "EMAIL;TYPE=INTERNET", Kind::Text, {36}},
      {"EMAIL;INTERNET", "EMAIL;TYPE=INTERNET", Kind::Text, {37}},
      {"EMAIL;INTERNET", "EMAIL;TYPE=INTERNET", Kind::Text, {38}},
      {"TITLE", "TITLE", Kind::Text, {39}},
      {"ORG", "ORG", Kind::Structured, {40, 41}},
      {"NOTE", "NOTE", Kind::Text, {42}},
      {"URL", "URL", Kind::Text, {43}},
  };
  return props;
}

const std::vector<Property>& After() {
  static const std::vector<Property> props = {
      {"NICKNAME", "NICKNAME", Kind::Text, {44}},
      {"CATEGORIES", "CATEGORIES", Kind::Text, {45}},
  };
  return props;
}

// The components are not in slot order: slot 4 leads. GetListingName uses this list too, so a
// change here also changes the listings.
const Property kName = {"N", "N", Kind::Structured, {4, 2, 3, 5, 6}};
const Property kFormattedName = {"FN", "FN", Kind::Text, {1}};

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// "=" is not plain because it opens an escape. CR and LF are not plain either, so a text of
// several lines is always encoded.
bool PlainByte(unsigned char c) { return c == ' ' || c == '\t' || (c >= 0x21 && c <= 0x7E && c != '='); }

// The backslash is escaped along with the separators. A semicolon parts components only in
// structured values, so plain text keeps it as it is.
std::string Escape30(const std::string& text, bool structured) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == ',' || (structured && c == ';')) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string Escape21(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ';') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string CrLfToBackslashN(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\\n";
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string QuotedPrintable(const std::string& text) {
  // Capital digits matter beyond looks: Fold searches for "=0D=0A" in exactly this spelling. The
  // bytes C3 AB become =C3=AB.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (PlainByte(c)) {
      out.push_back(ch);
    } else {
      out.push_back('=');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Folds a value behind a property name of name_len characters.
std::string Fold(const std::string& value, std::size_t name_len, bool qp) {
  if (name_len + 1 + value.size() <= kLineLimit) return value;
  std::string out;
  std::size_t pos = 0;
  // The first line has less room, as name and colon take their share. NOTE with its charset and
  // encoding parameters is 44 characters long, which leaves 31. For a name that fills the line, 1
  // avoids an unsigned underflow.
  std::size_t limit = name_len + 1 < kLineLimit ? kLineLimit - (name_len + 1) : 1;
  while (pos < value.size()) {
    const std::size_t rest = value.size() - pos;
    std::size_t cut;
    if (rest <= limit) {
      cut = rest;
    } else if (qp) {
      const std::size_t brk = value.find("=0D=0A", pos);
      // Prefers to break right behind an encoded line break, if the whole of it still fits.
      if (brk != std::string::npos && brk + 6 - pos <= limit) {
        cut = brk + 6 - pos;
      } else {
        cut = limit;
        // An escape is never split: back up to before an "=" among the last two characters.
        for (std::size_t back = 1; back <= 2 && back < cut; ++back)
          if (value[pos + cut - back] == '=') {
            // With a limit of 31, an "=" at offset 30 or 29 moves to the next line. One at offset
            // 28 stays, as its escape ends exactly at the limit.
            cut -= back;
            break;
          }
      }
    } else {
      const std::size_t brk = value.find("\\n", pos);
      if (brk != std::string::npos && brk + 2 - pos <= limit) {
        cut = brk + 2 - pos;
      } else {
        cut = limit;
        for (std::size_t back = 1; back <= 3 && back < cut; ++back)
          if (value[pos + cut - back] == '\\') {
            cut -= back;
            break;
          }
        // Nor is a UTF-8 character: a reader decodes the lines before it unfolds them.
        while (cut > 1 && IsContinuation(value[pos + cut])) --cut;
      }
    }
    if (cut == 0) cut = std::min<std::size_t>(rest, 3);
    out.append(value, pos, cut);
    pos += cut;
    // In quoted-printable the "=" marks the break as not part of the text. The last piece gets no
    // break; Line ends it.
    if (pos < value.size()) out += qp ? "=\r\n\t" : "\r\n\t";
    limit = kLineLimit;
  }
  return out;
}

bool HasHighBytes(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

void DaysToDate(long long days, int& year, unsigned& month, unsigned& day) {
  // Days since 1970-01-01 to the civil date (proleptic Gregorian).
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  // Month 0 is March; 10 and 11 are January and February, which belong to the next civil year.
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

std::string PbapAnsiToUtf8(const std::string& ansi) {
  // Plain ASCII is the same in both encodings and needs no conversion.
  if (!HasHighBytes(ansi)) return ansi;
  return platform::text::Utf16ToUtf8(platform::text::AnsiToUtf16(ansi));
}

void CContact::SetText(int index, const char* text) {
  // A bad index or a null text changes nothing, and the slot keeps what it held.
  if (index < 0 || index >= PBAP_PROP_COUNT || !text) return;
  m_props[index] = std::make_unique<std::string>(text);
}

void CContact::SetValue(int index, UINT32 time, bool with_time_of_day) {
  if (index < 0 || index >= PBAP_PROP_COUNT) return;
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  // The time is in seconds since 1970, UTC. 1204535108 gives 20080303T090508Z, or 20080303 without
  // the time of day.
  DaysToDate(time / 86400, year, month, day);
  const unsigned seconds = time % 86400;
  char text[32];
  if (with_time_of_day)
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02u%02u%02uZ", year, month, day, seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%04d%02u%02u", year, month, day);
  SetText(index, text);
}

void CContact::Clear() {
  for (auto& p : m_props) p.reset();
}

const char* CContact::Get(int index) const {
  // Never null: an unset slot reads as empty text. The pointer holds only until the slot is set
  // again or cleared.
  if (index < 0 || index >= PBAP_PROP_COUNT || !m_props[index]) return "";
  return m_props[index]->c_str();
}

namespace {

// The value of a property before encoding: UTF-8, structured components escaped and joined with
// trailing empty components left out.
std::string ValueOf(const CContact& c, const Property& p, bool v30) {
  if (p.kind == Kind::Text) {
    const std::string text = PbapAnsiToUtf8(c.Get(p.slots[0]));
    return v30 ? Escape30(text, false) : text;
  }
  std::vector<std::string> parts;
  for (int slot : p.slots) {
    const std::string text = PbapAnsiToUtf8(c.Get(slot));
    // Escaped before joining, so the semicolons added below remain the only bare ones.
    parts.push_back(v30 ? Escape30(text, true) : Escape21(text));
  }
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) joined.push_back(';');
    joined += parts[i];
  }
  return joined;
}

void Line(std::string& out, const CContact& c, const Property& p, bool v30, bool always) {
  std::string value = ValueOf(c, p, v30);
  // An empty value drops the line unless the version requires the property.
  if (value.empty() && !always) return;
  std::string name = v30 ? p.name30 : p.name21;
  bool qp = false;
  if (v30) {
    // Must follow the escaping in ValueOf, which would otherwise double the backslash of each \n.
    value = CrLfToBackslashN(value);
  } else if (p.kind == Kind::Text || (std::strcmp(p.name21, "N") != 0 && std::strcmp(p.name21, "ORG") != 0)) {
    // N and ORG stay out of quoted-printable and only name their charset when they need it;
    // addresses are encoded although they are structured.
    qp = !std::all_of(value.begin(), value.end(), [](char ch) { return PlainByte(static_cast<unsigned char>(ch)); });
    if (qp) {
      name += ";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE";
      value = QuotedPrintable(value);
    }
  } else if (HasHighBytes(value)) {
    name += ";CHARSET=UTF-8";
  }
  out += name;
  out += ':';
  out += Fold(value, name.size(), qp);
  out += "\r\n";
}

}  // namespace

std::string CContact::ToVCard(UINT32 filter_low, UINT32) const {
  const bool v30 = m_format == 1;
  std::string out = "BEGIN:VCARD\r\n";
  out += v30 ? "VERSION:3.0\r\n" : "VERSION:2.1\r\n";
  Line(out, *this, kName, v30, true);
  // FN is required in 3.0 and written even when empty; 2.1 has it only when the slot is filled.
  Line(out, *this, kFormattedName, v30, v30);
  for (const Property& p : Before()) Line(out, *this, p, v30, false);
  if (filter_low & PBAP_FILTER_UID) {
    char uid[32];
    std::snprintf(uid, sizeof uid, "UID:%08x\r\n", static_cast<unsigned>(m_handle));
    out += uid;
  }
  for (const Property& p : After()) Line(out, *this, p, v30, false);
  const std::string when = Get(PBAP_PROP_CALL_DATETIME);
  // The upper bound also guards the index into kTypes, whose order must follow the call type
  // values.
  if (m_callType != PBAP_CALL_NONE && m_callType <= PBAP_CALL_DIALED && !when.empty()) {
    static const char* const kTypes[] = {"", "MISSED", "RECEIVED", "DIALED"};
    out += "X-IRMC-CALL-DATETIME;";
    if (v30) out += "TYPE=";
    out += kTypes[m_callType];
    out += ':' + when + "\r\n";
  }
  out += "END:VCARD\r\n";
  return out;
}

int CContact::Write(FILE* file, UINT32 filter_low, UINT32 filter_high) const {
  const std::string card = ToVCard(filter_low, filter_high);
  // A short write counts as failure and gives 0.
  return btWriteFile(card.data(), static_cast<DWORD>(card.size()), file) == card.size() ? 1 : 0;
}

int CContact::Matches(const char* search, UINT8 attribute) const {
  // Without a search text every contact matches.
  if (!search || !*search) return 1;
  if (attribute == PBAP_SEARCH_NAME) {
    for (int slot : {PBAP_PROP_FAMILY, PBAP_PROP_GIVEN, PBAP_PROP_MIDDLE})
      if (StartsWithIgnoringCase(PbapAnsiToUtf8(Get(slot)), search)) return 1;
    return 0;
  }
  if (attribute == PBAP_SEARCH_NUMBER) {
    // Needs the telephone slots to be numbered without gaps. The number is compared as stored, so
    // "441" does not find "+44 1000".
    for (int slot = PBAP_PROP_TEL_WORK; slot <= PBAP_PROP_TEL; ++slot)
      if (StartsWithIgnoringCase(PbapAnsiToUtf8(Get(slot)), search)) return 1;
    return 0;
  }
  OPP_TRACE("PBAP: ... matching on Sound='%s' (len=%d)", search, static_cast<int>(std::strlen(search)));
  return 0;
}

void CContact::GetListingName(char* out, std::size_t size) const {
  if (!out || size == 0) return;
  std::vector<std::string> parts;
  // The text stays in ANSI here, unlike in ValueOf.
  for (int slot : kName.slots) parts.push_back(Escape21(Get(slot)));
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) joined.push_back(';');
    joined += parts[i];
  }
  // Cuts to leave room for the closing zero: with size 8, "Smith;John" becomes "Smith;J".
  const std::size_t n = std::min(joined.size(), size - 1);
  std::memcpy(out, joined.data(), n);
  out[n] = 0;
}

}  // namespace tarnwell
