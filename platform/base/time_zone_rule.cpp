// The text form of a zone (a POSIX TZ rule) and the host's zone.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/text.h"
#include "platform/base/time_zone.h"

namespace platform::timezone {

namespace {

// A zone's offset from UTC, standard or daylight, is at most a day either way; the rule text has
// no room for more, so a larger one would not read back.
constexpr int kMaxOffsetSeconds = 24 * 3600;

bool IsOffset(int seconds) { return seconds >= -kMaxOffsetSeconds && seconds <= kMaxOffsetSeconds; }

class RuleReader {
 public:
  explicit RuleReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  bool Accept(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  // Three or more letters, or anything but '>' in angle brackets.
  std::optional<std::string> Name() {
    const std::size_t start = pos_;
    if (Accept('<')) {
      const auto end = text_.find('>', pos_);
      if (end == std::string_view::npos || end == pos_) return std::nullopt;
      std::string name(text_.substr(pos_, end - pos_));
      pos_ = end + 1;
      return name;
    }
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ - start < 3) return std::nullopt;
    return std::string(text_.substr(start, pos_ - start));
  }

  std::optional<int> Number(int maxDigits) {
    int value = 0, digits = 0;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])) && digits < maxDigits) {
      value = value * 10 + (text_[pos_++] - '0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }

  // [+-]hh[:mm[:ss]] as seconds.
  std::optional<int> Duration() {
    int sign = 1;
    if (Accept('-')) sign = -1;
    else Accept('+');
    const auto hours = Number(3);
    if (!hours) return std::nullopt;
    int seconds = *hours * 3600;
    if (Accept(':')) {
      const auto minutes = Number(2);
      if (!minutes || *minutes > 59) return std::nullopt;
      seconds += *minutes * 60;
      if (Accept(':')) {
        const auto secs = Number(2);
        if (!secs || *secs > 59) return std::nullopt;
        seconds += *secs;
      }
    }
    return sign * seconds;
  }

  // Mm.w.d or Ay.m.d, then an optional /time (02:00 without one).
  std::optional<SYSTEMTIME> Date() {
    SYSTEMTIME st{};
    if (Accept('M')) {
      const auto month = Number(2);
      const auto week = Accept('.') ? Number(1) : std::nullopt;
      const auto day = Accept('.') ? Number(1) : std::nullopt;
      if (!month || !week || !day || *month < 1 || *month > 12 || *week < 1 || *week > 5 || *day > 6)
        return std::nullopt;
      st.wMonth = static_cast<WORD>(*month);
      st.wDay = static_cast<WORD>(*week);
      st.wDayOfWeek = static_cast<WORD>(*day);
    } else if (Accept('A')) {
      const auto year = Number(5);
      const auto month = Accept('.') ? Number(2) : std::nullopt;
      const auto day = Accept('.') ? Number(2) : std::nullopt;
      if (!year || !month || !day || *year < 1601 || *year > 30827 || *month < 1 || *month > 12 || *day < 1 ||
          *day > 31)
        return std::nullopt;
      st.wYear = static_cast<WORD>(*year);
      st.wMonth = static_cast<WORD>(*month);
      st.wDay = static_cast<WORD>(*day);
    } else {
      return std::nullopt;  // the Julian-day forms have no Windows equivalent
    }
    int seconds = 2 * 3600;
    if (Accept('/')) {
      const auto time = Duration();
      if (!time) return std::nullopt;
      // A transition time outside the day (some zones say /25 or /-1) cannot be a Windows rule
      // hour; it is kept within the day.
      seconds = std::clamp(*time, 0, 24 * 3600 - 1);
    }
    st.wHour = static_cast<WORD>(seconds / 3600);
    st.wMinute = static_cast<WORD>(seconds / 60 % 60);
    st.wSecond = static_cast<WORD>(seconds % 60);
    return st;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

void CopyName(WCHAR (&out)[32], const std::string& name) {
  const std::u16string wide = text::Utf8ToUtf16(name);
  const std::size_t n = std::min<std::size_t>(wide.size(), 31);
  std::copy_n(wide.begin(), n, out);
  out[n] = 0;
}

std::string NameText(const WCHAR (&name)[32], const char* fallback) {
  std::size_t n = 0;
  while (n < 32 && name[n]) ++n;
  std::string text = text::Utf16ToUtf8(std::u16string_view(name, n));
  for (char& c : text)
    if (c == '>' || c == ',') c = ' ';  // cannot stand inside the quotes of the rule text
  if (text.empty()) return fallback;
  const bool plain = text.size() >= 3 && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
  });
  return plain ? text : "<" + text + ">";
}

std::string OffsetText(LONG minutes) {
  std::string text = minutes < 0 ? "-" : "";
  const LONG m = minutes < 0 ? -minutes : minutes;
  text += std::to_string(m / 60);
  if (m % 60) text += (m % 60 < 10 ? ":0" : ":") + std::to_string(m % 60);
  return text;
}

std::string DateText(const SYSTEMTIME& st) {
  char buf[64];
  if (st.wYear)
    std::snprintf(buf, sizeof buf, "A%u.%u.%u/%u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
  else
    std::snprintf(buf, sizeof buf, "M%u.%u.%u/%u:%02u:%02u", st.wMonth, st.wDay, st.wDayOfWeek, st.wHour,
                  st.wMinute, st.wSecond);
  return buf;
}

}  // namespace

std::optional<TIME_ZONE_INFORMATION> ParseRule(std::string_view rule) {
  RuleReader r(rule);
  TIME_ZONE_INFORMATION zone{};
  const auto standardName = r.Name();
  const auto standardOffset = standardName ? r.Duration() : std::nullopt;
  if (!standardOffset || !IsOffset(*standardOffset)) return std::nullopt;
  CopyName(zone.StandardName, *standardName);
  zone.Bias = *standardOffset / 60;
  if (r.AtEnd()) return zone;

  const auto daylightName = r.Name();
  if (!daylightName) return std::nullopt;
  CopyName(zone.DaylightName, *daylightName);
  int daylightOffset = *standardOffset - 3600;  // one hour ahead unless the rule says otherwise
  if (!r.Peek(',') && !r.AtEnd()) {
    const auto offset = r.Duration();
    if (!offset) return std::nullopt;
    daylightOffset = *offset;
  }
  if (!IsOffset(daylightOffset)) return std::nullopt;
  zone.DaylightBias = daylightOffset / 60 - zone.Bias;
  std::optional<SYSTEMTIME> start, end;
  if (r.AtEnd()) {
    RuleReader usRules("M3.2.0,M11.1.0");  // what a rule without dates means by convention
    start = usRules.Date();
    usRules.Accept(',');
    end = usRules.Date();
  } else {
    start = r.Accept(',') ? r.Date() : std::nullopt;
    end = start && r.Accept(',') ? r.Date() : std::nullopt;
    if (!end || !r.AtEnd()) return std::nullopt;
  }
  zone.DaylightDate = *start;
  zone.StandardDate = *end;
  return zone;
}

std::string FormatRule(const TIME_ZONE_INFORMATION& zone) {
  std::string rule = NameText(zone.StandardName, "STD") + OffsetText(zone.Bias + zone.StandardBias);
  if (!HasDaylightSaving(zone)) return rule;
  rule += NameText(zone.DaylightName, "DST") + OffsetText(zone.Bias + zone.DaylightBias);
  rule += "," + DateText(zone.DaylightDate) + "," + DateText(zone.StandardDate);
  return rule;
}

// The host's zone: TZ when it is a rule or names a zone file, else /etc/localtime; the rule is the
// last line of a zoneinfo file of version 2 or later.
std::optional<TIME_ZONE_INFORMATION> HostZone() {
  std::string path = "/etc/localtime";
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view value(tz);
    if (value.front() == ':') value.remove_prefix(1);
    if (auto zone = ParseRule(value)) return zone;
    if (!value.empty()) path = value.front() == '/' ? std::string(value) : "/usr/share/zoneinfo/" + std::string(value);
  }
  std::ifstream file(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (data.size() < 6 || data.compare(0, 4, "TZif") != 0 || data[4] < '2' || data.back() != '\n')
    return std::nullopt;
  const auto start = data.rfind('\n', data.size() - 2);
  if (start == std::string::npos) return std::nullopt;
  return ParseRule(std::string_view(data).substr(start + 1, data.size() - start - 2));
}

}  // namespace platform::timezone
