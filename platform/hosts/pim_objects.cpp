#include "platform/hosts/pim_objects.h"

#include <libical/ical.h>
#include <libical/vcc.h>
#include <libical/vobject.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>

#include "platform/hosts/ferrow_api.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PIM_LEAK_CHECKER 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define PIM_LEAK_CHECKER 1
#endif
#ifdef PIM_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace platform::hosts::pim {

namespace {

constexpr std::array<std::string_view, 4> kKindNames = {"VCARD", "VCALENDAR", "VNOTE", "VMSG"};

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

std::string Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

bool IsEnd(std::string_view line, DWORD kind) {
  const std::string end = "END:" + std::string(kKindNames[kind]);
  const std::string_view trimmed = TrimLine(line);
  return trimmed.size() == end.size() && StartsNoCase(trimmed, end);
}

// The Versit parser keeps its state in globals.
std::mutex& VersitLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// A property's text: the parser widens each byte, so narrowing gives the bytes back.
std::string VersitValue(VObject* property) {
  if (!property) return {};
  if (vObjectValueType(property) == VCVT_STRINGZ) return vObjectStringZValue(property);
  if (vObjectValueType(property) != VCVT_USTRINGZ) return {};
  std::string out;
  for (const wchar_t* p = vObjectUStringZValue(property); p && *p; ++p) out += static_cast<char>(*p & 0xFF);
  return out;
}

std::string VersitProperty(VObject* object, const char* name) { return VersitValue(isAPropertyOf(object, name)); }

// The Versit parser loses a few bytes of a token on some malformed input (its error path): the
// leak checker is told not to count what the parser allocates.
VObject* ParseVersitText(const std::string& input) {
#ifdef PIM_LEAK_CHECKER
  __lsan_disable();
#endif
  VObject* root = Parse_MIME(input.data(), input.size());
#ifdef PIM_LEAK_CHECKER
  __lsan_enable();
#endif
  return root;
}

struct VersitFree {
  void operator()(VObject* o) const { cleanVObjects(o); }
};

// A property line with nothing after its colon ("NOTE:", "PHOTO;TYPE=JPEG:") whose next line starts
// another property: the Versit parser takes that next line as its value, and an odd number of them
// before END leaves the object unparsable. Such lines say nothing and are left out of what the
// parser reads; a value on folded or following lines (BASE64 data) keeps its line, as does a
// line continued from a quoted-printable soft break.
bool StartsProperty(std::string_view line) {
  return !line.empty() && line[0] != ' ' && line[0] != '\t' && line.find(':') != std::string_view::npos;
}

std::string WithoutEmptyProperties(const std::string& text) {
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::size_t take = end == std::string_view::npos ? rest.size() : end + 1;
    lines.push_back(rest.substr(0, take));
    rest.remove_prefix(take);
  }
  std::string out;
  out.reserve(text.size());
  bool softBreak = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = TrimLine(lines[i]);
    const std::size_t colon = line.find(':');
    const bool empty = !softBreak && StartsProperty(line) && colon > 0 &&
                       TrimLine(line.substr(colon + 1)).empty() && !StartsNoCase(line, "BEGIN:") &&
                       !StartsNoCase(line, "END:") && i + 1 < lines.size() && StartsProperty(TrimLine(lines[i + 1]));
    if (!empty) out.append(lines[i]);
    softBreak = !line.empty() && line.back() == '=';
  }
  return out;
}

DWORD ParseVersit(PimObject* out) {
  std::lock_guard<std::mutex> guard(VersitLock());
  // The parser does not stop at the end of its input inside a BASE64 or QUOTED-PRINTABLE value:
  // blank lines after the object end every value.
  const std::string input = WithoutEmptyProperties(out->text) + "\r\n\r\n";
  std::unique_ptr<VObject, VersitFree> root(ParseVersitText(input));
  if (!root) return OSIF_PARSE_ERROR;
  VObject* object = root.get();
  out->version = Trim(VersitProperty(object, "VERSION"));
  if (out->kind == OSIF_TYPE_CONTACTS) {
    const std::string fn = Trim(VersitProperty(object, "FN"));
    std::string family, given;
    if (VObject* n = isAPropertyOf(object, "N")) {
      family = Trim(VersitProperty(n, "F"));
      given = Trim(VersitProperty(n, "G"));
      if (family.empty() && given.empty()) family = Trim(VersitValue(n));
    }
    out->name = !fn.empty() ? fn : Trim(given + " " + family);
    out->key = !fn.empty() ? "FN:" + fn : "N:" + family + ";" + given;
    if (out->version != "2.1" && out->version != "3.0") return OSIF_BAD_VERSION;
    if (fn.empty() && family.empty() && given.empty()) return OSIF_EMPTY_OBJECT;
    return OSIF_OK;
  }
  // vCalendar 1.0: the first event or to-do names the object.
  VObject* item = isAPropertyOf(object, "VEVENT");
  if (!item) item = isAPropertyOf(object, "VTODO");
  const std::string summary = item ? Trim(VersitProperty(item, "SUMMARY")) : std::string();
  const std::string uid = item ? Trim(VersitProperty(item, "UID")) : std::string();
  const std::string start = item ? Trim(VersitProperty(item, "DTSTART")) : std::string();
  out->name = summary;
  out->key = !uid.empty() ? "UID:" + uid : "S:" + summary + "|" + start;
  if (out->version != "1.0") return OSIF_BAD_VERSION;
  return item ? OSIF_OK : OSIF_EMPTY_OBJECT;
}

DWORD ParseICalendar(PimObject* out) {
  icalcomponent* root = icalparser_parse_string(out->text.c_str());
  if (!root) return OSIF_PARSE_ERROR;
  DWORD result = OSIF_OK;
  if (icalcomponent_count_errors(root) > 0) result = OSIF_PARSE_ERROR;
  icalcomponent* item = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
  if (!item) item = icalcomponent_get_first_component(root, ICAL_VTODO_COMPONENT);
  if (result == OSIF_OK && !item) result = OSIF_EMPTY_OBJECT;
  if (item) {
    const char* summary = icalcomponent_get_summary(item);
    const char* uid = icalcomponent_get_uid(item);
    icalproperty* start = icalcomponent_get_first_property(item, ICAL_DTSTART_PROPERTY);
    const char* startText = start ? icalproperty_get_value_as_string(start) : nullptr;
    out->name = summary ? Trim(summary) : std::string();
    out->key = (uid && *uid) ? std::string("UID:") + uid
                             : "S:" + out->name + "|" + (startText ? startText : "");
  }
  icalcomponent_free(root);
  return result;
}

// vNote and vMessage: "NAME;params:value" lines; a vMessage's text lies between BEGIN:VBODY
// and END:VBODY.
DWORD ParseLines(PimObject* out) {
  std::string body, summary, subject;
  bool inBody = false;
  bool sawEnd = false;
  std::size_t at = 0;
  int depth = 0;
  while (at < out->text.size()) {
    std::size_t next = out->text.find('\n', at);
    if (next == std::string::npos) next = out->text.size(); else ++next;
    const std::string_view line = TrimLine(std::string_view(out->text).substr(at, next - at));
    at = next;
    if (KindOfBegin(line) >= 0) {
      ++depth;
      continue;
    }
    if (StartsNoCase(line, "END:") && KindOfBegin("BEGIN:" + std::string(line.substr(4))) >= 0) {
      if (--depth == 0) sawEnd = true;
      continue;
    }
    if (depth != 1) continue;  // a nested object (a vMessage's sender card) is not the message's own
    if (out->kind == OSIF_TYPE_MESSAGES) {
      if (StartsNoCase(line, "BEGIN:VBODY")) { inBody = true; continue; }
      if (StartsNoCase(line, "END:VBODY")) { inBody = false; continue; }
      if (inBody) {
        if (StartsNoCase(line, "Subject:")) subject = Trim(line.substr(8));
        body += std::string(line) + "\n";
        continue;
      }
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, std::min(colon, line.find(';')));
    const std::string value = Trim(line.substr(colon + 1));
    if (StartsNoCase(name, "VERSION") && name.size() == 7) out->version = value;
    else if (StartsNoCase(name, "BODY") && name.size() == 4) body = value;
    else if (StartsNoCase(name, "SUMMARY") && name.size() == 7) summary = value;
  }
  if (!sawEnd) return OSIF_STREAM_ERROR;
  std::string firstLine = Trim(body.substr(0, body.find('\n')));
  if (firstLine.size() > 64) firstLine.resize(64);
  out->name = !subject.empty() ? subject : !summary.empty() ? summary : firstLine;
  out->key = "B:" + body;
  return body.empty() && summary.empty() ? OSIF_EMPTY_OBJECT : OSIF_OK;
}

// The value of the first VERSION line.
std::string FirstVersion(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = text.find('\n', at);
    next = next == std::string_view::npos ? text.size() : next + 1;
    const std::string_view line = TrimLine(text.substr(at, next - at));
    at = next;
    if (StartsNoCase(line, "VERSION:")) return Trim(line.substr(8));
  }
  return {};
}

}  // namespace

int KindOfBegin(std::string_view line) {
  line = TrimLine(line);
  if (!StartsNoCase(line, "BEGIN:")) return -1;
  const std::string_view name = line.substr(6);
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (name.size() == kKindNames[i].size() && StartsNoCase(name, kKindNames[i])) return static_cast<int>(i);
  }
  return -1;
}

std::vector<FoundObject> FindObjects(std::string_view text, bool* stray) {
  std::vector<FoundObject> objects;
  if (stray) *stray = false;
  std::vector<DWORD> open;  // kinds of the objects the line is inside, outermost first
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = text.find('\n', at);
    next = next == std::string_view::npos ? text.size() : next + 1;
    const std::string_view line = text.substr(at, next - at);
    at = next;
    const int begin = KindOfBegin(line);
    if (open.empty()) {
      if (begin < 0) {
        if (stray && !TrimLine(line).empty()) *stray = true;
        continue;
      }
      objects.push_back({static_cast<DWORD>(begin), std::string(line), false});
      open.push_back(static_cast<DWORD>(begin));
      continue;
    }
    objects.back().text += line;
    if (begin >= 0) {
      open.push_back(static_cast<DWORD>(begin));
    } else if (IsEnd(line, open.back())) {
      open.pop_back();
      if (open.empty()) objects.back().complete = true;
    }
  }
  return objects;
}

DWORD ParseObject(DWORD kind, const std::string& text, PimObject* out) {
  *out = PimObject{};
  out->kind = kind;
  out->text = text;
  switch (kind) {
    case OSIF_TYPE_CONTACTS:
      return ParseVersit(out);
    case OSIF_TYPE_CALENDAR: {
      // The version decides the parser: iCalendar 2.0 is not a Versit text.
      if (FirstVersion(text) != "2.0") return ParseVersit(out);
      out->version = "2.0";
      return ParseICalendar(out);
    }
    case OSIF_TYPE_NOTES:
    case OSIF_TYPE_MESSAGES:
      return ParseLines(out);
    default:
      return OSIF_TYPE_UNSUPPORTED;
  }
}

}  // namespace platform::hosts::pim
