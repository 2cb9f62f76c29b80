#include <gtest/gtest.h>

#include "application/library/quillet/ical_time_zone.h"
#include "application/library/quillet/ical_values.h"
#include "application/library/quillet/test_support.h"

namespace quillet {
namespace {

TimeZoneObservance Observance(bool standard, std::u16string_view dtStart, std::u16string_view from,
                              std::u16string_view to, std::u16string_view rule = u"") {
  TimeZoneObservance o;
  o.standard = standard;
  ParseDateTime(dtStart, o.dtStart);
  o.offsetFrom = ParseUtcOffset(from);
  o.offsetTo = ParseUtcOffset(to);
  if (!rule.empty()) o.rule = ParseRecurrenceRule(rule);
  return o;
}

// New York: daylight from the second Sunday of March, standard from the first of November.
TimeZoneDefinition NewYork() {
  TimeZoneDefinition zone;
  zone.tzid = u"America/New_York";
  zone.daylightSeen = true;
  zone.observances.push_back(
      Observance(false, u"19700308T020000", u"-0500", u"-0400", u"FREQ=YEARLY;BYMONTH=3;BYDAY=2SU"));
  zone.observances.push_back(
      Observance(true, u"19701101T020000", u"-0400", u"-0500", u"FREQ=YEARLY;BYMONTH=11;BYDAY=1SU"));
  return zone;
}

// Sydney: daylight from the first Sunday of October to the first Sunday of April.
TimeZoneDefinition Sydney() {
  TimeZoneDefinition zone;
  zone.tzid = u"Australia/Sydney";
  zone.daylightSeen = true;
  zone.observances.push_back(
      Observance(true, u"20080406T030000", u"+1100", u"+1000", u"FREQ=YEARLY;BYMONTH=4;BYDAY=1SU"));
  zone.observances.push_back(
      Observance(false, u"20081005T020000", u"+1000", u"+1100", u"FREQ=YEARLY;BYMONTH=10;BYDAY=1SU"));
  return zone;
}

// The UTC parts of a local value in the zone.
DateTimeParts ToUtc(const TimeZoneDefinition& zone, std::u16string_view local) {
  DateTimeParts parts;
  parts.timeZone = &zone;
  ParseDateTime(local, parts);
  ConvertToUtc(parts);
  EXPECT_TRUE(parts.utc);
  return parts;
}

std::string Text(const DateTimeParts& p) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02dZ", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return buffer;
}

TEST(IcalTimeZone, NorthernSeasons) {
  const TimeZoneDefinition zone = NewYork();
  EXPECT_EQ(Text(ToUtc(zone, u"20090715T120000")), "20090715T160000Z");
  EXPECT_EQ(Text(ToUtc(zone, u"20091215T120000")), "20091215T170000Z");
  // Around the changes of 2009: 8 March and 1 November.
  EXPECT_EQ(Text(ToUtc(zone, u"20090308T013000")), "20090308T063000Z");
  EXPECT_EQ(Text(ToUtc(zone, u"20090308T030000")), "20090308T070000Z");
  EXPECT_EQ(Text(ToUtc(zone, u"20091031T120000")), "20091031T160000Z");
  EXPECT_EQ(Text(ToUtc(zone, u"20091101T030000")), "20091101T080000Z");
  EXPECT_EQ(Text(ToUtc(zone, u"20090301T120000")), "20090301T170000Z");
  // 02:30 on 8 March does not exist: it reads by the offset before the change, 03:30 daylight.
  EXPECT_EQ(Text(ToUtc(zone, u"20090308T023000")), "20090308T073000Z");
  // 01:30 on 1 November comes twice: the first, daylight, counts.
  EXPECT_EQ(Text(ToUtc(zone, u"20091101T013000")), "20091101T053000Z");
  EXPECT_EQ(Text(ToUtc(zone, u"20090310T120000")), "20090310T160000Z");
}

TEST(IcalTimeZone, SouthernSummerIsDaylight) {
  const TimeZoneDefinition zone = Sydney();
  EXPECT_EQ(Text(ToUtc(zone, u"20100115T120000")), "20100115T010000Z");
  EXPECT_EQ(Text(ToUtc(zone, u"20100715T120000")), "20100715T020000Z");
  EXPECT_EQ(Text(ToUtc(zone, u"20091231T235900")), "20091231T125900Z");
  EXPECT_EQ(Text(ToUtc(zone, u"20100404T040000")), "20100403T180000Z");  // after the April change
  EXPECT_EQ(Text(ToUtc(zone, u"20101003T030000")), "20101002T160000Z");  // after the October change
}

TEST(IcalTimeZone, HistoryOfObservancesWithoutRules) {
  // A zone that moved from +0300 to +0400 in 2011 and back to +0300 in 2014, with no rules.
  TimeZoneDefinition zone;
  zone.tzid = u"Europe/Moscow";
  zone.observances.push_back(Observance(true, u"20111030T030000", u"+0300", u"+0400"));
  zone.observances.push_back(Observance(true, u"20141026T020000", u"+0400", u"+0300"));
  EXPECT_EQ(Text(ToUtc(zone, u"20130101T120000")), "20130101T080000Z");
  EXPECT_EQ(Text(ToUtc(zone, u"20150101T120000")), "20150101T090000Z");
  // Before the first onset, the offset that it ends.
  EXPECT_EQ(Text(ToUtc(zone, u"20100101T120000")), "20100101T090000Z");
}

TEST(IcalTimeZone, RuleEndsWithUntilAndRdates) {
  // Daylight by rule until 2006, then by two RDATEs only.
  TimeZoneDefinition zone;
  zone.observances.push_back(Observance(true, u"19701025T020000", u"-0400", u"-0500",
                                        u"FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU"));
  zone.observances.push_back(Observance(false, u"19700405T020000", u"-0500", u"-0400",
                                        u"FREQ=YEARLY;BYMONTH=4;BYDAY=1SU;UNTIL=20060402T070000Z"));
  TimeZoneObservance later = Observance(false, u"20070311T020000", u"-0500", u"-0400");
  DateTimeParts rdate;
  ParseDateTime(u"20080309T020000", rdate);
  later.rdates.push_back(rdate);
  zone.observances.push_back(later);
  EXPECT_EQ(Text(ToUtc(zone, u"20050701T120000")), "20050701T160000Z");
  EXPECT_EQ(Text(ToUtc(zone, u"20060701T120000")), "20060701T160000Z");  // the last ruled onset, April 2006
  EXPECT_EQ(Text(ToUtc(zone, u"20070701T120000")), "20070701T160000Z");  // DTSTART of the third
  EXPECT_EQ(Text(ToUtc(zone, u"20071201T120000")), "20071201T170000Z");
  EXPECT_EQ(Text(ToUtc(zone, u"20080701T120000")), "20080701T160000Z");  // its RDATE
  EXPECT_EQ(Text(ToUtc(zone, u"20090701T120000")), "20090701T170000Z");  // no daylight onset in 2009
}

TEST(IcalTimeZone, SingleAndEmptyDefinitions) {
  TimeZoneDefinition fixed;
  fixed.observances.push_back(Observance(true, u"19700101T000000", u"+0530", u"+0530"));
  EXPECT_EQ(Text(ToUtc(fixed, u"20090715T120000")), "20090715T063000Z");
  EXPECT_EQ(Text(ToUtc(fixed, u"19000101T120000")), "19000101T063000Z");

  const TimeZoneDefinition empty;
  EXPECT_EQ(Text(ToUtc(empty, u"20090715T120000")), "20090715T120000Z");

  // Seconds of an offset count.
  TimeZoneDefinition mean;
  mean.observances.push_back(Observance(true, u"18000101T000000", u"+001932", u"+001932"));
  EXPECT_EQ(Text(ToUtc(mean, u"19000101T120000")), "19000101T114028Z");
}

TEST(IcalTimeZone, RuleByMonthDayAndWeekday) {
  // The older form of "second Sunday": the Sunday from the 8th to the 14th.
  TimeZoneDefinition zone;
  zone.observances.push_back(Observance(false, u"19700308T020000", u"-0500", u"-0400",
                                        u"FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=8,9,10,11,12,13,14;BYDAY=SU"));
  zone.observances.push_back(Observance(true, u"19701101T020000", u"-0400", u"-0500",
                                        u"FREQ=YEARLY;BYMONTH=11;BYMONTHDAY=1,2,3,4,5,6,7;BYDAY=SU"));
  EXPECT_EQ(Text(ToUtc(zone, u"20090307T120000")), "20090307T170000Z");
  EXPECT_EQ(Text(ToUtc(zone, u"20090309T120000")), "20090309T160000Z");
}

TEST(IcalTimeZone, RuleThatNeverMatches) {
  // 30 February never comes: only the DTSTART counts, whatever the year asked for.
  TimeZoneDefinition zone;
  zone.observances.push_back(Observance(true, u"16010101T000000", u"+0100", u"+0200",
                                        u"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30"));
  zone.observances.push_back(Observance(true, u"17000101T000000", u"+0200", u"+0300"));
  EXPECT_EQ(Text(ToUtc(zone, u"99991231T120000")), "99991231T090000Z");
  EXPECT_EQ(Text(ToUtc(zone, u"16500101T120000")), "16500101T100000Z");
}

TEST(IcalTimeZone, CalendarDocumentFindsItsZones) {
  CalendarDocument document;
  TimeZoneDefinition& zone = document.AddTimeZone(u"A");
  document.AddTimeZone(u"B");
  EXPECT_EQ(document.FindTimeZone(u"A"), &zone);
  EXPECT_EQ(document.FindTimeZone(u"a"), nullptr);
  CalendarEvent& first = document.AppendEvent();
  first.uid = u"1";
  document.AppendEvent().uid = u"2";
  auto next = document.RemoveEvent(document.events.begin());
  EXPECT_EQ(next->uid, u"2");
  EXPECT_EQ(document.EventCount(), 1u);
  // A moved document keeps the addresses its events point to.
  CalendarDocument moved = std::move(document);
  EXPECT_EQ(moved.FindTimeZone(u"A"), &zone);
}

}  // namespace
}  // namespace quillet
