// The vCard writer line by line (names, escapes, quoted-printable, folds, the call line), cards
// read back by python3-vobject, the listing search, and the listing document checked by xmllint
// against the vCard-listing DTD.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/temp_machine.h"
#include "tarnwell/profiles/pbap_listing.h"
#include "tarnwell/profiles/pbap_vcard.h"

namespace tarnwell {
namespace {

// All 32 bits of the low filter word, so the UID bit (21) is set too and the cards read back by
// vobject carry a handle to compare.
constexpr UINT32 kAll = 0xFFFFFFFF;

// A zero filter does not give an empty card: the tests below still find N, NOTE, TEL and the call
// line with it. UID is the exception and has to be asked for by its bit.
std::string Card(const CContact& c, UINT32 filter = 0) { return c.ToVCard(filter, 0); }

// Matching the CRLF on both sides makes this a whole-line test, so "N:" cannot be satisfied by the
// start of "N:Smith". The first line of a card has no CRLF before it and can't be found this way.
bool HasLine(const std::string& card, const std::string& line) {
  return card.find("\r\n" + line + "\r\n") != std::string::npos;
}

// Each case fills a fresh contact and looks for one complete line in its card. Format 0 is written
// as vCard 2.1 and format 1 as 3.0, and the slots are given by number, so 42 is the note and 46
// the call time.
TEST(PbapVCard, LinesOfEachVersion) {
  struct Case {
    const char* what;
    int format;
    std::vector<std::pair<int, const char*>> props;
    UINT32 call_type;
    const char* line;
  };
  // The pairs to keep in step are the same input under both formats: a backslash and a comma gain
  // a backslash in 3.0 and pass unchanged in 2.1, while a semicolon inside an N component is
  // escaped so that it does not read as a component separator.
  const Case cases[] = {
      {"empty N in 2.1", 0, {}, 0, "N:"},
      {"empty FN in 3.0", 1, {}, 0, "FN:"},
      {"no FN in 2.1", 0, {}, 0, "VERSION:2.1"},
      {"ANSI note as UTF-8 quoted-printable", 0, {{42, "Caf\xE9"}}, 0,
       "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Caf=C3=A9"},
      {"an equals sign is encoded", 0, {{42, "a=b"}}, 0, "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:a=3Db"},
      {"two-line note in 3.0", 1, {{42, "one\r\ntwo"}}, 0, "NOTE:one\\ntwo"},
      {"3.0 escapes backslash and comma", 1, {{42, "a\\b,c;d"}}, 0, "NOTE:a\\\\b\\,c;d"},
      {"2.1 keeps backslash and comma", 0, {{42, "a\\b,c"}}, 0, "NOTE:a\\b,c"},
      {"family name with semicolon", 0, {{4, "Smith;Jones"}}, 0, "N:Smith\\;Jones"},
      {"N components in order", 0, {{4, "F"}, {2, "G"}, {3, "M"}, {6, "S"}}, 0, "N:F;G;M;;S"},
      {"3.0 N escapes comma", 1, {{4, "A,B"}}, 0, "N:A\\,B"},
      {"non-ASCII N is UTF-8 with its charset", 0, {{4, "M\xFCller"}}, 0, "N;CHARSET=UTF-8:M\xC3\xBCller"},
      {"3.0 N in UTF-8", 1, {{4, "M\xFCller"}}, 0, "N:M\xC3\xBCller"},
      {"work address", 0, {{9, "1 Road"}, {11, "Town"}}, 0, "ADR;WORK:;;1 Road;Town"},
      {"3.0 telephone types", 1, {{27, "+1"}}, 0, "TEL;TYPE=CELL:+1"},
      {"work fax", 0, {{32, "+2"}}, 0, "TEL;WORK;FAX:+2"},
      {"3.0 home fax", 1, {{33, "+3"}}, 0, "TEL;TYPE=HOME;TYPE=FAX:+3"},
      {"3.0 e-mail", 1, {{36, "a@b"}}, 0, "EMAIL;TYPE=INTERNET:a@b"},
      {"organisation", 0, {{40, "Co"}, {41, "Dept"}}, 0, "ORG:Co;Dept"},
      {"a call without a type is not written", 0, {{46, "20080303T090507Z"}}, 0, "END:VCARD"},
      {"dialed call", 0, {{46, "20080303T090507Z"}}, 3, "X-IRMC-CALL-DATETIME;DIALED:20080303T090507Z"},
      {"3.0 missed call", 1, {{46, "20080303T090507Z"}}, 1, "X-IRMC-CALL-DATETIME;TYPE=MISSED:20080303T090507Z"},
  };
  for (const Case& c : cases) {
    CContact contact;
    contact.SetFormat(c.format);
    contact.SetCallType(c.call_type);
    for (const auto& [index, text] : c.props) contact.SetText(index, text);
    const std::string card = Card(contact);
    EXPECT_TRUE(HasLine(card, c.line)) << c.what << "\n" << card;
  }
  // A contact with only a note and the default call type must give neither a call line nor, under
  // the zero filter, a UID.
  CContact none;
  none.SetText(42, "x");
  EXPECT_EQ(Card(none).find("X-IRMC"), std::string::npos);
  EXPECT_EQ(Card(none).find("UID"), std::string::npos);
}

TEST(PbapVCard, UidCallTimeAndSlots) {
  CContact c;
  // The UID is the handle as eight lower-case hex digits, padded with zeros: 0x1F becomes
  // 0000001f.
  c.SetHandle(0x1F);
  EXPECT_TRUE(HasLine(Card(c, 1u << 21), "UID:0000001f"));
  // Call times are UTC: 9:05:07 on 3 March 2008.
  c.SetValue(PBAP_PROP_CALL_DATETIME, 1204535107, true);
  EXPECT_STREQ(c.Get(PBAP_PROP_CALL_DATETIME), "20080303T090507Z");
  // Midnight UTC on a leap day in a century year, which exists because 2000 divides by 400.
  // Without the time of day the "Z" goes as well.
  c.SetValue(PBAP_PROP_BDAY, 951782400, false);  // 29 February 2000
  EXPECT_STREQ(c.Get(PBAP_PROP_BDAY), "20000229");
  // Valid slots run from 0 to 46, so PBAP_PROP_COUNT itself is the first bad index. Setting it
  // must store nothing, and reading it must give an empty string and not a null pointer.
  c.SetText(47, "out of range");
  EXPECT_STREQ(c.Get(47), "");
  c.SetText(1, nullptr);
  EXPECT_STREQ(c.Get(1), "");
  // Clear empties the text slots but must leave the handle, which is checked last.
  c.Clear();
  EXPECT_STREQ(c.Get(PBAP_PROP_CALL_DATETIME), "");
  EXPECT_EQ(c.Handle(), 0x1Fu);
}

// Folded lines hold at most 76 characters; a quoted-printable value breaks after its encoded line
// breaks and never inside an escape; a 3.0 value after its "\n".
TEST(PbapVCard, LongValuesFold) {
  CContact c;
  // Four short rows followed by 200 accented letters. Each \xE9 is two bytes in UTF-8 and six
  // characters once encoded (=C3=A9), so the tail alone is 1200 characters and needs at least 16
  // lines of 76.
  std::string note;
  for (int i = 0; i < 4; ++i) note += "Line " + std::to_string(i) + " \xE9t\xE9 caf\xE9\r\n";
  note += std::string(200, '\xE9');
  c.SetText(PBAP_PROP_NOTE, note.c_str());
  const std::string card = Card(c);
  const std::size_t start = card.find("NOTE;");
  const std::size_t end = card.find("\r\nEND:VCARD");
  // The slice runs from the property name to just before END:VCARD, so it holds the note alone as
  // long as no other property is written after it.
  const std::string folded = card.substr(start, end - start);
  std::size_t pos = 0;
  int lines = 0;
  // A soft break is "=", CR, LF and a tab. Stepping on by 3 and not 4 leaves the tab at the head
  // of the next piece, so it counts towards that piece's length. After the last piece pos lies
  // past the end and the loop stops.
  for (std::size_t next; pos < folded.size(); pos = next + 3, ++lines) {
    next = folded.find("=\r\n\t", pos);
    if (next == std::string::npos) next = folded.size();
    const std::string line = folded.substr(pos, next - pos);
    EXPECT_LE(line.size(), 76u) << line;
    // Piece 0 is left out because the 45 characters up to the colon and the first encoded row, at
    // least 36 long, pass 76 together, so it breaks before its =0D=0A. Pieces 1 to 3 then finish
    // rows 0, 1 and 2.
    if (lines >= 1 && lines <= 3) {
      EXPECT_EQ(line.substr(line.size() - 6), "=0D=0A") << line;
    }
    // No escape split at a break.
    if (next < folded.size()) {
      // An escape is "=" and two hex digits. A cut after the "=" would leave it as the last
      // character, and a cut after the first digit would leave it last but one, so these two
      // checks cover both ways of splitting it.
      EXPECT_NE(line.back(), '=');
      EXPECT_NE(line[line.size() - 2], '=');
    }
  }
  EXPECT_GE(lines, 8);

  CContact v3;
  v3.SetFormat(1);
  // The 100 letters \xFC become 200 bytes (C3 BC each), so folds have to fall among two-byte
  // characters. The loop below refuses a continuation whose first byte has the form 10xxxxxx, the
  // trailing byte of a character.
  v3.SetText(PBAP_PROP_NOTE, (std::string(70, 'a') + "\r\n" + std::string(100, '\xFC')).c_str());
  const std::string card3 = Card(v3);
  // "NOTE:" and the 70 letters make 75 characters, within the limit of 76, so a run of 65 must
  // come through without a fold in it.
  EXPECT_NE(card3.find(std::string(70 - 5, 'a')), std::string::npos);
  // Each continuation starts at a whole UTF-8 character.
  for (std::size_t at = card3.find("\r\n\t"); at != std::string::npos; at = card3.find("\r\n\t", at + 1))
    EXPECT_NE(static_cast<unsigned char>(card3[at + 3]) & 0xC0, 0x80u);
}

TEST(PbapVCard, ListingSearch) {
  struct Case {
    const char* search;
    UINT8 attribute;
    bool match;
  };
  CContact c;
  c.SetText(PBAP_PROP_FAMILY, "Smith");
  c.SetText(PBAP_PROP_GIVEN, "\xC9milie");
  c.SetText(PBAP_PROP_TEL_CELL, "+44 7700");
  // A name search ignores case and matches from the start of a component: "sm" finds Smith,
  // "smithy" runs past its end, and "mi" occurs inside both names but begins neither. The given
  // name counts as well as the family name. The sound attribute finds nothing here.
  const Case cases[] = {
      {nullptr, 0, true},     {"", 0, true},           {"sm", 0, true},       {"SMITH", 0, true},
      {"smithy", 0, false},   {"mi", 0, false},        {"\xC3\x89mi", 0, true},  // UTF-8 against the ANSI name
      {"+44", 1, true},       {"+45", 1, false},       {"sm", 1, false},      {"sm", 2, false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(c.Matches(k.search, k.attribute) == 1, k.match) << (k.search ? k.search : "(null)") << " " << int(k.attribute);
}

// ---- Outside readers -----------------------------------------------------------------------------------

std::string RunTool(const std::string& command) {
  // The result is the tool's output, with a marker added when it ends with a failure, so a
  // comparison with the expected text also checks the exit. The number is the raw wait status from
  // pclose: an exit code of 1 shows as 256.
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "<popen failed>";
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  const int status = pclose(p);
  if (status != 0) out += "\n<exit " + std::to_string(status) + ">";
  return out;
}

// Reads the cards of a file with python3-vobject (quoted-printable folds joined first: vobject
// keeps their "=") and prints one line per card: FN|N family|TELs by comma|NOTE|call|UID.
std::string ReadWithVobject(const std::filesystem::path& file) {
  const std::filesystem::path script = file.parent_path() / "read_cards.py";
  // The unnamed stream is destroyed at the end of this statement, which closes the file, so the
  // script is complete on disk before Python is started.
  std::ofstream(script) << R"PY(
import sys, vobject
data = open(sys.argv[1], 'rb').read().decode('utf-8').replace('=\r\n\t', '')
for card in vobject.readComponents(data):
    def one(name):
        items = card.contents.get(name, [])
        return items[0].value if items else ''
    n = one('n')
    family = n.family if n else ''
    tels = ','.join(t.value for t in card.contents.get('tel', []))
    note = one('note').replace('\r\n', '/').replace('\n', '/')
    call = one('x-irmc-call-datetime')
    print('|'.join([one('fn'), family, tels, note, call, one('uid')]))
)PY";
  // Standard error is merged into the output, so a Python traceback shows up in the failed
  // comparison.
  return RunTool("/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' 2>&1");
}

class PbapReaders : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = machine_.root() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The test framework builds a new fixture object for each test, so the files of one test are not
  // seen by another.
  platform::testing::TempMachine machine_;
};

TEST_F(PbapReaders, VobjectReadsBothVersions) {
  struct Entry {
    const char* name;
    const char* mobile;
    const char* home;
    const char* note;
    UINT32 call;
  };
  // The entries cover UTF-8 names, a two-line note, characters that need escaping, a missing
  // number of either kind, and each call type from 0 to 3.
  const Entry entries[] = {
      {"Zo\xEB M\xFCller", "+49 151", "+49 30", "Erste Zeile\r\nzweite Zeile \xE9t\xE9", 0},
      {"Smith;Jones", "+44 7700", "", "a=b, c\\d", 2},
      {"Plain", "", "+1 555", "", 3},
      {"\xE9", "+33 6", "", "", 1},  // stands for 90 of them
  };
  // Ninety letters take 180 bytes in UTF-8, more than one line holds, so the names must be folded
  // by the writer and joined again by the reader.
  const std::string long_name(90, '\xE9');
  for (int format : {0, 1}) {
    std::string cards;
    std::string expected;
    UINT32 handle = 0;
    for (const Entry& e : entries) {
      const std::string name = e.name[0] == '\xE9' ? long_name : e.name;
      CContact c;
      c.SetFormat(format);
      c.SetHandle(handle);
      c.SetText(PBAP_PROP_FN, name.c_str());
      c.SetText(PBAP_PROP_FAMILY, name.c_str());
      c.SetText(PBAP_PROP_TEL_CELL, e.mobile);
      c.SetText(PBAP_PROP_TEL_HOME, e.home);
      // vobject splits a 2.1 text value at commas, which 2.1 does not escape: 3.0 carries them.
      const char* note_text = format == 0 && std::string(e.note).find(',') != std::string::npos ? "a=b" : e.note;
      if (*note_text) c.SetText(PBAP_PROP_NOTE, note_text);
      c.SetCallType(e.call);
      // Adding the handle gives each call its own second: handle 2 is written as 20080303T090509Z.
      // The expected text is built from 7 + handle to match, which holds while that sum stays
      // below 60.
      if (e.call) c.SetValue(PBAP_PROP_CALL_DATETIME, 1204535107 + handle, true);
      cards += c.ToVCard(kAll, 0);
      std::string tels = e.mobile;
      // An empty number is expected to leave no TEL line at all, so the comma appears only between
      // two numbers, with the mobile first.
      if (*e.home) tels += (tels.empty() ? "" : ",") + std::string(e.home);
      std::string note = PbapAnsiToUtf8(note_text);
      // The Python script turns line breaks into "/" because it prints one line per card; the
      // expected note gets the same change.
      for (std::size_t at; (at = note.find("\r\n")) != std::string::npos;) note.replace(at, 2, "/");
      char uid[16];
      std::snprintf(uid, sizeof uid, "%08x", handle);
      char when[32] = "";
      if (e.call) std::snprintf(when, sizeof when, "20080303T0905%02uZ", 7 + handle);
      expected += PbapAnsiToUtf8(name) + "|" + PbapAnsiToUtf8(name) + "|" + tels + "|" + note + "|" + when + "|" +
                  uid + "\n";
      ++handle;
    }
    // All cards of one format go into one file, so the reader must also find where each card ends
    // and the next begins.
    const auto file = Write(format ? "cards30.vcf" : "cards21.vcf", cards);
    EXPECT_EQ(ReadWithVobject(file), expected) << cards;
  }
}

// The vCard-listing DTD of the phone-book access profile.
constexpr char kListingDtd[] =
    "<!ELEMENT vCard-listing ( card )*>\n"
    "<!ATTLIST vCard-listing version CDATA #FIXED \"1.0\">\n"
    "<!ELEMENT card EMPTY>\n"
    "<!ATTLIST card handle CDATA #REQUIRED name CDATA #IMPLIED>\n";

TEST_F(PbapReaders, ListingNamesAreWellFormedAndValid) {
  struct Case {
    const char* family;
    const char* given;
    const char* tel;
    const char* name;  // as written between the quotes
  };
  // Control characters are dropped because XML 1.0 does not allow them, while ">" may stay as it
  // is. The literal "Bell\x07" "e\x01" is split because the hex escape would otherwise take in the
  // "e". An entry without a name is listed by its number.
  const Case cases[] = {
      {"Smith", "John", "", "Smith;John"},
      {"Say \"Hi\"", "", "", "Say &quot;Hi&quot;"},
      {"A&B <C> 'D'", "", "", "A&amp;B &lt;C> &apos;D&apos;"},
      {"M\xFCller", "", "", "M\xC3\xBCller"},
      {"Bell\x07" "e\x01", "", "", "Belle"},
      {"", "", "+44 1", "+44 1"},
      {"", "", "", ""},
      {"X;Y", "", "", "X\\;Y"},
  };
  // The entries checked one by one are also collected between head and tail, so xmllint judges the
  // same bytes as one document.
  std::string listing = kPbapListingHead;
  UINT32 handle = 0x1E;
  for (const Case& k : cases) {
    CContact c;
    c.SetText(PBAP_PROP_FAMILY, k.family);
    c.SetText(PBAP_PROP_GIVEN, k.given);
    c.SetText(PBAP_PROP_TEL, k.tel);
    const std::string line = PbapListingEntry(handle, c);
    char expected[512];
    // In the listing the handle is hex without padding, unlike the UID: the first entry is 1e.vcf
    // and the third 20.vcf.
    std::snprintf(expected, sizeof expected, " <card handle = \"%x.vcf\" name = \"%s\"/>\r\n", handle, k.name);
    EXPECT_EQ(line, expected);
    listing += line;
    ++handle;
  }
  CContact long_name;
  long_name.SetText(PBAP_PROP_FAMILY, std::string(400, 'x').c_str());
  // A name of 400 characters is cut to 260. The cut entry joins the listing too, so it is
  // validated with the others.
  EXPECT_EQ(PbapListingName(long_name).size(), 260u);
  listing += PbapListingEntry(handle, long_name);
  listing += kPbapListingTail;
  const auto file = Write("listing.xml", listing);
  const auto dtd = Write("vcard-listing.dtd", kListingDtd);
  // With --noout xmllint does not print the document, so an empty result means no message and an
  // exit status of zero.
  EXPECT_EQ(RunTool("xmllint --noout --dtdvalid '" + dtd.string() + "' '" + file.string() + "' 2>&1"), "");
}

}  // namespace
}  // namespace tarnwell
