"""The independent peer of the mail-store exchange tests: Python's email package makes the
messages that the mail program stores and reads what the exchange reports; python3-vobject reads
the reported vCards. Run with Debian's /usr/bin/python3.

  mail_store_peer.py make DIR             write plain.eml, alternative.eml, mixed.eml, utf8.eml,
                                          high.eml and later.eml into DIR
  mail_store_peer.py same ORIGINAL VMSG   exit 0 when the vMessage's body has the original's root
                                          headers, parts and part bytes and no attachment
                                          disposition; else print the difference, exit 1
  mail_store_peer.py parts EML            print each leaf part: type, disposition, file name
  mail_store_peer.py vcard VCF            print N, FN, TEL, EMAIL and ADR (then BDAY and URL
                                          when present) as JSON lines
  mail_store_peer.py phone-vcards DIR     write the vCards 2.1 a phone sends: anna.vcf (N, FN,
                                          work and cell TEL, EMAIL, home ADR, BDAY, https URL),
                                          sam.vcf, ben.vcf (a cell number), acme.vcf (with ORG)
"""
import email
import email.policy
import json
import os
import sys
from email.message import EmailMessage

PDF = b"%PDF-1.4\n" + bytes(range(256)) * 8 + b"\n%%EOF\n"


def message(subject, sender="Anna <anna@example.org>"):
    m = EmailMessage(policy=email.policy.SMTP)
    m["From"] = sender
    m["To"] = "Ben <ben@example.net>"
    m["Subject"] = subject
    m["Date"] = "Tue, 15 Dec 2026 04:07:36 +0800"
    m["Message-ID"] = "<%s@example.org>" % subject.encode("utf-8").hex()[:16]
    return m


def make(directory):
    plain = message("plain")
    plain.set_content("Hello,\nplain text.\n")
    alternative = message("alternative")
    alternative.set_content("plain part\n")
    alternative.add_alternative("<p>html part</p>\n", subtype="html")
    mixed = message("mixed")
    mixed.set_content("see the report\n")
    mixed.add_attachment(PDF, maintype="application", subtype="pdf", filename="report.pdf")
    utf8 = message("Grüße aus Köln")
    utf8.set_content("Schöne Grüße\n")
    high = message("high id")
    high.set_content("above 0x80000000\n")
    later = message("later")
    later.set_content("added later\n")
    for name, m in [("plain", plain), ("alternative", alternative), ("mixed", mixed), ("utf8", utf8),
                    ("high", high), ("later", later)]:
        data = m.as_bytes()
        if name == "mixed":
            # The file name on a tab-folded line of the disposition.
            data = data.replace(b'Content-Disposition: attachment; filename="report.pdf"',
                                b'Content-Disposition: attachment;\r\n\tfilename="report.pdf"')
            assert b"\r\n\tfilename" in data
        with open(os.path.join(directory, name + ".eml"), "wb") as f:
            f.write(data)


def body_of(vmsg):
    start = vmsg.index(b"BEGIN:VBODY\r\n") + len(b"BEGIN:VBODY\r\n")
    end = vmsg.rindex(b"\r\nEND:VBODY")
    return vmsg[start:end]


def leaves(m):
    return [(p.get_content_type(), sorted(p.get_params() or []), p.get_payload(decode=True))
            for p in m.walk() if not p.is_multipart()]


def same(original_path, vmsg_path):
    with open(original_path, "rb") as f:
        original = email.message_from_bytes(f.read(), policy=email.policy.default)
    with open(vmsg_path, "rb") as f:
        reported = email.message_from_bytes(body_of(f.read()), policy=email.policy.default)
    problems = []
    if list(original.items()) != list(reported.items()):
        problems.append("root headers: %r != %r" % (original.items(), reported.items()))
    if leaves(original) != leaves(reported):
        problems.append("parts: %r != %r" % (leaves(original), leaves(reported)))
    for part in reported.walk():
        if part.get_content_disposition() == "attachment":
            problems.append("disposition left in %s" % part.get_content_type())
    if reported.defects or any(p.defects for p in reported.walk()):
        problems.append("defects: %r" % [p.defects for p in reported.walk()])
    print("\n".join(problems))
    return 1 if problems else 0


def parts(path):
    with open(path, "rb") as f:
        m = email.message_from_bytes(f.read(), policy=email.policy.default)
    for p in m.walk():
        if not p.is_multipart():
            print(json.dumps([p.get_content_type(), p.get_content_disposition(), p.get_filename(),
                              len(p.get_payload(decode=True) or b"")]))


def vcard(path):
    import vobject
    with open(path, encoding="utf-8", newline="") as f:
        card = vobject.readOne(f.read())
    n = card.n.value
    print(json.dumps(["N", [n.family, n.given]]))
    print(json.dumps(["FN", card.fn.value]))
    for tel in card.contents.get("tel", []):
        print(json.dumps(["TEL", tel.value]))
    for mail in card.contents.get("email", []):
        print(json.dumps(["EMAIL", mail.value]))
    for adr in card.contents.get("adr", []):
        a = adr.value
        print(json.dumps(["ADR", [a.street, a.city, a.code, a.country]]))
    for bday in card.contents.get("bday", []):
        print(json.dumps(["BDAY", bday.value.replace("-", "")]))
    for url in card.contents.get("url", []):
        print(json.dumps(["URL", url.value]))


def phone_vcards(directory):
    import vobject

    def card(family, given, **values):
        c = vobject.vCard()
        c.add("version").value = "2.1"
        c.add("n").value = vobject.vcard.Name(family=family, given=given)
        c.add("fn").value = (given + " " + family).strip()
        for kind, number in values.get("tel", []):
            tel = c.add("tel")
            tel.value = number
            tel.type_param = kind
        if "email" in values:
            mail = c.add("email")
            mail.value = values["email"]
            mail.type_param = "INTERNET"
        if "adr" in values:
            adr = c.add("adr")
            adr.value = vobject.vcard.Address(**values["adr"])
            adr.type_param = "HOME"
        if "bday" in values:
            c.add("bday").value = values["bday"]
        if "url" in values:
            c.add("url").value = values["url"]
        if "org" in values:
            c.add("org").value = [values["org"]]
        return c.serialize()

    cards = {
        "anna": card("Doe", "Anna", tel=[("WORK", "+49 30 1"), ("CELL", "+49 170 1")], email="anna@example.org",
                     adr=dict(street="1 Main St", city="Bonn", code="53111", country="Germany"), bday="1980-05-17",
                     url="https://example.org/anna"),
        "sam": card("Same", "Sam", tel=[("CELL", "+49 170 7")]),
        "ben": card("Doe", "ben", tel=[("CELL", "+49 170 2")]),
        "acme": card("Corp", "Acme", org="Acme"),
    }
    for name, text in cards.items():
        with open(os.path.join(directory, name + ".vcf"), "w", encoding="utf-8", newline="") as f:
            f.write(text)


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2])
    elif command == "same":
        sys.exit(same(sys.argv[2], sys.argv[3]))
    elif command == "parts":
        parts(sys.argv[2])
    elif command == "vcard":
        vcard(sys.argv[2])
    elif command == "phone-vcards":
        phone_vcards(sys.argv[2])
