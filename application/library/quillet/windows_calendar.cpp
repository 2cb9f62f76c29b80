#include "application/library/quillet/windows_calendar.h"

#include <cstdio>
#include <iterator>

#include "application/library/quillet/calendar_text.h"
#include "application/library/quillet/charsets.h"
#include "application/library/quillet/file_bytes.h"
#include "application/library/quillet/ical_mapping.h"
#include "application/library/quillet/ical_reader.h"
#include "application/library/quillet/ical_values.h"
#include "application/library/quillet/ical_writer.h"
#include "application/library/quillet/local_time.h"
#include "application/library/quillet/message_text.h"
#include "application/library/quillet/stamp_files.h"
#include "application/library/quillet/sync_folders.h"
#include "platform/base/guid.h"
#include "platform/base/text.h"
#include "platform/files/crt_files.h"
#include "platform/files/files.h"
#include "platform/files/shell_folders.h"

namespace quillet {

namespace {

constexpr char kNewCalendar[] =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Microsoft Corporation//Windows Calendar 1.0//EN\r\n"
    "CALSCALE:GREGORIAN\r\nMETHOD:PUBLISH\r\nEND:VCALENDAR\r\n";
static_assert(sizeof kNewCalendar - 1 == 140);

// The store's own header lines, written right after "BEGIN:VCALENDAR" and "VERSION:2.0".
constexpr std::u16string_view kHeaderLines =
    u"PRODID:-//Microsoft Corporation//Windows Calendar 1.0//EN\r\nCALSCALE:GREGORIAN\r\nMETHOD:PUBLISH\r\n";
constexpr std::size_t kHeaderPosition = 30;

// A folder of the user's; empty when the shell does not know it.
WString ShellFolder(int csidl) {
  WCHAR path[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE)) return {};
  return WString(path);
}

// Whether a line of the calendar's own properties is one that the store writes itself.
bool IsStoreHeaderLine(std::u16string_view line) {
  const WString name = ToUpperAscii(line.substr(0, line.find_first_of(u";:")));
  return name == u"CALSCALE" || name == u"METHOD" || name == u"PRODID";
}

// An OLE date (UTC) of seconds since 1970.
DATE DateOfUnixSeconds(std::int64_t seconds) { return 25569.0 + static_cast<double>(seconds) / 86400.0; }

WString NewUid() {
  GUID guid{};
  CoCreateGuid(&guid);
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return Ascii(text);
}

}  // namespace

WindowsMailCalendar::WindowsMailCalendar()
    : SnapshotStore(u"WindowsMailCalendar.snap"), snapFolder_(GetSaveFilePrefix()), cursor_(document_.events.end()) {
  Load();
}

WindowsMailCalendar::~WindowsMailCalendar() {
  if (writeBackPending_) WriteBack();
}

void WindowsMailCalendar::Load() {
  const WString localData = ShellFolder(CSIDL_LOCAL_APPDATA);
  const WString profile = ShellFolder(CSIDL_PROFILE);
  const WString userFolder = profile.substr(profile.find_last_of(u'\\') + 1);
  const WString calendarFolder = localData + u"\\Microsoft\\Windows Calendar\\Calendars";
  calendarPath_ = calendarFolder + u"\\" + userFolder + u"'s Calendar.ics";

  DeleteFileW(TemporaryPath().c_str());  // a write-back that did not finish
  FILE* file = crt::_wfopen(calendarPath_.c_str(), u"rb");
  bool created = false;
  if (!file) {
    CreateDirectoryW((localData + u"\\Microsoft\\Windows Calendar").c_str(), nullptr);
    CreateDirectoryW(calendarFolder.c_str(), nullptr);
    file = crt::_wfopen(calendarPath_.c_str(), u"w+b");
    if (file) {
      std::fwrite(kNewCalendar, 1, sizeof kNewCalendar - 1, file);
      std::fflush(file);
      std::fseek(file, 0, SEEK_SET);
      created = true;
    }
  }
  if (file) {
    struct crt::_stat64i32 status {};
    if (crt::_fstat(crt::_fileno(file), &status) == 0) calendarFileTime_ = DateOfUnixSeconds(status.st_mtime64);
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    ReadIcsText(text, document_);
  }
  std::erase_if(document_.calendarProperties, [](const WString& line) { return IsStoreHeaderLine(line); });
  for (CalendarEvent& event : document_.events) {
    event.ownText.clear();
    WriteEvent(event, event.ownText);
  }

  // A calendar that had to be made anew holds none of the events that the snapshot remembers:
  // they were not deleted on this side, so the next exchange must not report them so.
  if (created) {
    if (const SnapFile* snap = GetSnapFile(); snap && snap->IsOpen()) {
      snap->Clear();
      DeleteFileW(PendingChangesPath(snap->path()).c_str());
      DeleteFileW(UnhandledItemsPath(snap->path()).c_str());
    }
  }
}

bool WindowsMailCalendar::WriteBack() {
  WString text;
  WriteCalendar(document_, text);
  text.insert(kHeaderPosition, kHeaderLines);
  const std::string bytes = platform::text::Utf16ToUtf8(text);

  const WString temporary = TemporaryPath();
  bool written = false;
  {
    ScopedFile file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    written = file.valid() && WriteAll(file.get(), bytes) && FlushFileBuffers(file.get());
  }
  if (written) written = MoveFileExW(temporary.c_str(), calendarPath_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  if (!written) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  writeBackPending_ = false;
  return true;
}

WString WindowsMailCalendar::TemporaryPath() const { return calendarPath_ + u".new"; }

WindowsMailCalendar::EventPosition WindowsMailCalendar::FindEvent(const char* id) {
  const WString wanted = NarrowToWide(id ? id : "");
  for (auto event = document_.events.begin(); event != document_.events.end(); ++event)
    if (event->uid == wanted) return event;
  return document_.events.end();
}

WindowsMailCalendar::EventPosition WindowsMailCalendar::EventAt(int index) {
  // Change detection reads the event that the walk has just given.
  if (walkValid_ && index == walkIndex_ && cursor_ != document_.events.end()) return cursor_;
  return std::next(document_.events.begin(), index);
}

int WindowsMailCalendar::GetCount() { return static_cast<int>(document_.EventCount()); }

WString WindowsMailCalendar::ReadItem(int index, void** record) {
  if (index < 0 || index >= GetCount()) return {};
  const CalendarEvent& event = *EventAt(index);
  auto* item = new CalendarItem();
  *record = item;
  EventToCalendarItem(event, *item);
  return item->entryId;
}

WString WindowsMailCalendar::WriteItem(void* record, int*, const char* id) {
  if (!record) return {};
  EventPosition target = document_.events.end();
  if (id) {
    target = FindEvent(id);
    if (target == document_.events.end()) return NarrowToWide(id);
  } else {
    CalendarEvent& event = document_.AppendEvent();
    event.uid = NewUid();
    event.timeStamp = CurrentUtcDate();
    target = std::prev(document_.events.end());
  }
  CalendarItemToEvent(*static_cast<CalendarItem*>(record), *target);
  target->ownText.clear();
  WriteEvent(*target, target->ownText);
  document_.changed = true;
  writeBackPending_ = true;
  return target->uid;
}

HRESULT WindowsMailCalendar::DeleteItem(const char* id) {
  const EventPosition event = FindEvent(id);
  if (event == document_.events.end()) return S_OK;
  DeleteFileW(StampPath(*event).c_str());
  document_.RemoveEvent(event);
  walkValid_ = false;
  document_.changed = true;
  writeBackPending_ = true;
  return S_OK;
}

void* WindowsMailCalendar::TextToItem(const char* text) { return CalendarTextToItem(text); }

char* WindowsMailCalendar::ItemToText(void* record) {
  return record ? CalendarItemToText(*static_cast<CalendarItem*>(record)) : nullptr;
}

void WindowsMailCalendar::FreeItem(void* record) { FreeCalendarItem(record); }
void WindowsMailCalendar::FreeText(char* text) { FreeItemText(text); }

ItemSnap WindowsMailCalendar::GetFirstItemSnap() {
  // A walk starts each exchange and ends it (the snapshot is written): changes made so far reach
  // the file before the walk, so that a run that ends early loses none of them.
  if (writeBackPending_) WriteBack();
  walkIndex_ = 0;
  walkValid_ = false;
  if (document_.events.empty()) return {};
  cursor_ = document_.events.begin();
  walkValid_ = true;
  return SnapOf(*cursor_);
}

ItemSnap WindowsMailCalendar::GetNextItemSnap() {
  ++walkIndex_;
  if (!walkValid_ || walkIndex_ >= GetCount()) return {};
  ++cursor_;
  return SnapOf(*cursor_);
}

ItemSnap WindowsMailCalendar::SnapOf(const CalendarEvent& event) {
  ItemSnap snap{};
  snap.modifiedTime = GetLocalTimeFromUTCTime(EventStamp(event));
  snap.createdTime = GetLocalTimeFromUTCTime(event.timeStamp);
  IdToField(WideToNarrow(event.uid), snap.itemId);
  return snap;
}

WString WindowsMailCalendar::StampPath(const CalendarEvent& event) const {
  return snapFolder_ + StampFileName(event.uid);
}

DATE WindowsMailCalendar::EventStamp(const CalendarEvent& event) {
  const WString path = StampPath(event);
  const std::string text = StampText(event.ownText);
  const std::optional<std::string> bytes = ReadFileBytes(path);
  if (bytes) {
    if (const std::optional<DATE> stored = StoredStamp(*bytes, text)) return *stored;
  }
  // Seen for the first time: its own time stamp; changed since: when this store changed the
  // calendar, now, else when the file was last written.
  const DATE stamp = document_.changed ? CurrentUtcDate() : bytes ? calendarFileTime_ : event.timeStamp;
  WriteFileBytes(path, StampFileBytes(stamp, text));
  return stamp;
}

}  // namespace quillet
