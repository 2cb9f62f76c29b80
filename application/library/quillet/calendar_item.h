// The calendar record: one appointment as the Outlook calendar store and the vCalendar converter
// exchange it. Dates are OLE automation dates in local time, 0 meaning not set; flags hold Outlook's
// -1 for true (the text readers store 1; every reader tests for non-zero).
#pragma once

#include <cstdint>
#include <string>

namespace quillet {

// Outlook's recurrence pattern. startTime and endTime are times of day (dates on 1899-12-30).
struct CalendarRecurrence {
  std::int32_t dayOfMonth = 0;
  std::int32_t dayOfWeekMask = 0;  // Sunday 1, Monday 2 ... Saturday 64
  std::int32_t instance = 0;       // 1 to 4, 5 the last
  std::int32_t interval = 0;       // days, weeks or months (12 a year for the yearly kinds)
  std::int32_t monthOfYear = 0;
  std::int32_t occurrences = 0;
  double patternEndDate = 0;
  double patternStartDate = 0;
  double endTime = 0;
  std::int32_t patternDuration = 0;
  std::int32_t noEndDate = 0;
  std::int32_t recurrenceType = 0;  // 0 daily, 1 weekly, 2 monthly, 3 month-nth, 5 yearly, 6 year-nth
  std::int32_t regenerate = 0;
  double startTime = 0;

  bool operator==(const CalendarRecurrence&) const = default;
};

struct CalendarItem {
  std::u16string mileage;
  std::u16string billingInformation;
  std::u16string conversationTopic;
  std::int32_t saved = 0;
  std::u16string companies;
  std::int32_t isOnlineMeeting = 0;
  std::u16string categories;
  std::u16string netMeetingServer;
  std::u16string netMeetingOrganizerAlias;
  std::int32_t netMeetingAutoStart = 0;
  std::int32_t netMeetingType = 0;
  std::int32_t conferenceServerAllowExternal = 0;
  std::u16string netMeetingDocPathName;
  std::u16string netShowUrl;
  std::int32_t importance = 0;  // 0 low, 1 normal, 2 high
  std::u16string conferenceServerPassword;
  std::u16string messageClass;
  std::int32_t outlookInternalVersion = 0;
  std::u16string outlookVersion;
  std::int32_t isConflict = 0;
  std::u16string body;
  std::int32_t sensitivity = 0;  // 0 normal, 1 personal, 2 private, 3 confidential
  std::u16string subject;
  std::int32_t autoResolvedWinner = 0;
  std::int32_t downloadState = 0;
  std::int32_t reminderMinutesBeforeStart = 0;
  std::int32_t reminderSet = 0;
  std::u16string conversationIndex;
  std::int32_t markForDownload = 0;
  std::int32_t busyStatus = 0;
  std::u16string resources;
  std::u16string optionalAttendees;
  std::u16string organizer;
  std::int32_t noAging = 0;
  std::int32_t size = 0;
  double end = 0;
  std::u16string location;
  double start = 0;
  std::int32_t internetCodepage = 0;
  std::u16string meetingWorkspaceUrl;
  std::int32_t duration = 0;  // minutes
  std::int32_t allDayEvent = 0;
  std::int32_t meetingStatus = 0;
  std::int32_t responseStatus = 0;
  double creationTime = 0;
  std::int32_t reminderOverrideDefault = 0;
  double lastModificationTime = 0;
  std::int32_t reminderPlaySound = 0;
  std::u16string reminderSoundFile;
  std::int32_t unRead = 0;
  std::u16string entryId;
  double replyTime = 0;
  std::int32_t recurrenceState = 0;
  std::int32_t isRecurring = 0;
  std::int32_t responseRequested = 0;
  std::u16string requiredAttendees;
  std::u16string status;
  CalendarRecurrence recurrence;
  std::int32_t hasRecurrence = 0;
  std::int32_t hasAlarm = 0;
};

}  // namespace quillet
