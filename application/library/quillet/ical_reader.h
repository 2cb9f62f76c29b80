// Reads the iCalendar 2.0 text of the Windows Calendar store into a CalendarDocument. Events
// and time zones fill the records; what they do not model (other components, unknown properties
// and parameters, alarms that are not simple reminders, the zones' own text) is kept as raw
// unfolded lines so that writing the document back loses nothing. Bad lines are skipped.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "application/library/quillet/ical_document.h"

namespace quillet {

// The logical lines of the text: a physical line that begins with a space or tab continues the
// one before it (that one character dropped); CR LF or LF endings; trailing white space removed.
std::vector<std::string> UnfoldIcsLines(std::string_view text);

// A text value with its backslash escapes resolved.
WString UnescapeText(std::u16string_view text);

// Feeds logical lines into a document, then resolves start and end instants at Finish, once
// every time zone of the file is known.
class IcsReader {
 public:
  explicit IcsReader(CalendarDocument& document);
  ~IcsReader();
  IcsReader(const IcsReader&) = delete;
  IcsReader& operator=(const IcsReader&) = delete;

  void ParseIcsLine(std::u16string_view line);
  // False when no VCALENDAR was seen: the text is not a calendar.
  bool Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads a whole UTF-8 text; false when it holds no VCALENDAR.
bool ReadIcsText(std::string_view text, CalendarDocument& document);

}  // namespace quillet
