"""The peers of the Windows Calendar store's main road: python3-icalendar standing in for the
calendar program, and python3-vobject reading what the exchange reports. Run with Debian's
/usr/bin/python3.

  calendar_peer.py make FILE          write the user's calendar (New York zone, a weekly meeting
                                      with a rule without WKST, a DAILY;INTERVAL=3;BYDAY rule, an
                                      all-day event, plain events, a to-do, attendees, the
                                      calendar's name, CALSCALE and METHOD)
  calendar_peer.py parts FILE         print, as JSON lines, what the store must keep: the values
                                      of PRODID, CALSCALE, METHOD and X-WR-CALNAME, each VTODO and
                                      VTIMEZONE as python3-icalendar writes it, and the attendees
                                      of each event
  calendar_peer.py edit FILE UID SUMMARY GONE
                                      give event UID the summary and delete event GONE
  calendar_peer.py vcal FILE...       read vCalendar 1.0 texts with python3-vobject: print
                                      [summary, DTSTART, RRULE as raw text or null, all-day flag]
"""
import datetime
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ical_peer  # noqa: E402

UTC = datetime.timezone.utc
NEW_YORK = "America/New_York"


def event(uid, summary, start, end, zone=None, rule=None):
    import icalendar
    e = icalendar.Event()
    e.add("uid", uid)
    e.add("dtstamp", datetime.datetime(2024, 1, 2, 12, tzinfo=UTC))
    e.add("summary", summary)
    params = {"TZID": zone} if zone else {}
    e.add("dtstart", start, parameters=params)
    e.add("dtend", end, parameters=params)
    if rule:
        e.add("rrule", icalendar.vRecur.from_ical(rule))
    return e


def make(path):
    import icalendar
    calendar = icalendar.Calendar()
    calendar.add("version", "2.0")
    calendar.add("prodid", "-//Peer//Calendar program//EN")
    calendar.add("calscale", "GREGORIAN")
    calendar.add("method", "PUBLISH")
    calendar.add("x-wr-calname", "Home")
    calendar.add_component(ical_peer.vtimezone(NEW_YORK, range(2023, 2027)))
    t = datetime.datetime
    meeting = event("meeting@peer", "Team meeting", t(2024, 3, 3, 10), t(2024, 3, 3, 11), NEW_YORK,
                    "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,TU;COUNT=8")
    meeting.add("attendee", "mailto:jane@example.org", parameters={"CN": "Doe, Jane", "ROLE": "REQ-PARTICIPANT"})
    meeting.add("attendee", "mailto:max@example.org", parameters={"CN": "Max"})
    calendar.add_component(meeting)
    calendar.add_component(event("every3@peer", "Every third day", t(2024, 3, 4, 9, tzinfo=UTC),
                                 t(2024, 3, 4, 10, tzinfo=UTC), rule="FREQ=DAILY;INTERVAL=3;BYDAY=MO,WE;COUNT=6"))
    calendar.add_component(event("holiday@peer", "Holiday", datetime.date(2024, 7, 4), datetime.date(2024, 7, 5)))
    calendar.add_component(event("lunch@peer", "Lunch", t(2024, 3, 12, 12), t(2024, 3, 12, 13), NEW_YORK))
    calendar.add_component(event("dentist@peer", "Dentist", t(2024, 3, 13, 15, tzinfo=UTC),
                                 t(2024, 3, 13, 16, tzinfo=UTC)))
    calendar.add_component(event("review@peer", "Review", t(2024, 3, 14, 9), t(2024, 3, 14, 10), NEW_YORK))
    calendar.add_component(event("old@peer", "Old", t(2024, 3, 15, 9, tzinfo=UTC), t(2024, 3, 15, 10, tzinfo=UTC)))
    todo = icalendar.Todo()
    todo.add("uid", "todo@peer")
    todo.add("dtstamp", datetime.datetime(2024, 1, 2, 12, tzinfo=UTC))
    todo.add("summary", "Buy milk")
    calendar.add_component(todo)
    with open(path, "wb") as f:
        f.write(calendar.to_ical())


def read(path):
    import icalendar
    with open(path, "rb") as f:
        return icalendar.Calendar.from_ical(f.read())


def parts(path):
    calendar = read(path)
    for name in ("PRODID", "CALSCALE", "METHOD", "X-WR-CALNAME"):
        values = calendar.get(name)
        values = values if isinstance(values, list) else [] if values is None else [values]
        print(json.dumps([name] + [str(v) for v in values]))
    for component in calendar.subcomponents:
        if component.name in ("VTODO", "VTIMEZONE"):
            print(json.dumps([component.name, component.to_ical().decode()]))
        if component.name == "VEVENT":
            attendees = component.get("ATTENDEE")
            attendees = attendees if isinstance(attendees, list) else [] if attendees is None else [attendees]
            if attendees:
                print(json.dumps(["ATTENDEE", str(component.get("UID"))] +
                                 [[str(a), sorted(a.params.items())] for a in attendees]))


def edit(path, uid, summary, gone):
    calendar = read(path)
    calendar.subcomponents = [c for c in calendar.subcomponents if str(c.get("UID", "")) != gone]
    for component in calendar.walk("VEVENT"):
        if str(component.get("UID")) == uid:
            component["SUMMARY"] = summary
    with open(path, "wb") as f:
        f.write(calendar.to_ical())


def vcal(paths):
    import vobject
    for path in paths:
        with open(path, encoding="utf-8", newline="") as f:
            item = vobject.readOne(f.read())
        e = item.vevent
        rule = e.contents.get("rrule")
        allday = e.contents.get("x-duridodod-alldayevent")
        print(json.dumps([e.summary.value, e.dtstart.value if isinstance(e.dtstart.value, str) else
                          e.dtstart.value.strftime("%Y%m%dT%H%M%S") + ("Z" if e.dtstart.value.tzinfo else ""),
                          rule[0].value if rule else None, allday[0].value if allday else None]))


def main():
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2])
    elif command == "parts":
        parts(sys.argv[2])
    elif command == "edit":
        edit(*sys.argv[2:6])
    elif command == "vcal":
        vcal(sys.argv[2:])
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
