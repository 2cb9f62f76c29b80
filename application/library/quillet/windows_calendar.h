// The Windows Calendar store of Windows Mail: the user's calendar file
// ("<local application data>\Microsoft\Windows Calendar\Calendars\<user>'s Calendar.ics"), read
// whole into an iCalendar document when the store is made. Reads, writes and deletions work on
// the document's events; the file is replaced (atomically) when the store is destroyed and when
// a snapshot walk starts, whenever changes wait to be written. Each event is known by its UID and
// keeps its own text; its stamp file (stamp_files.h) gives the time that change detection
// compares.
#pragma once

#include <list>

#include "application/library/quillet/ical_document.h"
#include "application/library/quillet/snapshot_store.h"

namespace quillet {

class WindowsMailCalendar : public SnapshotStore {
 public:
  WindowsMailCalendar();
  ~WindowsMailCalendar() override;

  // The event at a position (from 0) into a new CalendarItem; its UID, empty past the end.
  WString ReadItem(int index, void** record) override;
  // The record into the event whose UID is id (the first such), or into a new event with a new
  // UID when id is null; that UID. An id that no event has comes back as it was, nothing written.
  WString WriteItem(void* record, int* unused, const char* id) override;
  int GetCount() override;
  // Removes the first event whose UID is id, and its stamp file; S_OK whether or not one was found.
  HRESULT DeleteItem(const char* id) override;
  void* TextToItem(const char* text) override;
  char* ItemToText(void* record) override;
  ItemSnap GetFirstItemSnap() override;
  ItemSnap GetNextItemSnap() override;
  void FreeItem(void* record) override;
  void FreeText(char* text) override;

  const WString& calendarPath() const { return calendarPath_; }
  // Whether changes wait to be written to the calendar file.
  bool writeBackPending() const { return writeBackPending_; }

 private:
  using EventPosition = std::list<CalendarEvent>::iterator;

  void Load();
  // Writes the calendar beside its file, flushes it and renames it over the file; false (changes
  // still pending) when that fails.
  bool WriteBack();
  // The new calendar's place beside the file until it is renamed over it.
  WString TemporaryPath() const;
  // The first event whose UID is the narrow id, or the end.
  EventPosition FindEvent(const char* id);
  EventPosition EventAt(int index);
  ItemSnap SnapOf(const CalendarEvent& event);
  // The modification time of an event, from its stamp file, which is written when it is missing
  // or keeps another text.
  DATE EventStamp(const CalendarEvent& event);
  WString StampPath(const CalendarEvent& event) const;

  WString snapFolder_;  // with a trailing backslash
  WString calendarPath_;
  DATE calendarFileTime_ = 0;  // UTC, as found when the store was made
  CalendarDocument document_;
  EventPosition cursor_;  // the event of the walk's last record
  int walkIndex_ = 0;
  bool walkValid_ = false;  // the walk has a cursor that no deletion has ended
  bool writeBackPending_ = false;
};

}  // namespace quillet
