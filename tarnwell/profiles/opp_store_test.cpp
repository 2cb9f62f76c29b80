// Storage of received objects: the split of a file into objects, the "Accept" settings of each
// kind, the type mask, the folders a file lands in, and what is never overwritten.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/hosts/contact_document.h"
#include "platform/hosts/ferrow_api.h"
#include "tarnwell/profiles/opp_file.h"
#include "tarnwell/profiles/opp_split.h"
#include "tarnwell/profiles/opp_store.h"
#include "tarnwell/profiles/profiles_fixture.h"

namespace tarnwell {
namespace {

using namespace platform::hosts;
using testing::kInbox;

const std::string kJohn =
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John\r\nFN:John Doe\r\nTEL;CELL:+4912345\r\nEND:VCARD\r\n";
const std::string kJane =
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Roe;Jane\r\nFN:Jane Roe\r\nTEL;HOME:+4967890\r\nEND:VCARD\r\n";
const std::string kJohn30 = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;John\r\nFN:John Doe\r\nEND:VCARD\r\n";
const std::string kMeeting =
    "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:Meeting\r\nDTSTART:20261217T100000Z\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";
const std::string kICalendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:42@test\r\nDTSTAMP:20261217T090000Z\r\n"
    "SUMMARY:Review\r\nDTSTART:20261217T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
const std::string kNote = "BEGIN:VNOTE\r\nVERSION:1.1\r\nBODY:Buy milk\r\nEND:VNOTE\r\n";
// Carries a whole vCard and a blank line inside the message, so it also shows that neither splits
// it. Its file name comes from the subject line.
const std::string kMessage =
    "BEGIN:VMSG\r\nVERSION:1.1\r\nX-IRMC-STATUS:READ\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John\r\nEND:VCARD\r\n"
    "BEGIN:VENV\r\nBEGIN:VBODY\r\nSubject: Lunch\r\n\r\nAt noon?\r\nEND:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n";
// The length is given because the bytes contain zeros, at which a plain C string would end.
const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 22);

// Store puts the received file into the inbox itself, so a check that the inbox is empty also
// proves that storage removed the received file.
class Storage : public testing::ProfilesTest {
 protected:
  // A file received into the inbox under the peer's name, as the object-push server writes it.
  tOPP_FILE Receive(const std::u16string& name, const std::string& bytes, const std::u16string& folder = kInbox) {
    // The zeroed record supplies the terminators, since the copies below write none.
    tOPP_FILE record{};
    const std::u16string path = folder + u"\\" + name;
    WriteFile(path, bytes);
    std::copy(path.begin(), path.end(), record.path);
    std::copy(name.begin(), name.end(), record.file_name);
    return record;
  }

  DWORD Store(const std::u16string& name, const std::string& bytes, tOPP_TYPE_MASK mask = OPP_TYPE_ALL,
              BOOL client = FALSE) {
    tOPP_FILE record = Receive(name, bytes);
    const DWORD result = opp_store_object(&record, kInbox, client, mask);
    stored_ = record;
    return result;
  }

  // Accepts one kind (by the object store's type) as asked and no other.
  static void SetAcceptOf(DWORD type, DWORD accept, DWORD other = 0) {
    // The array is indexed by type and passed on in that order: type 3 with accept 2 gives 0, 0,
    // 0, 2.
    DWORD a[4] = {};
    a[type] = accept;
    SetAccept(a[0], a[1], a[2], a[3], other);
  }

  static std::u16string Inbox(const std::u16string& name) { return std::u16string(kInbox) + u"\\" + name; }

  tOPP_FILE stored_{};
};

// One sample of a kind. The file name pairs the name inside the object with the kind's extension,
// whatever name the file was received under.
struct Kind {
  const char* what;
  std::string object;
  DWORD type;
  const char* file;  // its name in the inbox
};

const Kind kKinds[] = {
    {"vCard", kJohn, OSIF_TYPE_CONTACTS, "John Doe.vcf"},
    {"vCalendar", kMeeting, OSIF_TYPE_CALENDAR, "Meeting.vcs"},
    {"vNote", kNote, OSIF_TYPE_NOTES, "Buy milk.vnt"},
    {"vMessage", kMessage, OSIF_TYPE_MESSAGES, "Lunch.vmg"},
};


// Runs the four kinds through the three settings, twelve stores in all, with the type mask open so
// that only the setting decides. Each run needs an empty PIM and inbox, because the checks compare
// whole listings.
TEST_F(Storage, AcceptMatrixOfEachKind) {
  for (const Kind& kind : kKinds) {
    for (DWORD accept : {0u, 1u, 2u}) {
      SCOPED_TRACE(std::string(kind.what) + " accept " + std::to_string(accept));
      FerrowClear();
      for (const std::string& file : Files(kInbox)) DeleteFileW(Inbox(platform::text::Utf8ToUtf16(file)).c_str());
      SetAcceptOf(kind.type, accept);
      // A dropped object is a success too: ObjectCallback leaves the result at 0 for accept 0.
      EXPECT_EQ(Store(u"received.bin", kind.object), OPP_OK);
      const std::vector<std::string> inbox = Files(kInbox);
      const std::vector<std::string> pim = FerrowItems(kind.type);
      switch (accept) {
        case 0:  // dropped
          EXPECT_TRUE(inbox.empty());
          EXPECT_TRUE(pim.empty());
          break;
        case 1:  // a file of its own, under its name
          EXPECT_EQ(inbox, std::vector<std::string>{kind.file});
          // The saved file has to equal the received bytes, since the splitter's copy is moved and
          // not written anew from the parsed object.
          EXPECT_EQ(ReadFile(Inbox(platform::text::Utf8ToUtf16(kind.file))), kind.object);
          EXPECT_EQ(platform::text::Utf16ToUtf8(stored_.file_name), kind.file);
          EXPECT_TRUE(pim.empty());
          break;
        default:  // into the PIM
          EXPECT_TRUE(inbox.empty());
          EXPECT_EQ(pim, std::vector<std::string>{kind.object});
          break;
      }
    }
  }
}

// The content is the same in each case, so the extension alone picks the folder. The bytes hold no
// object and the split fails, which leads to the branch for other files. The refused case has to
// come first: it expects an empty inbox, and paper.pdf and README stay there afterwards.
TEST_F(Storage, OtherFilesAcceptedOrRefused) {
  struct Case {
    DWORD acceptOther;
    std::u16string name;
    DWORD result;
    int csidl;  // where it lands; -1 nowhere, 0 the inbox
  };
  const Case cases[] = {
      {0, u"photo.jpg", OPP_TYPE_NOT_ACCEPTED, -1},
      {1, u"photo.jpg", OPP_OK, CSIDL_MYPICTURES},
      {1, u"song.mp3", OPP_OK, CSIDL_MYMUSIC},
      {1, u"clip.avi", OPP_OK, CSIDL_MYVIDEO},
      {1, u"paper.pdf", OPP_OK, 0},
      {1, u"README", OPP_OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::text::Utf16ToUtf8(c.name));
    SetAccept(2, 2, 2, 2, c.acceptOther);
    EXPECT_EQ(Store(c.name, kJpeg), c.result);
    const std::u16string folder = c.csidl > 0 ? ShellFolder(c.csidl) : std::u16string(kInbox);
    const std::u16string target = folder + u"\\" + c.name;
    if (c.csidl < 0) {
      EXPECT_TRUE(Files(kInbox).empty());
      continue;
    }
    // For paper.pdf and README source and destination are one path, so MoveToFolder succeeds
    // without a rename, and the file must not be deleted afterwards.
    EXPECT_EQ(ReadFile(target), kJpeg);
    EXPECT_EQ(std::u16string(stored_.path), target);
    if (c.csidl > 0) {
      EXPECT_EQ(ReadFile(Inbox(c.name)), "<none>");
    }
  }
}

// A user's file of the name is never replaced: the object takes the next free "name (n)".
TEST_F(Storage, TakenNamesGetANumber) {
  SetAccept(1, 1, 1, 1, 1);
  const std::u16string pictures = ShellFolder(CSIDL_MYPICTURES);
  WriteFile(pictures + u"\\photo.jpg", "mine");
  WriteFile(pictures + u"\\photo (2).jpg", "mine too");
  // Names 1 and 2 are taken, so the loop in MoveToFolder settles on n = 3.
  ASSERT_EQ(Store(u"photo.jpg", kJpeg), OPP_OK);
  EXPECT_EQ(ReadFile(pictures + u"\\photo.jpg"), "mine");
  EXPECT_EQ(ReadFile(pictures + u"\\photo (2).jpg"), "mine too");
  EXPECT_EQ(ReadFile(pictures + u"\\photo (3).jpg"), kJpeg);
  EXPECT_EQ(std::u16string(stored_.file_name), u"photo (3).jpg");

  WriteFile(Inbox(u"John Doe.vcf"), "the user's own card");
  // Here two names are in play: the object wants "John Doe.vcf", which is the user's, and gets "
  // (2)", while john.vcf is the received file and goes away.
  ASSERT_EQ(Store(u"john.vcf", kJohn), OPP_OK);
  EXPECT_EQ(ReadFile(Inbox(u"John Doe.vcf")), "the user's own card");
  EXPECT_EQ(ReadFile(Inbox(u"John Doe (2).vcf")), kJohn);
  EXPECT_EQ(ReadFile(Inbox(u"john.vcf")), "<none>");

  WriteFile(Inbox(u"x.txt"), "mine");
  // Received outside the inbox, because writing it there would overwrite the user's x.txt before
  // storage runs. The last character of the temporary folder is cut off, as Receive adds a
  // backslash of its own.
  tOPP_FILE record = Receive(u"x.txt", "from the phone", TempFolder().substr(0, TempFolder().size() - 1));
  ASSERT_EQ(opp_store_object(&record, kInbox, TRUE, OPP_TYPE_ALL), OPP_OK);
  EXPECT_EQ(ReadFile(Inbox(u"x.txt")), "mine");
  EXPECT_EQ(ReadFile(Inbox(u"x (2).txt")), "from the phone");
}

// The received file itself is no user's file: an object named as the file it came in keeps it.
TEST_F(Storage, ObjectTakesThePlaceOfItsOwnFile) {
  SetAccept(1, 1, 1, 1, 0);
  // The destination equals the received path but not the source, which is the splitter's temporary
  // file. MoveToFolder therefore deletes the received file and moves the copy to its name, without
  // a " (2)".
  ASSERT_EQ(Store(u"John Doe.vcf", kJohn), OPP_OK);
  EXPECT_EQ(Files(kInbox), std::vector<std::string>{"John Doe.vcf"});
  EXPECT_EQ(ReadFile(Inbox(u"John Doe.vcf")), kJohn);
}

// A file of one object lands in the inbox as it came, blank lines after the object included.
TEST_F(Storage, OneObjectIsKeptAsItCame) {
  SetAccept(1, 1, 1, 1, 0);
  // The splitter keeps the object's file open after its END line, so the two blank lines are
  // written to it as well.
  const std::string bytes = kJohn + "\r\n\r\n";
  ASSERT_EQ(Store(u"john.vcf", bytes), OPP_OK);
  EXPECT_EQ(ReadFile(Inbox(u"John Doe.vcf")), bytes);
  EXPECT_EQ(Files(kInbox), std::vector<std::string>{"John Doe.vcf"});
}

// Both cards have to reach the PIM in file order, and without the blank lines that the splitter
// leaves at the end of the first card's file.
TEST_F(Storage, TwoCardsInOneFile) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"back to back", kJohn + kJane},
      {"a blank line between", kJohn + "\r\n" + kJane},
      {"blank lines around", "\r\n  \r\n" + kJohn + "\r\n\r\n" + kJane + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FerrowClear();
    SetAccept(2, 0, 0, 0, 0);
    EXPECT_EQ(Store(u"cards.vcf", c.bytes), OPP_OK);
    EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS), (std::vector<std::string>{kJohn, kJane}));
    EXPECT_TRUE(Files(kInbox).empty());
  }
}

// Tests the splitter alone, comparing temporary files byte for byte. A single foreign line makes
// the whole split fail, even when an object before it was already copied, as in "text between
// objects".
TEST_F(Storage, Splits) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::pair<DWORD, std::string>> objects;  // kind and bytes; none when the split fails
  };
  const std::string nested = kMessage;
  // No END line follows, yet the split succeeds: the end of the file closes the object.
  const std::string cut = "BEGIN:VNOTE\r\nBODY:no end";
  // The body line has 5 + 3000 + 2 = 3007 bytes and is read as pieces of 1023, 1023 and 961, which
  // must join without a gap.
  const std::string longLine = "BEGIN:VNOTE\r\nBODY:" + std::string(3000, 'a') + "\r\nEND:VNOTE\r\n";
  const Case cases[] = {
      {"one card", kJohn, {{0, kJohn}}},
      {"two cards", kJohn + kJane, {{0, kJohn}, {0, kJane}}},
      {"blank line between", kJohn + "\n" + kJane, {{0, kJohn + "\n"}, {0, kJane}}},
      {"blank lines around", "\r\n" + kJohn + " \r\n\r\n", {{0, kJohn + " \r\n\r\n"}}},
      {"four kinds", kJohn + kMeeting + kNote + kMessage, {{0, kJohn}, {1, kMeeting}, {2, kNote}, {3, kMessage}}},
      {"nested card stays in its message", nested, {{3, nested}}},
      {"lower case", "begin:vcard\nversion:2.1\nfn:x\nend:vcard\n", {{0, "begin:vcard\nversion:2.1\nfn:x\nend:vcard\n"}}},
      {"end of file inside an object", cut, {{2, cut}}},
      {"a line longer than a read", longLine, {{2, longLine}}},
      {"text between objects", kJohn + "hello\r\n" + kJane, {}},
      {"text before", "X-HEADER:1\r\n" + kJohn, {}},
      {"empty file", "", {}},
      {"only blank lines", "\r\n\r\n", {}},
      {"binary", kJpeg, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Inbox(u"split.bin"), c.bytes);
    OppAcceptSettings accept;
    // Two kinds get different values and the others stay 0, so a setting taken from the wrong slot
    // shows up in the accept check below.
    accept.kinds[0] = 1;
    accept.kinds[3] = 2;
    OppSplitList list;
    const BOOL split = opp_split_objects(Inbox(u"split.bin").c_str(), accept, &list);
    EXPECT_EQ(split, c.objects.empty() ? FALSE : TRUE);
    ASSERT_EQ(list.nodes().size(), c.objects.size());
    std::vector<std::u16string> temps;
    for (std::size_t i = 0; i < c.objects.size(); ++i) {
      EXPECT_EQ(list.nodes()[i].kind, c.objects[i].first);
      EXPECT_EQ(ReadFile(list.nodes()[i].path), c.objects[i].second);
      EXPECT_EQ(list.nodes()[i].accept, c.objects[i].first == 0 ? 1u : c.objects[i].first == 3 ? 2u : 0u);
      temps.push_back(list.nodes()[i].path);
    }
    list.Free();
    for (const auto& temp : temps) EXPECT_EQ(ReadFile(temp), "<none>");
  }
}

// The mask governs what goes into the PIM; a kind saved to the inbox is saved whatever its
// version.
TEST_F(Storage, TypeMask) {
  struct Case {
    const char* what;
    std::string object;
    DWORD type;
    DWORD accept;
    tOPP_TYPE_MASK mask;
    DWORD result;
    bool inPim;
    bool inInbox;
  };
  // The version 3.0 card and the iCalendar bound for the PIM each appear with and without their
  // bit, so the refusal can only come from the mask.
  const Case cases[] = {
      {"vCard 2.1 allowed", kJohn, 0, 2, OPP_TYPE_VCARD21, OPP_OK, true, false},
      {"vCard 3.0 under a 2.1 mask", kJohn30, 0, 2, OPP_TYPE_VCARD21, OPP_TYPE_NOT_ACCEPTED, false, false},
      {"vCard 3.0 allowed", kJohn30, 0, 2, OPP_TYPE_VCARD30, OPP_OK, true, false},
      {"iCalendar without 0x08", kICalendar, 1, 2, OPP_TYPE_VCAL10, OPP_TYPE_NOT_ACCEPTED, false, false},
      {"iCalendar with 0x08", kICalendar, 1, 2, OPP_TYPE_ICAL20, OPP_OK, true, false},
      {"iCalendar to the inbox", kICalendar, 1, 1, OPP_TYPE_VCAL10, OPP_OK, false, true},
      {"note without 0x10", kNote, 2, 2, OPP_TYPE_VMSG, OPP_TYPE_NOT_ACCEPTED, false, false},
      {"message with 0x20", kMessage, 3, 2, OPP_TYPE_VMSG, OPP_OK, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FerrowClear();
    for (const std::string& file : Files(kInbox)) DeleteFileW(Inbox(platform::text::Utf8ToUtf16(file)).c_str());
    SetAcceptOf(c.type, c.accept);
    EXPECT_EQ(Store(u"object.txt", c.object, c.mask), c.result);
    EXPECT_EQ(FerrowItems(c.type).size(), c.inPim ? 1u : 0u);
    EXPECT_EQ(Files(kInbox).size(), c.inInbox ? 1u : 0u);
  }
}

TEST_F(Storage, ClientKeepsAPulledCardEvenWhenCardsAreRefused) {
  SetAccept(0, 0, 0, 0, 0);
  tOPP_FILE record = Receive(u"unnamed01.vcf", kJohn, TempFolder().substr(0, TempFolder().size() - 1));
  // Passing TRUE as client mode raises the card setting from 0 to 1, so the card goes to the inbox
  // and not into the PIM.
  ASSERT_EQ(opp_store_object(&record, kInbox, TRUE, OPP_TYPE_ALL), OPP_OK);
  EXPECT_EQ(ReadFile(Inbox(u"John Doe.vcf")), kJohn);
  EXPECT_EQ(std::u16string(record.path), Inbox(u"John Doe.vcf"));
  SetAccept(0, 0, 0, 0, 0);
  EXPECT_EQ(Store(u"john.vcf", kJohn), OPP_OK);  // the server drops it
  EXPECT_EQ(Files(kInbox), std::vector<std::string>{"John Doe.vcf"});
}

// The FN value becomes the file name, with each forbidden character turned into 'x': "a/b\c" gives
// "axbxc". Dots are left alone, so "..\..\x" gives "..x..xx". "CON" has no such character, but
// "CON.vcf" does not pass btIsPlainFileName and the name falls back to "Object".
TEST_F(Storage, ObjectNamesBecomeFileNames) {
  struct Case {
    const char* what;
    std::string fn;
    const char* file;
  };
  const Case cases[] = {
      {"colon", "Dr: Who", "Drx Who.vcf"},
      {"slashes", "a/b\\c", "axbxc.vcf"},
      {"parent", "..\\..\\x", "..x..xx.vcf"},
      {"device", "CON", "Object.vcf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& file : Files(kInbox)) DeleteFileW(Inbox(platform::text::Utf8ToUtf16(file)).c_str());
    SetAccept(1, 0, 0, 0, 0);
    const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John\r\nFN:" + c.fn + "\r\nEND:VCARD\r\n";
    EXPECT_EQ(Store(u"in.vcf", card), OPP_OK);
    EXPECT_EQ(Files(kInbox), std::vector<std::string>{c.file});
  }
  for (const std::string& file : Files(kInbox)) DeleteFileW(Inbox(platform::text::Utf8ToUtf16(file)).c_str());
  // Neither N nor FN is present, so the name is empty and ObjectCallback puts in "Object".
  EXPECT_EQ(Store(u"in.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nTEL:+1\r\nEND:VCARD\r\n"), OPP_OK);
  EXPECT_EQ(Files(kInbox), std::vector<std::string>{"Object.vcf"});  // a card without a name
}

// The splitter looks only at BEGIN and END lines and accepts all three objects. The failure comes
// later, from the PIM interface, and then the setting for other files decides between keeping and
// refusing.
TEST_F(Storage, UnparsableObjects) {
  // A quoted-printable value whose soft break runs into the END line.
  const std::string broken = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;ENCODING=QUOTED-PRINTABLE:A=\r\nEND:VCARD\r\n";
  const std::string unended = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;ENCODING=BASE64:QUJD";
  const std::string version4 = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:New\r\nEND:VCARD\r\n";
  struct Case {
    const char* what;
    std::string object;
    DWORD other;
    DWORD result;
    bool kept;
  };
  const Case cases[] = {
      {"broken, other refused", broken, 0, OPP_TYPE_NOT_ACCEPTED, false},
      {"broken, other accepted", broken, 1, OPP_OK, true},
      {"unknown version, other refused", version4, 0, OPP_TYPE_NOT_ACCEPTED, false},
      {"unknown version, other accepted", version4, 1, OPP_OK, true},
      {"file ends inside a value", unended, 0, OPP_TYPE_NOT_ACCEPTED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& file : Files(kInbox)) DeleteFileW(Inbox(platform::text::Utf8ToUtf16(file)).c_str());
    SetAccept(2, 0, 0, 0, c.other);
    EXPECT_EQ(Store(u"card.vcf", c.object), c.result);
    EXPECT_TRUE(FerrowItems(OSIF_TYPE_CONTACTS).empty());
    if (c.kept) {
      EXPECT_EQ(ReadFile(Inbox(u"card.vcf")), c.object);
    } else {
      EXPECT_TRUE(Files(kInbox).empty());
    }
  }
}

TEST_F(Storage, PimUpdatesAndRefusals) {
  SetAccept(2, 2, 2, 2, 0);
  const std::string changed = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John\r\nFN:John Doe\r\nTEL;CELL:+1\r\nEND:VCARD\r\n";
  ASSERT_EQ(Store(u"a.vcf", kJohn), OPP_OK);
  ASSERT_EQ(Store(u"a.vcf", kJohn), OPP_OK);  // the same again: unchanged
  ASSERT_EQ(Store(u"b.vcf", changed), OPP_OK);
  // Three stores leave one item, as FindObject matches John Doe again and the changed card
  // replaces the old one.
  EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS), std::vector<std::string>{changed});

  // A refusal of the PIM is a general failure of the object, and nothing is kept.
  struct Case {
    const char* what;
    void (*arrange)();
    DWORD result;
  };
  const Case cases[] = {
      {"store full", [] { SetFerrowFailure("OSIF_AddObject", OSIF_STORE_FULL); }, OPP_GENERAL_FAILURE},
      {"find fails", [] { SetFerrowFailure("OSIF_FindObject", OSIF_ACCESS_DENIED); }, OPP_GENERAL_FAILURE},
      {"type absent", [] { SetFerrowTypeSupported(OSIF_TYPE_CONTACTS, false); }, OPP_GENERAL_FAILURE},
      {"library absent", [] { SetFerrowPresent(false); }, OPP_GENERAL_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FerrowClear();
    SetAccept(2, 0, 0, 0, 0);
    // Comes last before the store, after the clearing and the settings, so that neither can
    // disturb the arranged failure.
    c.arrange();
    // With other files refused, a parse problem would give OPP_TYPE_NOT_ACCEPTED;
    // OPP_GENERAL_FAILURE shows that these codes are not taken for one.
    EXPECT_EQ(Store(u"a.vcf", kJane), c.result);
    EXPECT_TRUE(Files(kInbox).empty());
  }
  FerrowClear();
}

TEST_F(Storage, LastPimObjectName) {
  SetAccept(2, 2, 2, 2, 0);
  // The name belongs to the process, so one left by an earlier store is cleared first.
  opp_clear_last_pim_object_name();
  ASSERT_EQ(Store(u"m.vmg", kMessage), OPP_OK);
  EXPECT_EQ(opp_last_pim_object_name(), u"Lunch.vmg");
  ASSERT_EQ(Store(u"c.vcs", kMeeting), OPP_OK);
  EXPECT_EQ(opp_last_pim_object_name(), u"Meeting.vcs");
  opp_clear_last_pim_object_name();
  EXPECT_EQ(opp_last_pim_object_name(), u"");
}

TEST_F(Storage, WindowsContactFiles) {
  using platform::hosts::contacts::ContactDocument;
  auto contact = ContactDocument::MakeEmpty();
  contact->SetValue({"NameCollection", "Name", "GivenName", {}, 0}, "Jane");
  contact->SetValue({"NameCollection", "Name", "FamilyName", {}, 0}, "Roe");
  contact->SetValue({"PhoneNumberCollection", "PhoneNumber", "Number", {"Cellular"}, 0}, "+4967890");
  const std::string document = contact->Serialize();

  SetAccept(1, 0, 0, 0, 1);
  // The file passes through two names: Jane.contact is converted to Jane.vcf, and the card in it
  // is saved as "Jane Roe.vcf". The listing shows that the first two are gone.
  ASSERT_EQ(Store(u"Jane.contact", document), OPP_OK);
  EXPECT_EQ(Files(kInbox), std::vector<std::string>{"Jane Roe.vcf"});
  const std::string card = ReadFile(Inbox(u"Jane Roe.vcf"));
  EXPECT_NE(card.find("N:Roe;Jane;;;\r\n"), std::string::npos) << card;
  EXPECT_NE(card.find("TEL;CELL:+4967890\r\n"), std::string::npos) << card;

  // Only as the extension: this is some other file.
  ASSERT_EQ(Store(u"Jane.contact.txt", document), OPP_OK);
  // The name ends in ".txt", so no conversion takes place, and without an object inside, the
  // document is kept whole as another file.
  EXPECT_EQ(ReadFile(Inbox(u"Jane.contact.txt")), document);
}

TEST_F(Storage, FileLayerErrorsAsResults) {
  struct Case {
    BYTE error;
    BOOL rename;
    DWORD result;
  };
  // A path that is too long is the one error tried with both flags: for a rename it is
  // OPP_NAME_TOO_LONG, otherwise OPP_NOT_FOUND.
  const Case cases[] = {
      {BT_FILE_IN_USE, FALSE, OPP_LOCKED},         {BT_FILE_BAD_NAME, FALSE, OPP_BAD_FILE_NAME},
      {BT_FILE_ACCESS_DENIED, FALSE, OPP_ACCESS_DENIED}, {BT_FILE_TOO_MANY_OPEN, FALSE, OPP_FULL},
      {BT_FILE_NO_SPACE, TRUE, OPP_FULL},          {BT_FILE_PATH_TOO_LONG, TRUE, OPP_NAME_TOO_LONG},
      {BT_FILE_PATH_TOO_LONG, FALSE, OPP_NOT_FOUND}, {BT_FILE_NOT_FOUND, TRUE, OPP_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(opp_file_error_result(c.error, c.rename), c.result) << int(c.error);
}

}  // namespace
}  // namespace tarnwell
