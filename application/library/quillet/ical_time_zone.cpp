/*
 * Works out which observance of a time zone applies at a moment and what UTC offset that gives.
 * Times are plain seconds of wall time, which WallSeconds and PartsFromWallSeconds convert from
 * and to calendar parts. For a wall time, FindInForce asks LatestOnset for the last change of each
 * observance, which in turn searches the years of a yearly rule through LatestInYear, and the most
 * recent change wins. UtcOffsetAtUtc goes the other way by trying the zone's offsets against
 * UtcOffsetAt. Nothing is cached, so each query walks the rules again.
 */
#include "application/library/quillet/ical_time_zone.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/base/calendar.h"

namespace quillet {
namespace {

namespace cal = platform::calendar;

constexpr std::int64_t kSecondsPerDay = 86'400;
// The smallest value, so std::max lets a real onset replace it without a special case.
constexpr std::int64_t kNoOnset = std::numeric_limits<std::int64_t>::min();

// The month is checked before DaysInMonth is called with it, so the order of the tests matters.
bool ValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= cal::DaysInMonth(year, month);
}

std::int64_t DaySeconds(int year, int month, int day) { return cal::DaysFromCivil(year, month, day) * kSecondsPerDay; }

// Whether the day of a month matches a BYDAY entry: its weekday, and its ordinal counted from the
// start of the month (or from the end for a negative entry).
bool MatchesDay(std::int32_t entry, int year, int month, int day) {
  // An entry packs ordinal * 8 + weekday and is negative when counted from the end: 17 is the
  // second Sunday (17 / 8 = 2, 17 % 8 = 1), -9 the last Sunday and 1 any Sunday.
  const int magnitude = std::abs(entry);
  const int weekday = magnitude % 8;  // 1 Sunday .. 7 Saturday
  const int ordinal = magnitude / 8;
  if (weekday < 1 || weekday > 7) return false;
  if (cal::DayOfWeek(cal::DaysFromCivil(year, month, day)) != weekday - 1) return false;
  if (ordinal == 0) return true;
  // From the start, days 8 to 14 are position 2. From the end of a 31-day month, days 25 to 31 are
  // position 1, as (31 - 25) / 7 + 1 = 1.
  const int position = entry > 0 ? (day - 1) / 7 + 1 : (cal::DaysInMonth(year, month) - day) / 7 + 1;
  return position == ordinal;
}

bool MatchesMonthDay(std::span<const std::int32_t> monthDays, int year, int month, int day) {
  const int length = cal::DaysInMonth(year, month);
  return std::any_of(monthDays.begin(), monthDays.end(), [&](std::int32_t d) {
    // Negative days count back from the end: -1 in a 30-day month is 30 - 1 + 1 = 30. Zero matches
    // nothing.
    return d > 0 ? d == day : d < 0 && length + d + 1 == day;
  });
}

// The latest onset of a yearly rule in one year at or before limit, or kNoOnset.
std::int64_t LatestInYear(const TimeZoneObservance& o, int year, std::int64_t timeOfDay, std::int64_t limit) {
  const auto months = Entries(o.rule.byMonth);
  const auto days = Entries(o.rule.byDay);
  const auto monthDays = Entries(o.rule.byMonthDay);
  std::int64_t best = kNoOnset;
  for (int month = 1; month <= 12; ++month) {
    // Without BYMONTH the rule stays in the month of DTSTART.
    const bool named = months.empty() ? month == o.dtStart.month
                                      : std::find(months.begin(), months.end(), month) != months.end();
    if (!named) continue;
    for (int day = 1; day <= cal::DaysInMonth(year, month); ++day) {
      bool match = true;
      if (!days.empty()) {
        match = std::any_of(days.begin(), days.end(), [&](std::int32_t e) { return MatchesDay(e, year, month, day); });
      }
      // BYDAY and BYMONTHDAY must both hold when both are given: Sunday with days 8 to 14 leaves
      // just the second Sunday. With neither, the day of DTSTART decides.
      if (match && !monthDays.empty()) match = MatchesMonthDay(monthDays, year, month, day);
      if (match && days.empty() && monthDays.empty()) match = day == o.dtStart.day;
      if (!match) continue;
      const std::int64_t onset = DaySeconds(year, month, day) + timeOfDay;
      if (onset <= limit) best = std::max(best, onset);
    }
  }
  return best;
}

// The latest onset of an observance at or before the local wall time, or kNoOnset.
std::int64_t LatestOnset(const TimeZoneObservance& o, std::int64_t local) {
  const std::optional<std::int64_t> start = WallSeconds(o.dtStart);
  std::int64_t best = kNoOnset;
  // DTSTART is an onset in its own right, even when the rule would not produce it.
  if (start && *start <= local) best = *start;
  for (const DateTimeParts& rdate : o.rdates) {
    std::optional<std::int64_t> at = WallSeconds(rdate);
    // An RDATE in UTC is moved to the wall clock in use before the change, the scale of the other
    // onsets.
    if (at && rdate.utc) *at += o.offsetFrom;
    if (at && *at <= local) best = std::max(best, *at);
  }
  // Rules of other frequencies add nothing beyond DTSTART and the RDATEs. An interval below 1 must
  // stop here, as the loop below divides by it.
  if (!start || o.rule.frequency != kYearly || o.rule.interval < 1 || best == kNoOnset) return best;

  // A yearly rule: look from the latest year it may reach back to the year of DTSTART.
  std::int64_t limit = local;
  // An UNTIL that forms no valid date sets no limit. 07:00 UTC with an offsetFrom of -0500 allows
  // an onset at 02:00 that day, and a date alone reaches to its last second.
  if (const auto until = WallSeconds(o.rule.until)) {
    // UNTIL is UTC; the onsets are wall times before the change.
    limit = std::min(limit, o.rule.until.utc ? *until + o.offsetFrom : *until + (o.rule.until.dateOnly ? kSecondsPerDay - 1 : 0));
  }
  const int firstYear = o.dtStart.year;
  // The division rounds toward zero, so before 1601 the day can come out one late; limit still
  // drops onsets after the time asked for.
  int lastYear = cal::CivilFromDays(local / kSecondsPerDay).year;
  if (o.rule.count > 0) {
    // With a count of 3 and an interval of 2 from 1970, the last year is 1970 + 2 * 2 = 1974. The
    // 64-bit product keeps a huge count from overflowing.
    const std::int64_t countYear = firstYear + static_cast<std::int64_t>(o.rule.count - 1) * o.rule.interval;
    lastYear = static_cast<int>(std::min<std::int64_t>(lastYear, countYear));
  }
  const std::int64_t timeOfDay = *start - DaySeconds(o.dtStart.year, o.dtStart.month, o.dtStart.day);
  // The calendar repeats every 400 years: a rule that matches in none of 400 of its years never does.
  int yearsLeft = 400;
  for (int year = lastYear; year >= firstYear && yearsLeft > 0; --year) {
    // Years between intervals are passed over before yearsLeft is reduced, so the budget covers
    // 400 years of the rule itself.
    if ((year - firstYear) % o.rule.interval != 0) continue;
    --yearsLeft;
    const std::int64_t onset = LatestInYear(o, year, timeOfDay, limit);
    // Going backwards, the first hit is the latest. Matches before DTSTART in its own year do not
    // count, and an RDATE already in best may still be later.
    if (onset != kNoOnset && onset >= *start) return std::max(best, onset);
  }
  return best;
}

}  // namespace

std::optional<std::int64_t> WallSeconds(const DateTimeParts& parts) {
  if (!ValidDate(parts.year, parts.month, parts.day)) return std::nullopt;
  if (parts.dateOnly) return DaySeconds(parts.year, parts.month, parts.day);
  // Second 60, a leap second, is accepted and equals the first second of the next minute.
  if (parts.hour < 0 || parts.hour > 23 || parts.minute < 0 || parts.minute > 59 || parts.second < 0 ||
      parts.second > 60) {
    return std::nullopt;
  }
  return DaySeconds(parts.year, parts.month, parts.day) + parts.hour * 3600 + parts.minute * 60 + parts.second;
}

DateTimeParts PartsFromWallSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  // Division rounds toward zero, so times before 1601 borrow a day: -1 becomes day -1 with 86399
  // seconds, which is 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const cal::Civil civil = cal::CivilFromDays(days);
  DateTimeParts parts;
  parts.year = civil.year;
  parts.month = civil.month;
  parts.day = civil.day;
  parts.hour = static_cast<int>(rest / 3600);
  parts.minute = static_cast<int>(rest % 3600 / 60);
  parts.second = static_cast<int>(rest % 60);
  return parts;
}

namespace {

// The pointer refers into the zone's own observances, so it lasts only as long as they stay in
// place.
struct InForce {
  const TimeZoneObservance* observance = nullptr;
  std::int64_t onset = kNoOnset;
};

InForce FindInForce(const TimeZoneDefinition& zone, std::int64_t localSeconds) {
  InForce chosen;
  for (const TimeZoneObservance& o : zone.observances) {
    const std::int64_t onset = LatestOnset(o, localSeconds);
    // On equal onsets the observance listed later wins.
    if (onset != kNoOnset && (chosen.observance == nullptr || onset >= chosen.onset)) chosen = {&o, onset};
  }
  return chosen;
}

}  // namespace

const TimeZoneObservance* ObservanceAt(const TimeZoneDefinition& zone, std::int64_t localSeconds) {
  return FindInForce(zone, localSeconds).observance;
}

std::int32_t UtcOffsetAt(const TimeZoneDefinition& zone, std::int64_t localSeconds) {
  // With clocks going from 02:00 to 03:00, the onset is 02:00 and the gap 3600 seconds: 02:30
  // still gets offsetFrom, 03:00 gets offsetTo.
  if (const InForce in = FindInForce(zone, localSeconds); in.observance != nullptr) {
    const TimeZoneObservance& o = *in.observance;
    // A wall time that the change skips reads with the offset before it.
    const bool skipped = o.offsetTo > o.offsetFrom && localSeconds < in.onset + (o.offsetTo - o.offsetFrom);
    return skipped ? o.offsetFrom : o.offsetTo;
  }
  // Before every onset: the offset in force before the earliest one.
  const TimeZoneObservance* earliest = nullptr;
  std::int64_t earliestStart = std::numeric_limits<std::int64_t>::max();
  for (const TimeZoneObservance& o : zone.observances) {
    const std::int64_t start = WallSeconds(o.dtStart).value_or(std::numeric_limits<std::int64_t>::max());
    // The null test lets an observance with an invalid DTSTART be chosen when there is no better
    // one.
    if (earliest == nullptr || start < earliestStart) {
      earliest = &o;
      earliestStart = start;
    }
  }
  return earliest ? earliest->offsetFrom : 0;
}

std::optional<std::int32_t> UtcOffsetAtUtc(const TimeZoneDefinition& zone, std::int64_t utcSeconds) {
  std::vector<std::int32_t> tried;
  for (const TimeZoneObservance& o : zone.observances) {
    // Before the first onset only an offsetFrom can be right, so both offsets are candidates.
    for (const std::int32_t offset : {o.offsetTo, o.offsetFrom}) {
      if (std::find(tried.begin(), tried.end(), offset) != tried.end()) continue;
      tried.push_back(offset);
      // An offset counts only if the wall time it gives reads back with that same offset. If
      // clocks fall from -0400 to -0500 at 02:00, 06:30 UTC gives 02:30 or 01:30, which read as
      // -0500 and -0400, so neither fits.
      if (UtcOffsetAt(zone, utcSeconds + offset) == offset) return offset;
    }
  }
  return std::nullopt;
}

}  // namespace quillet
