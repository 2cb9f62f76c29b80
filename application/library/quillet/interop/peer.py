"""The independent peers of the converter tests: python3-vobject for vCard, vCalendar and vNote
texts, and Python's email package for MIME messages. Run with Debian's /usr/bin/python3.

  peer.py vformat-read FILE       print each property of a vCard/vCalendar/vNote as a JSON line
  peer.py vcard-write FILE        write a vCard 2.1 with single-line values
  peer.py mime-read FILE          print the headers, the parts (with their bytes in base64) and the
                                  defects of a message, one JSON line each
  peer.py mime-write FILE KIND    write a message; KIND is 7bit, 8bit or quoted-printable
  peer.py mime-write-parts FILE   write a message whose HTML alternative has a name and whose text
                                  file is attached inline in base64
"""
import base64
import email
import email.policy
import json
import sys
from email.message import EmailMessage

import vobject


def value_of(prop):
    value = prop.value
    if isinstance(value, vobject.vcard.Name):
        return [value.family, value.given, value.additional, value.prefix, value.suffix]
    if isinstance(value, vobject.vcard.Address):
        return [value.box, value.extended, value.street, value.city, value.region, value.code, value.country]
    if isinstance(value, list):
        return value
    if hasattr(value, "isoformat"):
        return value.strftime("%Y%m%dT%H%M%S") + ("Z" if getattr(value, "tzinfo", None) else "")
    return value


def vformat_read(path):
    with open(path, encoding="utf-8", newline="") as f:
        component = vobject.readOne(f.read())
    if component.name == "VCALENDAR":
        component = component.vevent
    for child in component.getChildren():
        print(json.dumps([child.name, value_of(child)]))


def vcard_write(path):
    card = vobject.vCard()
    card.add("version").value = "2.1"
    card.add("n").value = vobject.vcard.Name(family="Doe", given="Jane", additional="Q", prefix="Dr.", suffix="Jr.")
    card.add("fn").value = "Jane Doe"
    tel = card.add("tel")
    tel.value = "+1 555 0100"
    tel.type_param = "CELL"
    tel = card.add("tel")
    tel.value = "+1 555 0101"
    tel.type_param = "WORK"
    card.add("email").value = "jane@example.com"
    adr = card.add("adr")
    adr.value = vobject.vcard.Address(street="1 Main St", city="Town", region="ST", code="12345", country="Land")
    adr.type_param = "HOME"
    card.add("org").value = ["ACME", "R&D"]
    card.add("title").value = "Boss"
    card.add("note").value = "a note, with comma; and semicolon"
    card.add("url").value = "http://example.com/jane"
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(card.serialize())


def mime_read(path):
    with open(path, "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.compat32)
    for name, value in message.items():
        print(json.dumps([name, str(value)]))
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        print(json.dumps(["part", part.get_content_type(), part.get_content_charset() or "",
                          part.get("Content-Transfer-Encoding") or "", part.get_param("name") or "",
                          base64.b64encode(payload).decode("ascii")]))
    defects = sorted({type(d).__name__ for part in message.walk() for d in part.defects})
    print(json.dumps(["defects"] + defects))


def mime_write(path, kind):
    message = EmailMessage(policy=email.policy.SMTP)
    message["From"] = "Jane Doe <jane@example.com>"
    message["To"] = "bob@example.org, \"Carol\" <carol@example.net>"
    message["Subject"] = "Greetings"
    message["Date"] = "Tue, 15 Dec 2026 10:49:18 +0000"
    text = "Hello Bob,\nx = 5; caf\u00e9\n" if kind != "7bit" else "Hello Bob,\nx = 5\n"
    message.set_content(text, charset="utf-8" if kind != "7bit" else "us-ascii", cte=kind)
    message.add_attachment(bytes(range(256)), maintype="application", subtype="octet-stream",
                           filename="data.bin", params={"name": "data.bin"})
    with open(path, "wb") as f:
        f.write(message.as_bytes())


def mime_write_parts(path):
    message = EmailMessage(policy=email.policy.SMTP)
    message["From"] = "Jane Doe <jane@example.com>"
    message["Subject"] = "Notes"
    message.set_content("Hello Bob,\n")
    message.add_alternative("<p>Hello Bob,</p>\n", subtype="html", params={"name": "page.html"})
    message.add_attachment("notes\n", filename="notes.txt", disposition="inline", cte="base64")
    with open(path, "wb") as f:
        f.write(message.as_bytes())


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "vformat-read":
        vformat_read(sys.argv[2])
    elif command == "vcard-write":
        vcard_write(sys.argv[2])
    elif command == "mime-read":
        mime_read(sys.argv[2])
    elif command == "mime-write":
        mime_write(sys.argv[2], sys.argv[3])
    elif command == "mime-write-parts":
        mime_write_parts(sys.argv[2])
