// The offset of a VTIMEZONE at a local time: the observance in force is the one whose latest
// onset (its DTSTART, an occurrence of its yearly RRULE or an RDATE) at or before that time is
// the most recent, so both hemispheres and zones with a history of fixed observances come out
// right.
#pragma once

#include <cstdint>
#include <optional>

#include "application/library/quillet/ical_document.h"

namespace quillet {

// Seconds of the parts' wall time counted from 1601-01-01, or nullopt when they form no valid
// date-time.
std::optional<std::int64_t> WallSeconds(const DateTimeParts& parts);
// The parts of wall seconds (flags and zone cleared).
DateTimeParts PartsFromWallSeconds(std::int64_t seconds);

// The observance in force at the local wall time, or null when the definition has none.
const TimeZoneObservance* ObservanceAt(const TimeZoneDefinition& zone, std::int64_t localSeconds);
// Its offset from UTC in seconds (TZOFFSETTO; TZOFFSETFROM for a wall time in the hour that a
// change skips, which thus reads as the time it stands for); before the first onset, the first onset's
// TZOFFSETFROM; 0 for a definition without observances.
std::int32_t UtcOffsetAt(const TimeZoneDefinition& zone, std::int64_t localSeconds);

// The offset of the wall time that stands for a UTC time (both as seconds from 1601-01-01), or
// nullopt when no wall time reads back as that instant (the second pass through a repeated hour
// reads as the first) or the definition has no observances.
std::optional<std::int32_t> UtcOffsetAtUtc(const TimeZoneDefinition& zone, std::int64_t utcSeconds);

}  // namespace quillet
