/*
 * Turns iCalendar text into a CalendarDocument. Folded lines are joined as bytes, decoded to
 * UTF-16, split into name, parameters and value, and handed to a state machine whose stack of open
 * components decides where each property goes. Event content without a field of its own is kept as
 * raw lines. Event start and end instants wait for Finish, because a time zone may be defined
 * after the event that names it and DTEND and DURATION may come in either order. Lines must
 * therefore arrive in file order, followed by Finish.
 */
#include "application/library/quillet/ical_reader.h"

#include <cstdint>
#include <utility>

#include "application/library/quillet/ical_values.h"
#include "platform/base/text.h"

namespace quillet {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// The result is a view into the text passed in and lives no longer than that text.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The first unescaped occurrence of one of the characters at or after start, outside double
// quotes; npos when none.
std::size_t FindUnquoted(std::u16string_view text, std::u16string_view chars, std::size_t start) {
  // Quoting is taken as closed at start, so start must not lie inside a quoted stretch. The
  // callers begin at 0 or just after a separator found here.
  bool quoted = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    // An escaped quote neither opens nor closes a quoted stretch.
    const bool escaped = i > 0 && text[i - 1] == u'\\';
    if (escaped) continue;
    if (text[i] == u'"') {
      quoted = !quoted;
    } else if (!quoted && chars.find(text[i]) != std::u16string_view::npos) {
      return i;
    }
  }
  // A quote that is never closed hides the separators after it, and the caller then rejects the
  // line.
  return std::u16string_view::npos;
}

struct Parameter {
  WString name;  // upper case
  WString value;
};

// The value is a view into the line being read, so a ContentLine must not outlive that line. Names
// are upper case so that comparisons work for any spelling in the file; values keep their case.
struct ContentLine {
  WString name;  // upper case
  std::vector<Parameter> parameters;
  std::u16string_view value;

  // The name must be given in upper case. The first of several equal parameters wins, and the
  // pointer holds only while the parameter list is unchanged.
  const Parameter* Find(std::u16string_view parameter) const {
    for (const auto& p : parameters) {
      if (p.name == parameter) return &p;
    }
    return nullptr;
  }
};

// Name, parameters and value of a logical line; false when it has no name or no colon.
bool SplitContentLine(std::u16string_view line, ContentLine& out) {
  std::size_t end = FindUnquoted(line, u";:", 0);
  if (end == std::u16string_view::npos) return false;
  const std::u16string_view name = Trim(line.substr(0, end));
  if (name.empty()) return false;
  out.name = ToUpperAscii(name);
  // For DTSTART;TZID=X:20090710T100000 the name ends at the semicolon, the loop takes TZID=X up to
  // the colon and stops there, and the rest is the value. A colon inside a quoted parameter
  // doesn't end the parameters.
  while (line[end] == u';') {
    const std::size_t next = FindUnquoted(line, u";:", end + 1);
    if (next == std::u16string_view::npos) return false;
    const std::u16string_view text = Trim(line.substr(end + 1, next - end - 1));
    const std::size_t equals = text.find(u'=');
    Parameter parameter;
    // A parameter without an equals sign is kept as a name with an empty value.
    parameter.name = ToUpperAscii(Trim(text.substr(0, equals == std::u16string_view::npos ? text.size() : equals)));
    if (equals != std::u16string_view::npos) {
      std::u16string_view value = Trim(text.substr(equals + 1));
      // The length test keeps a lone quote from counting as both the opening and the closing one,
      // which would make size() - 2 wrap around.
      if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') value = value.substr(1, value.size() - 2);
      parameter.value = WString(value);
    }
    out.parameters.push_back(std::move(parameter));
    end = next;
  }
  // Only the first colon outside quotes separates, so a URL keeps its own. A colon at the very end
  // gives an empty value.
  out.value = Trim(line.substr(end + 1));
  return true;
}

enum class Context { kCalendar, kTimeZone, kObservance, kEvent, kAlarm, kOther };

// The name is kept beside the context because END is matched by name, and unmodelled components
// share kOther.
struct Frame {
  Context context;
  WString name;
};

// What an event needs once the whole file is read.
struct PendingEvent {
  // Resolve follows this pointer after the last line has been read, so appending later events must
  // not move earlier ones.
  CalendarEvent* event = nullptr;
  WString startTzid;
  WString endTzid;
  bool hasEnd = false;
  bool hasDuration = false;
  DurationParts duration;
};

// Raw lines and parsed parts are gathered side by side, since only the end of the alarm shows
// whether it fits the event's simple reminder or has to be kept as text.
struct Alarm {
  WStringList lines;
  WString action;
  WString description;
  bool hasTrigger = false;
  bool absolute = false;
  int minutes = 0;
};

constexpr double kSecondsPerDay = 86400.0;
// Also keeps the result well inside the range of int when AlarmProperty narrows it.
constexpr std::int64_t kMaxReminderMinutes = 1000000;

}  // namespace

// While captureDepth is above 0, the top frame is the unmodelled component being skipped, and
// lines are only counted and perhaps copied. zone and observance point at the last element of
// their lists and are set only while that component is open; no further element is added to the
// same list meanwhile.
struct IcsReader::State {
  CalendarDocument& document;
  std::vector<Frame> stack;
  bool sawCalendar = false;
  bool ignoring = false;  // properties skipped up to the next component boundary
  WStringList* capture = nullptr;  // where lines of an unmodelled component go (may be null)
  std::size_t captureDepth = 0;
  TimeZoneDefinition* zone = nullptr;
  TimeZoneObservance* observance = nullptr;
  std::vector<PendingEvent> events;
  Alarm alarm;

  explicit State(CalendarDocument& d) : document(d) {}

  Context Top() const { return stack.empty() ? Context::kOther : stack.back().context; }
  // The whole stack is searched because lines of an observance or of a skipped block inside the
  // zone belong to its raw lines too.
  bool InsideZone() const {
    for (const auto& frame : stack) {
      if (frame.context == Context::kTimeZone) return true;
    }
    return false;
  }

  void Line(std::u16string_view line);
  void Begin(const WString& component, std::u16string_view line);
  void End(const WString& component);
  void Property(const ContentLine& content, std::u16string_view line);
  void EventProperty(const ContentLine& content, std::u16string_view line);
  void ObservanceProperty(const ContentLine& content);
  void AlarmProperty(const ContentLine& content);
  void EndAlarm();
  void Resolve(PendingEvent& pending);
};

void IcsReader::State::Line(std::u16string_view line) {
  if (Trim(line).empty()) return;
  ContentLine content;
  const bool valid = SplitContentLine(line, content);
  // Done before anything else so that lines that don't parse, and the END of the zone itself, are
  // kept as well. The BEGIN line arrives before the zone exists, so Begin adds it.
  if (InsideZone() && zone) zone->rawLines.emplace_back(line);
  if (captureDepth > 0) {
    if (capture) capture->emplace_back(line);
    if (!valid) return;
    // Only depth is tracked, not names: a nested BEGIN raises it to 2, its END returns it to 1,
    // and the component's own END brings it to 0. That last line has already been copied when the
    // capture stops, and the frame pushed by Begin is removed with it.
    if (content.name == u"BEGIN") ++captureDepth;
    if (content.name == u"END" && --captureDepth == 0) {
      capture = nullptr;
      stack.pop_back();
    }
    return;
  }
  if (!valid) return;  // a line that is no content line is skipped
  if (content.name == u"BEGIN" || content.name == u"END") {
    const WString component = ToUpperAscii(content.value);
    if (component.empty()) return;
    ignoring = false;
    if (content.name == u"BEGIN") {
      Begin(component, line);
    } else {
      End(component);
    }
    return;
  }
  if (!ignoring) Property(content, line);
}

void IcsReader::State::Begin(const WString& component, std::u16string_view line) {
  const Context top = Top();
  if (stack.empty() || top == Context::kOther) {
    if (component == u"VCALENDAR") {
      sawCalendar = true;
      stack.push_back({Context::kCalendar, component});
    } else {
      // Outside a calendar, a component is read to its END and dropped.
      stack.push_back({Context::kOther, component});
      capture = nullptr;
      captureDepth = 1;
    }
    return;
  }
  // Copies the BEGIN line itself, because the capture in Line sees only the lines that follow.
  auto startCapture = [&](WStringList* target) {
    stack.push_back({Context::kOther, component});
    capture = target;
    captureDepth = 1;
    if (capture) capture->emplace_back(line);
  };
  switch (top) {
    case Context::kCalendar:
      if (component == u"VEVENT") {
        CalendarEvent& event = document.AppendEvent();
        ResetRecurrenceRule(event.rule);
        // From here events.back() is the open event, which EventProperty and EndAlarm rely on. A
        // VEVENT inside another event is captured as text, so two are never open at once.
        events.push_back({&event});
        stack.push_back({Context::kEvent, component});
      } else if (component == u"VTIMEZONE") {
        document.timeZones.emplace_back();
        zone = &document.timeZones.back();
        zone->rawLines.emplace_back(line);
        observance = nullptr;
        stack.push_back({Context::kTimeZone, component});
      } else {
        startCapture(&document.otherComponents);
      }
      break;
    case Context::kTimeZone:
      if (component == u"STANDARD" || component == u"DAYLIGHT") {
        zone->observances.emplace_back();
        observance = &zone->observances.back();
        observance->standard = component == u"STANDARD";
        if (!observance->standard) zone->daylightSeen = true;
        stack.push_back({Context::kObservance, component});
      } else {
        startCapture(nullptr);  // the zone's raw lines hold it
      }
      break;
    case Context::kEvent:
      if (component == u"VALARM") {
        alarm = Alarm{};
        alarm.lines.emplace_back(line);
        stack.push_back({Context::kAlarm, component});
      } else {
        startCapture(&events.back().event->extraLines);
      }
      break;
    case Context::kAlarm:
      alarm.lines.emplace_back(line);
      alarm.absolute = true;  // an alarm with nested blocks is kept as written
      startCapture(&alarm.lines);
      break;
    default:
      // Only a block inside an observance gets here, and the zone's raw lines already hold it.
      startCapture(nullptr);
      break;
  }
}

void IcsReader::State::End(const WString& component) {
  // An END closes the innermost open component of that name and any left open inside it.
  std::size_t index = stack.size();
  while (index > 0 && stack[index - 1].name != component) --index;
  // An END that matches no open component is ignored.
  if (index == 0) return;
  // With calendar, event and alarm open, END:VEVENT gives index 2: the alarm and then the event
  // are removed and the calendar stays.
  while (stack.size() >= index) {
    const Context closing = stack.back().context;
    // Must run while the event is still the last one, since the alarm's result goes into it. An
    // alarm left open by a missing END is finished here too.
    if (closing == Context::kAlarm) EndAlarm();
    if (closing == Context::kTimeZone) {
      zone = nullptr;
      observance = nullptr;
    }
    if (closing == Context::kObservance) observance = nullptr;
    stack.pop_back();
  }
}

void IcsReader::State::Property(const ContentLine& content, std::u16string_view line) {
  switch (Top()) {
    case Context::kCalendar:
      if (content.name == u"VERSION") {
        // Skips the calendar's own properties up to the next BEGIN or END; components are still
        // read.
        if (content.value != u"2.0") ignoring = true;
      } else if (content.name != u"PRODID") {
        document.calendarProperties.emplace_back(line);  // METHOD, CALSCALE, the calendar's name ...
      }
      break;
    case Context::kTimeZone:
      // Unescaped like the TZID parameter of an event, so that both names are compared in the same
      // form.
      if (content.name == u"TZID") zone->tzid = UnescapeText(content.value);
      break;
    case Context::kObservance:
      ObservanceProperty(content);
      break;
    case Context::kEvent:
      EventProperty(content, line);
      break;
    case Context::kAlarm:
      alarm.lines.emplace_back(line);
      AlarmProperty(content);
      break;
    default:
      break;
  }
}

void IcsReader::State::ObservanceProperty(const ContentLine& content) {
  if (content.name == u"DTSTART") {
    ParseDateTime(content.value, observance->dtStart);
  } else if (content.name == u"RRULE") {
    observance->rule = ParseRecurrenceRule(content.value);
  } else if (content.name == u"RDATE") {
    // RDATE holds a comma-separated list; a piece that yields no date comes out as 0 and is left
    // out.
    for (const auto& piece : WstrSplit(u",", content.value)) {
      DateTimeParts parts;
      ParseDateTime(Trim(piece), parts);
      if (DateTimeToOleDate(parts) != 0) observance->rdates.push_back(parts);
    }
  } else if (content.name == u"TZNAME") {
    observance->tzName = WString(content.value);
  } else if (content.name == u"TZOFFSETFROM") {
    observance->offsetFrom = ParseUtcOffset(content.value);
  } else if (content.name == u"TZOFFSETTO") {
    observance->offsetTo = ParseUtcOffset(content.value);
  }
}

void IcsReader::State::EventProperty(const ContentLine& content, std::u16string_view line) {
  PendingEvent& pending = events.back();
  CalendarEvent& event = *pending.event;
  const std::u16string_view name = content.name;
  const Parameter* tzid = content.Find(u"TZID");
  if (name == u"DTSTART") {
    // Clearing first keeps parts of an earlier DTSTART from surviving when the property is
    // repeated.
    event.dtStart = DateTimeParts{};
    ParseDateTime(content.value, event.dtStart);
    pending.startTzid = tzid ? UnescapeText(tzid->value) : WString();
  } else if (name == u"DTEND") {
    event.dtEnd = DateTimeParts{};
    ParseDateTime(content.value, event.dtEnd);
    pending.endTzid = tzid ? UnescapeText(tzid->value) : WString();
    pending.hasEnd = true;
  } else if (name == u"DURATION") {
    ParseDuration(content.value, pending.duration);
    pending.hasDuration = true;
  } else if (name == u"DTSTAMP") {
    DateTimeParts parts;
    ParseDateTime(content.value, parts);
    event.timeStamp = DateTimeToOleDate(parts);
  } else if (name == u"SUMMARY") {
    event.summary = UnescapeText(content.value);
  } else if (name == u"DESCRIPTION") {
    event.description = UnescapeText(content.value);
  } else if (name == u"LOCATION") {
    event.location = UnescapeText(content.value);
  } else if (name == u"CLASS") {
    // This value and the others down to the URL are stored as written, without unescaping.
    event.classText = WString(content.value);
  } else if (name == u"PRIORITY") {
    event.priority = WString(content.value);
  } else if (name == u"STATUS") {
    event.status = WString(content.value);
  } else if (name == u"UID") {
    event.uid = WString(content.value);
  } else if (name == u"URL") {
    // Once a rule has been modelled, a further RRULE falls through to the last branch and is kept
    // as a raw line.
    event.url = WString(content.value);
  } else if (name == u"RRULE" && event.rule.frequency == kNoRecurrence) {
    event.rule = ParseRecurrenceRule(content.value);
    // A rule that cannot be modelled is kept as written, so the event still recurs in the file.
    if (event.rule.frequency == kNoRecurrence) event.extraLines.emplace_back(line);
  } else {
    event.extraLines.emplace_back(line);  // attendees, exceptions, categories and the rest
  }
}

void IcsReader::State::AlarmProperty(const ContentLine& content) {
  if (content.name == u"ACTION") {
    alarm.action = WString(content.value);
  } else if (content.name == u"DESCRIPTION") {
    alarm.description = WString(content.value);
  } else if (content.name == u"TRIGGER") {
    DateTimeParts parts;
    ParseDateTime(content.value, parts);
    // The value is tried as a date first. Any non-zero part means a fixed moment, which an offset
    // from the start can't express; otherwise it is read as a duration.
    if (parts.year != 0 || parts.month != 0 || parts.day != 0 || parts.hour != 0 || parts.minute != 0 ||
        parts.second != 0) {
      alarm.absolute = true;
      return;
    }
    DurationParts duration;
    ParseDuration(content.value, duration);
    // One hour and thirty minutes give 30 + 60 = 90, and with a leading minus -90, meaning before
    // the start. The 64-bit sum leaves room for large week counts. Seconds are not counted.
    std::int64_t minutes = std::int64_t{duration.minutes} + std::int64_t{60} * duration.hours +
                           std::int64_t{1440} * duration.days + std::int64_t{10080} * duration.weeks;
    if (minutes > kMaxReminderMinutes) minutes = 0;  // beyond any sensible reminder
    alarm.minutes = static_cast<int>(duration.negative ? -minutes : minutes);
    alarm.hasTrigger = true;
  }
}

void IcsReader::State::EndAlarm() {
  CalendarEvent& event = *events.back().event;
  // The event has room for one offset and no alarm text, so an alarm with another action, a fixed
  // moment or its own description must not be reduced to a reminder.
  const bool reminder = alarm.hasTrigger && !alarm.absolute && alarm.action == u"DISPLAY" &&
                        (alarm.description.empty() || alarm.description == u"Reminder");
  if (reminder) {
    event.alarm = 1;
    event.reminderOffset = alarm.minutes;
  } else {
    // Another kind of alarm: kept as written.
    for (auto& line : alarm.lines) event.extraLines.push_back(std::move(line));
    // End receives only the component name, so the closing line was never collected and is added
    // here. This also completes an alarm whose END was missing.
    event.extraLines.emplace_back(u"END:VALARM");
  }
  alarm = Alarm{};
}

void IcsReader::State::Resolve(PendingEvent& pending) {
  CalendarEvent& event = *pending.event;
  if (!pending.startTzid.empty() && DateTimeToOleDate(event.dtStart) != 0)
    event.dtStart.timeZone = document.FindTimeZone(pending.startTzid);
  if (!pending.endTzid.empty() && DateTimeToOleDate(event.dtEnd) != 0)
    event.dtEnd.timeZone = document.FindTimeZone(pending.endTzid);
  // Works on a copy, so dtStart and dtEnd keep the time and zone as read while the instants hold
  // UTC.
  auto utc = [](DateTimeParts parts) {
    ConvertToUtc(parts);
    return DateTimeToOleDate(parts);
  };
  // A negative duration counts back from DTEND.
  const bool byDuration = pending.hasDuration && (!pending.hasEnd || pending.duration.negative != 0);
  // DTEND wins over a positive DURATION. A duration is used when DTEND is absent or when the
  // duration is negative.
  if (pending.hasEnd && !byDuration) {
    const DATE start = DateTimeToOleDate(event.dtStart);
    const DATE end = DateTimeToOleDate(event.dtEnd);
    // Dates on both ends make an all-day event, over one day or several: its dates are local and
    // are never brought to UTC.
    if (event.dtStart.dateOnly && event.dtEnd.dateOnly && start != 0 && end - start >= 1) {
      event.allDay = 1;
      event.startInstant = start;
      event.endInstant = end;
    } else {
      event.startInstant = utc(event.dtStart);
      event.endInstant = utc(event.dtEnd);
    }
  } else if (byDuration) {
    const DurationParts& d = pending.duration;
    // One day and two hours give 86400 + 7200 = 93600 seconds, a span of about 1.083 days. The sum
    // is 64-bit so that large counts don't overflow before the division.
    const std::int64_t seconds = (std::int64_t{d.weeks} * 7 + d.days) * 86400 + std::int64_t{d.hours} * 3600 +
                                 std::int64_t{d.minutes} * 60 + d.seconds;
    const double span = static_cast<double>(seconds) / kSecondsPerDay;
    // Two days are 172800 seconds and divide evenly, so a date-only start makes an all-day event;
    // twelve hours don't.
    if (event.dtStart.dateOnly && seconds > 0 && seconds % 86400 == 0 && !d.negative) event.allDay = 1;
    if (d.negative) {
      event.endInstant = utc(event.dtEnd);
      // 0 means no usable date; subtracting from it would invent a start.
      if (event.endInstant != 0) event.startInstant = event.endInstant - span;
    } else {
      event.startInstant = utc(event.dtStart);
      if (event.startInstant != 0) event.endInstant = event.startInstant + span;
    }
  }
  // Comes last because the rule needs the start that the branches above have settled.
  if (event.rule.frequency != kNoRecurrence) event.rule.startInstant = event.startInstant;
}

// Works on bytes, before decoding, because a fold may fall in the middle of a multi-byte UTF-8
// character, whose halves can only be decoded once joined.
std::vector<std::string> UnfoldIcsLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t position = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a UTF-8 byte order mark
  while (position < text.size()) {
    std::size_t end = text.find('\n', position);
    if (end == std::string_view::npos) end = text.size();
    std::string_view physical = text.substr(position, end - position);
    position = end + 1;
    if (!physical.empty() && physical.back() == '\r') physical.remove_suffix(1);
    // Exactly one blank is removed, so a further one belongs to the text. A blank at the start of
    // the first line continues nothing and is kept.
    if (!lines.empty() && !physical.empty() && (physical.front() == ' ' || physical.front() == '\t')) {
      lines.back().append(physical.substr(1));
    } else {
      lines.emplace_back(physical);
    }
  }
  // Trailing blanks are cut only after joining, since a blank before a fold may separate two words
  // of the value.
  for (auto& line : lines) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\v' ||
                             line.back() == '\f'))
      line.pop_back();
  }
  return lines;
}

WString UnescapeText(std::u16string_view text) {
  WString out;
  // Enough for any result: an escape pair yields at most one character.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\\') {
      out.push_back(text[i]);
      continue;
    }
    // A lone backslash at the end becomes a space, as does an unknown escape below.
    if (++i == text.size()) {
      out.push_back(u' ');
      break;
    }
    switch (text[i]) {
      case u'\\': case u';': case u',': case u'"': out.push_back(text[i]); break;
      case u'n': case u'N': out.push_back(u'\n'); break;
      case u'r': case u'R': out.push_back(u'\r'); break;
      case u't': case u'T': out.push_back(u'\t'); break;
      case u'b': case u'B': out.push_back(u'\b'); break;
      case u'f': case u'F': out.push_back(u'\f'); break;
      // An escaped zero ends the text, and what follows is dropped.
      case u'0': return out;
      default: out.push_back(u' '); break;
    }
  }
  return out;
}

// State keeps a reference, so the document must outlive the reader.
IcsReader::IcsReader(CalendarDocument& document) : state_(std::make_unique<State>(document)) {}
// Defined here because deleting the State needs its complete type, which the header can't offer.
IcsReader::~IcsReader() = default;

void IcsReader::ParseIcsLine(std::u16string_view line) { state_->Line(line); }

bool IcsReader::Finish() {
  // A component still being captured at the end of the text is cut off here, and the frames left
  // open are then closed as if their END had come, so an unfinished alarm still reaches its event.
  state_->capture = nullptr;
  state_->captureDepth = 0;
  while (!state_->stack.empty()) state_->End(state_->stack.front().name);
  // By now the document holds the zones from the whole text, wherever they stood.
  for (auto& pending : state_->events) state_->Resolve(pending);
  state_->events.clear();
  return state_->sawCalendar;
}

// Adds to whatever the document already holds. The result is false when no VCALENDAR was opened,
// and nothing has been added then; true doesn't mean that there is an event.
bool ReadIcsText(std::string_view text, CalendarDocument& document) {
  IcsReader reader(document);
  // The decoded line is a temporary that lives until the call returns, which suffices because the
  // reader copies what it keeps.
  for (const auto& line : UnfoldIcsLines(text)) reader.ParseIcsLine(platform::text::Utf8ToUtf16(line));
  return reader.Finish();
}

}  // namespace quillet
