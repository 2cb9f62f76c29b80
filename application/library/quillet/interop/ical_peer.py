"""The independent peers of the iCalendar tests: python3-icalendar with python3-dateutil, and
libical through GObject introspection (ICalGLib). Run with Debian's /usr/bin/python3.

  ical_peer.py read PEER FILE         print each event of the file as one JSON line:
                                      [uid, summary, description, location, start, end, trigger,
                                       occurrences], instants in UTC ("20090315T143000Z") or dates
                                      ("20090315"), occurrences of the rule over two years from
                                      the start; then ["components", name, count] for every other
                                      kind of component. PEER is icalendar or libical.
  ical_peer.py write PEER FILE        write a calendar with time zones (Sydney, New York) and
                                      events in them; print [uid, start, end] in UTC per event
  ical_peer.py expand FILE            print [uid, occurrences] per event, by dateutil's rrule over
                                      two years from the start
"""
import datetime
import json
import sys
import zoneinfo

UTC = datetime.timezone.utc
YEARS = 2
LIMIT = 2000


def instant(value):
    if isinstance(value, datetime.datetime):
        if value.tzinfo is None:
            raise SystemExit("floating time in a file that should hold none: %r" % value)
        return value.astimezone(UTC).strftime("%Y%m%dT%H%M%SZ")
    return value.strftime("%Y%m%d")


# ---- python3-icalendar and dateutil ----

def dateutil_occurrences(event):
    """The rule expanded in the wall time of its start: a start with a TZID that the system's zone
    data knows runs in that zone, so occurrences keep their hour across daylight-saving changes."""
    from dateutil import rrule
    rule = event.get("RRULE")
    if rule is None:
        return []
    start = event.decoded("DTSTART")
    text = rule.to_ical().decode()
    if not isinstance(start, datetime.datetime):
        # An all-day rule's UNTIL is a date, which dateutil wants as floating.
        first = datetime.datetime(start.year, start.month, start.day)
        parsed = rrule.rrulestr(text, dtstart=first, ignoretz=True)
        end = first + datetime.timedelta(days=366 * YEARS)
        return [d.strftime("%Y%m%d") for d in parsed.between(first, end, inc=True)][:LIMIT]
    tzid = event.get("DTSTART").params.get("TZID")
    if tzid:
        try:
            first = start.replace(tzinfo=None).replace(tzinfo=zoneinfo.ZoneInfo(tzid))
        except zoneinfo.ZoneInfoNotFoundError:
            raise SystemExit("no zone data for " + tzid)
    else:
        first = start.astimezone(UTC)
    parsed = rrule.rrulestr(text, dtstart=first)
    end = first + datetime.timedelta(days=366 * YEARS)
    return [instant(d) for d in parsed.between(first, end, inc=True)][:LIMIT]


def trigger_of(alarms):
    return [a.get("TRIGGER").to_ical().decode() for a in alarms if a.get("TRIGGER") is not None]


def read_icalendar(path):
    import icalendar
    with open(path, "rb") as f:
        calendar = icalendar.Calendar.from_ical(f.read())
    others = {}
    for component in calendar.subcomponents:
        if component.name != "VEVENT":
            others[component.name] = others.get(component.name, 0) + 1
            continue
        alarms = [c for c in component.subcomponents if c.name == "VALARM"]
        print(json.dumps([str(component.get("UID", "")), str(component.get("SUMMARY", "")),
                          str(component.get("DESCRIPTION", "")), str(component.get("LOCATION", "")),
                          instant(component.decoded("DTSTART")), instant(component.decoded("DTEND")),
                          trigger_of(alarms), dateutil_occurrences(component)]))
    for name, count in sorted(others.items()):
        print(json.dumps(["components", name, count]))


def expand(path):
    import icalendar
    with open(path, "rb") as f:
        calendar = icalendar.Calendar.from_ical(f.read())
    for event in calendar.walk("VEVENT"):
        print(json.dumps([str(event.get("UID", "")), dateutil_occurrences(event)]))


# ---- libical ----

def libical():
    import gi
    gi.require_version("ICalGLib", "3.0")
    from gi.repository import ICalGLib
    return ICalGLib


def libical_instant(ical, time):
    if time.is_date():
        return "%04d%02d%02d" % (time.get_year(), time.get_month(), time.get_day())
    utc = time.convert_to_zone(ical.Timezone.get_utc_timezone())
    return "%04d%02d%02dT%02d%02d%02dZ" % (utc.get_year(), utc.get_month(), utc.get_day(), utc.get_hour(),
                                          utc.get_minute(), utc.get_second())


def libical_time(ical, calendar, event, kind):
    prop = event.get_first_property(kind)
    time = prop.get_datetime_with_component(event) if hasattr(prop, "get_datetime_with_component") else None
    if time is None:
        time = event.get_dtstart() if kind == ical.PropertyKind.DTSTART_PROPERTY else event.get_dtend()
    if not time.is_date() and not time.is_utc() and time.get_timezone() is None:
        tzid = prop.get_parameter_as_string("TZID")
        if tzid is None:
            raise SystemExit("floating time in a file that should hold none")
        time.set_timezone(calendar.get_timezone(tzid))
    return time


def libical_occurrences(ical, event, start):
    prop = event.get_first_property(ical.PropertyKind.RRULE_PROPERTY)
    if prop is None:
        return []
    iterator = ical.RecurIterator.new(prop.get_rrule(), start)
    end = start.clone()
    end.adjust(366 * YEARS, 0, 0, 0)
    found = []
    while len(found) < LIMIT:
        time = iterator.next()
        if time.is_null_time() or time.compare(end) > 0:
            break
        found.append(libical_instant(ical, time))
    return found


def read_libical(path):
    ical = libical()
    with open(path, encoding="utf-8", newline="") as f:
        calendar = ical.Component.new_from_string(f.read())
    if calendar is None:
        raise SystemExit("libical could not parse " + path)
    errors = []
    others = {}
    child = calendar.get_first_component(ical.ComponentKind.ANY_COMPONENT)
    while child is not None:
        kind = child.isa()
        if kind != ical.ComponentKind.VEVENT_COMPONENT:
            name = ical.Component.kind_to_string(kind)
            others[name] = others.get(name, 0) + 1
        child = calendar.get_next_component(ical.ComponentKind.ANY_COMPONENT)
    event = calendar.get_first_component(ical.ComponentKind.VEVENT_COMPONENT)
    while event is not None:
        prop = event.get_first_property(ical.PropertyKind.XLICERROR_PROPERTY)
        while prop is not None:
            errors.append(prop.as_ical_string())
            prop = event.get_next_property(ical.PropertyKind.XLICERROR_PROPERTY)
        start = libical_time(ical, calendar, event, ical.PropertyKind.DTSTART_PROPERTY)
        end = libical_time(ical, calendar, event, ical.PropertyKind.DTEND_PROPERTY)
        triggers = []
        alarm = event.get_first_component(ical.ComponentKind.VALARM_COMPONENT)
        while alarm is not None:
            trigger = alarm.get_first_property(ical.PropertyKind.TRIGGER_PROPERTY)
            if trigger is not None:
                triggers.append(trigger.get_value_as_string())
            alarm = event.get_next_component(ical.ComponentKind.VALARM_COMPONENT)
        print(json.dumps([event.get_uid() or "", event.get_summary() or "", event.get_description() or "",
                          event.get_location() or "", libical_instant(ical, start), libical_instant(ical, end),
                          triggers, libical_occurrences(ical, event, start)]))
        event = calendar.get_next_component(ical.ComponentKind.VEVENT_COMPONENT)
    for name, count in sorted(others.items()):
        print(json.dumps(["components", name, count]))
    for error in errors:
        print(json.dumps(["error", error]))


# ---- writers ----

# uid, zone, local start, minutes
EVENTS = [
    ("sydney-summer@peer", "Australia/Sydney", datetime.datetime(2024, 1, 15, 9, 30), 90),
    ("sydney-winter@peer", "Australia/Sydney", datetime.datetime(2024, 7, 15, 9, 30), 60),
    ("sydney-change@peer", "Australia/Sydney", datetime.datetime(2024, 4, 7, 1, 30), 30),
    ("newyork-summer@peer", "America/New_York", datetime.datetime(2024, 7, 4, 18, 0), 120),
    ("newyork-winter@peer", "America/New_York", datetime.datetime(2024, 12, 24, 23, 0), 120),
    ("newyork-old@peer", "America/New_York", datetime.datetime(2005, 4, 1, 12, 0), 60),
]


def expected(uid, zone, start, minutes):
    local = start.replace(tzinfo=zoneinfo.ZoneInfo(zone))
    return [uid, instant(local), instant(local + datetime.timedelta(minutes=minutes))]


def transitions(zone, years):
    """The changes of a zone in the given years, as (local wall time before, offset from, offset to,
    is daylight, name), found by scanning hours."""
    tz = zoneinfo.ZoneInfo(zone)
    found = []
    for year in years:
        t = datetime.datetime(year, 1, 1, tzinfo=UTC)
        end = datetime.datetime(year + 1, 1, 1, tzinfo=UTC)
        before = t.astimezone(tz).utcoffset()
        while t < end:
            t += datetime.timedelta(minutes=30)
            after = t.astimezone(tz).utcoffset()
            if after != before:
                wall = (t + before).replace(tzinfo=None)
                found.append((wall, before, after, bool(t.astimezone(tz).dst()), t.astimezone(tz).tzname()))
                before = after
    return found


def offset_text(delta):
    seconds = int(delta.total_seconds())
    sign = "+" if seconds >= 0 else "-"
    seconds = abs(seconds)
    return "%s%02d%02d" % (sign, seconds // 3600, seconds % 3600 // 60)


def vtimezone(zone, years):
    """A VTIMEZONE with one fixed observance per change in the years (RDATE-less history, as many
    producers write them)."""
    import icalendar
    timezone = icalendar.Timezone()
    timezone.add("tzid", zone)
    for wall, before, after, daylight, name in transitions(zone, years):
        observance = icalendar.TimezoneDaylight() if daylight else icalendar.TimezoneStandard()
        observance.add("dtstart", wall)
        observance.add("tzoffsetfrom", before)
        observance.add("tzoffsetto", after)
        observance.add("tzname", name)
        timezone.add_component(observance)
    return timezone


def write_icalendar(path):
    """A VTIMEZONE per zone with one fixed observance per change (RDATE-less history, as many
    producers write them), and the events with TZID times."""
    import icalendar
    calendar = icalendar.Calendar()
    calendar.add("prodid", "-//peer//python-icalendar//EN")
    calendar.add("version", "2.0")
    for zone in ("Australia/Sydney", "America/New_York"):
        calendar.add_component(vtimezone(zone, range(2004, 2027)))
    for uid, zone, start, minutes in EVENTS:
        event = icalendar.Event()
        event.add("uid", uid)
        event.add("dtstamp", datetime.datetime(2024, 1, 1, tzinfo=UTC))
        event.add("summary", "Event " + uid)
        event.add("dtstart", start, parameters={"TZID": zone})
        event.add("dtend", start + datetime.timedelta(minutes=minutes), parameters={"TZID": zone})
        calendar.add_component(event)
        print(json.dumps(expected(uid, zone, start, minutes)))
    with open(path, "wb") as f:
        f.write(calendar.to_ical())


def write_libical(path):
    """Time zones as libical builds them from the system's zone data (RRULEs and history)."""
    ical = libical()
    calendar = ical.Component.new_vcalendar()
    calendar.add_property(ical.Property.new_version("2.0"))
    calendar.add_property(ical.Property.new_prodid("-//peer//libical//EN"))
    zones = {}
    for zone in ("Australia/Sydney", "America/New_York"):
        timezone = ical.Timezone.get_builtin_timezone(zone)
        if timezone is None:
            raise SystemExit("libical has no zone " + zone)
        zones[zone] = timezone
        calendar.add_component(timezone.get_component().clone())
    for uid, zone, start, minutes in EVENTS:
        event = ical.Component.new_vevent()
        event.set_uid(uid)
        event.set_summary("Event " + uid)
        for kind, moment in (("DTSTART", start), ("DTEND", start + datetime.timedelta(minutes=minutes))):
            time = ical.Time.new_from_string(moment.strftime("%Y%m%dT%H%M%S"))
            time.set_timezone(zones[zone])
            prop = ical.Property.new_dtstart(time) if kind == "DTSTART" else ical.Property.new_dtend(time)
            prop.set_parameter(ical.Parameter.new_tzid(zones[zone].get_tzid()))
            event.add_property(prop)
        calendar.add_component(event)
        print(json.dumps(expected(uid, zone, start, minutes)))
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(calendar.as_ical_string())


def main(argv):
    command = argv[1]
    if command == "read":
        (read_icalendar if argv[2] == "icalendar" else read_libical)(argv[3])
    elif command == "write":
        (write_icalendar if argv[2] == "icalendar" else write_libical)(argv[3])
    elif command == "expand":
        expand(argv[2])
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
