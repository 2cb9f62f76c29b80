// The phone-book access server against the engine's test client over the loopback ports: the
// CONNECT gate and its one-time notice, the challenge nobody answers, PullPhoneBook in both
// versions with filters, sizes and windows, the listing and its search, single entries, SETPATH,
// the refusals as a table, short application parameters, and GETs cut short by an ABORT or a lost
// link (no result file stays behind).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/audio/phone/hag_events.h"
#include "tarnwell/audio/phone/skype_pbap.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/profiles/pbap_server.h"
#include "tarnwell/stack/obex/obex_auth.h"
#include "tarnwell/stack/obex/obex_engine_test_support.h"
#include "tarnwell/stack/obex/oapp_auth.h"
#include "tarnwell/stack/obex/sec_oapp_request.h"
#include "tarnwell/stack/obex/port_loopback.h"
#include "tarnwell/stack/obex/testing/obex_profiles.h"

namespace tarnwell {
namespace {

using obex_testing::Bytes;
using obex_testing::Seen;

// Targeted() sends these 16 bytes as the Target header of each CONNECT it builds, and the length
// it states there must match this array.
constexpr BYTE kTarget[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                              0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
// Device() saves the record under this text but sets the right under the binary address, so both
// must name the same device.
constexpr char kPeerKey[] = "00:1b:dc:0f:10:01";  // the loopback's client address
// A multiple of 4, because the search test expects exactly a quarter of the contacts to be Smiths.
// It must also stay above 31, whose handle 1f is fetched, and below 256, which the short-offset
// test needs to lie beyond the end of the list.
constexpr int kContacts = 40;

// The value is kept as raw bytes, so a test can send fewer bytes than the parameter is wide, or
// none.
struct Param {
  BYTE tag;
  Bytes value;
};

// Sums up a whole GET: rsp is the code of the last answer, while body and params gather what every
// answer brought.
struct Answer {
  tOBEX_RSP_CODE rsp = 0;
  std::string body;
  std::vector<std::pair<BYTE, Bytes>> params;
};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Server and client run against each other over the loopback. What a test asks for takes effect on
// the BTU task, so Start, Pull and Setpath call Settle() before they look at the state or at what
// the client saw.
class PbapServer : public obex_testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Notices outlive a test, and the tests that follow check for exactly one notice or for none.
    HagClearStateNotices();
    WCHAR temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW names the folder without checking that it exists. When it is already there this
    // call fails, and that does no harm.
    CreateDirectoryW(temp, nullptr);
    temp_ = platform::text::Utf16ToUtf8(temp);
    // The source file must be on disk before a session opens and the server reads the collection
    // from it.
    WriteCollection();
  }
  void TearDown() override {
    // The close is carried to the BTU task, so Settle() lets it finish there before the collection
    // and the engine are taken down.
    PBAP_Server_Close();
    Settle();
    BtSkypePBAPClearCollection();
    EngineTest::TearDown();
  }
  static void WriteCollection() {
    std::string text;
    for (int i = 0; i < kContacts; ++i) {
      // Every fourth contact is a Smith, from 0 to 36; the others carry the single ANSI byte EB,
      // which must come back as the UTF-8 pair C3 AB.
      const std::string name = i % 4 == 0 ? "Smith " + std::to_string(i) : "Zo\xEB " + std::to_string(i);
      // Fields are parted by tabs. The note holds a backslash and an n rather than a real line
      // break, because a line break ends the record. The empty field between the last two numbers
      // keeps +44 77 in the column that is answered as the cell phone.
      text += "C\tuser" + std::to_string(i) + "\t" + name + "\t+44 " + std::to_string(1000 + i) + "\tnote " +
              std::to_string(i) + "\\nsecond line\t+44 20\t\t+44 77\n";
    }
    // Each call gives the party, the seconds since 1970 and the type: 1 missed, 2 received, 3
    // dialled. The received list therefore has two entries and the others one each. 1204535108 is
    // day 13941, 2008-03-03, plus 32708 seconds, 09:05:08, the time the call-list check looks for.
    text += "L\tuser1\t1204535107\t1\nL\tuser2\t1204535108\t2\nL\t+1 999\t1204535109\t3\nL\tuser3\t1204535110\t2\n";
    std::filesystem::create_directories(SkypePbapSourceFile().parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // Binary mode keeps the line ends and the ANSI bytes as written.
    std::ofstream(SkypePbapSourceFile(), std::ios::binary) << text;
  }
  // The peer's device record, with or without the phone-book right.
  static void Device(DWORD handsfree) {
    CBTDevCfg device(kPeerKey);
    device.m_name = "Car kit";
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(device.Save(), ERROR_SUCCESS);
    BD_ADDR peer;
    std::memcpy(peer, port_loopback::kClientAddr, sizeof peer);
    BtCfgSetDeviceDword(peer, "HandsfreeCfg", handsfree);
  }
  // The value 2 grants the phone-book right and 0 withholds it. The server is up and idle before
  // the client registers.
  void Start(DWORD handsfree = 2) {
    Device(handsfree);
    PBAP_StartServer(obex_testing::kScn);
    Settle();
    ASSERT_EQ(PBAP_GetState(), PBAP_SRV_CLOSED);
    RegisterClient();
  }
  // Builds a new set of headers on each call, since a set is handed over with its CONNECT and is
  // not used twice. Flag, count and entry have to agree.
  static tOBEX_HEADERS* Targeted() {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags |= OBEX_HF_TARGET;
    h->target_count = 1;
    h->target[0] = tOBEX_BYTES{16, obex_testing::GkiBytes(Bytes(kTarget, kTarget + 16))};
    return h;
  }
  // Opens a session; the CONNECT's answer code.
  tOBEX_RSP_CODE Open(tOBEX_HANDLE* session, UINT16 mtu = 65535, tOBEX_HEADERS* h = nullptr) {
    *session = Connect(h ? h : Targeted(), mtu);
    // Looks from the newest event backwards, so the latest CONNECT decides. An accepted one shows
    // up as "open", a refused one as "close", and both carry the code.
    const auto seen = ClientSeen();
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (it->what == "open" || it->what == "close") return it->rsp;
    // No test expects 0, so a CONNECT that brought neither event fails the caller's comparison.
    return 0;
  }
  tOBEX_HANDLE Opened(UINT16 mtu = 65535) {
    tOBEX_HANDLE session = 0;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(Open(&session, mtu), 0x20);
    return session;
  }
  static tOBEX_HEADERS* Request(const char* type, const std::u16string& name, const std::vector<Param>& params) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    if (type) {
      h->flags |= OBEX_HF_TYPE;
      h->p_type = obex_testing::GkiText(type);
      // The length counts the closing zero. The name below is counted the same way, in UTF-16
      // units and not in bytes.
      h->type_len = static_cast<UINT32>(std::strlen(type) + 1);
    }
    // An empty name leaves the header out altogether, which a listing takes as the current folder.
    // Setpath() differs: it sends an empty Name, which has a meaning of its own there.
    if (!name.empty()) {
      h->flags |= OBEX_HF_NAME;
      h->p_name = obex_testing::GkiUnicode(name);
      h->name_len = static_cast<UINT32>(name.size() + 1);
    }
    for (const Param& p : params) {
      tOBEX_TRIPLET* t = OBEX_AddAppParam(h);
      t->tag = p.tag;
      t->len = static_cast<UINT8>(p.value.size());
      // A parameter without a value goes out with length 0 and a null pointer, the case the
      // short-parameter test needs.
      t->p_value = p.value.empty() ? nullptr : obex_testing::GkiBytes(p.value);
      // Set inside the loop, so a request without parameters does not announce any.
      h->flags |= OBEX_HF_APP_PARAMS;
    }
    return h;
  }
  // One GET to its end (or `blocks` answers): the last answer's code, the body and parameters.
  Answer Pull(tOBEX_HANDLE session, tOBEX_HEADERS* h, int blocks = 100000) {
    Answer answer;
    // With a small `blocks` the loop stops while the server still answers CONTINUE. The GET then
    // stays open with its result file on disk, which the abort, lost-link and close tests build
    // on.
    for (int i = 0; i < blocks; ++i) {
      EXPECT_EQ(OBEX_GetReq(client_, session, TRUE, h), OBEX_SUCCESS);
      Settle();
      // Only the first packet carries the headers. They have been handed over by then, and the
      // later packets merely ask for the next block.
      h = nullptr;
      const Seen s = LastClient();
      if (s.what != "get") {
        // The last event was not an answer to a GET, for instance because the link went down; this
        // code matches no expected one.
        answer.rsp = 0xFFFF;
        break;
      }
      answer.rsp = s.rsp;
      answer.body.append(s.body.begin(), s.body.end());
      answer.params.insert(answer.params.end(), s.app_params.begin(), s.app_params.end());
      if (s.rsp != OBEX_RSP_CONTINUE) break;
    }
    return answer;
  }
  Answer Pull(tOBEX_HANDLE session, const char* type, const std::u16string& name,
              const std::vector<Param>& params = {}) {
    return Pull(session, Request(type, name, params));
  }
  tOBEX_RSP_CODE Setpath(tOBEX_HANDLE session, const std::u16string& name, bool backup = false,
                         bool create = false) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    // The Name header goes out even when the name is empty: without backup that means the root,
    // with backup the parent folder.
    h->flags |= OBEX_HF_NAME;
    h->p_name = obex_testing::GkiUnicode(name);
    h->name_len = static_cast<UINT32>(name.size() + 1);
    EXPECT_EQ(OBEX_SetpathReq(client_, session, backup ? TRUE : FALSE, create ? TRUE : FALSE, h), OBEX_SUCCESS);
    Settle();
    return LastClient().rsp;
  }
  // The temporary files in the temporary folder.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> found;
    // GetTempPathW ends its path with a backslash, so the pattern can follow directly. Every .tmp
    // file counts, so nothing else may put one into this folder during a test.
    const std::u16string pattern = platform::text::Utf8ToUtf16(temp_) + u"*.tmp";
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    // Also the ordinary case of no match, which gives an empty list.
    if (find == INVALID_HANDLE_VALUE) return found;
    do found.push_back(platform::text::Utf16ToUtf8(data.cFileName));
    while (FindNextFileW(find, &data));
    FindClose(find);
    return found;
  }
  // The PhonebookSize of a size answer; empty when it carries none.
  Bytes SizeOf(tOBEX_HANDLE session, const char* type, const std::u16string& name) {
    // Tag 4 with the value 0 asks for the size alone, so the answer must have an empty body and
    // the count in tag 8.
    const Answer a = Pull(session, type, name, {{4, Be16(0)}});
    EXPECT_TRUE(a.body.empty());
    // Anything but exactly one parameter with tag 8 gives an empty value, which no expected size
    // equals.
    return a.params.size() == 1 && a.params[0].first == 8 ? a.params[0].second : Bytes();
  }
  // High byte first, the order in which the server reads parameters: 40 becomes 00 28.
  static Bytes Be16(UINT16 v) { return {static_cast<BYTE>(v >> 8), static_cast<BYTE>(v & 0xFF)}; }
  static Bytes Filter(ULONGLONG f) {
    Bytes b;
    // Eight bytes from the highest down, so the filter 4 becomes seven zero bytes and a 04.
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<BYTE>(f >> (8 * i)));
    return b;
  }

  // As a member it is in place before SetUp() asks for the temporary folder, and it lasts until
  // after TearDown().
  platform::testing::TempMachine machine_;
  std::string temp_;
};

TEST_F(PbapServer, ConnectNeedsThePhoneBookRightAndTellsTheUserOnce) {
  Start(0);
  tOBEX_HANDLE session = 0;
  EXPECT_EQ(Open(&session), 0x41);
  EXPECT_EQ(Open(&session), 0x41);
  BD_ADDR peer;
  std::memcpy(peer, port_loopback::kClientAddr, sizeof peer);
  // The mark in the device record is what keeps the second refusal from raising another notice.
  EXPECT_EQ(BtCfgGetDeviceDword(peer, "PopUpGenForAccessPIM"), 1u);
  const auto notices = HagStateNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].handle, 100);
  EXPECT_EQ(static_cast<DWORD>(notices[0].status), 0x810001D6u);
  EXPECT_EQ(std::memcmp(notices[0].address, peer, 6), 0);
  EXPECT_EQ(PBAP_GetState(), PBAP_SRV_CLOSED);

  // The server is not restarted: the right is looked up at each CONNECT, so a change holds from
  // the next one.
  BtCfgSetDeviceDword(peer, "HandsfreeCfg", 2);
  EXPECT_EQ(Open(&session), 0x20);
  EXPECT_EQ(PBAP_GetState(), PBAP_SRV_OPEN);
  // A second session while one runs.
  tOBEX_HANDLE second = 0;
  EXPECT_EQ(Open(&second), 0x53);
  EXPECT_EQ(PBAP_GetState(), PBAP_SRV_OPEN);
  EXPECT_EQ(Pull(session, "x-bt/phonebook", u"telecom/pb.vcf").rsp, 0x20);  // the first goes on
  ASSERT_EQ(OBEX_CloseReq(client_, session, nullptr), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(PBAP_GetState(), PBAP_SRV_CLOSED);
}

// A challenge in the CONNECT asks the user; with no user interface to ask, it is refused at once.
TEST_F(PbapServer, AChallengeNobodyAnswersIsRefused) {
  // The right is withheld, so only the challenge can decide these CONNECTs.
  Start(0);
  tOBEX_HEADERS* h = Targeted();
  h->flags |= OBEX_HF_AUTH_CHALLENGE;
  h->auth_challenge_count = 1;
  h->auth_challenge[0] = tOBEX_TRIPLET{OBEX_AUTH_TAG_NONCE, 16, obex_testing::GkiBytes(Bytes(16, 0x5A))};
  tOBEX_HANDLE session = 0;
  EXPECT_EQ(Open(&session, 65535, h), 0x41);
  EXPECT_EQ(PBAP_GetState(), PBAP_SRV_CLOSED);
  EXPECT_TRUE(HagStateNotices().empty());  // the challenge stands in for the right: no notice
}

// The handler is a plain function and cannot capture the fixture, so the question and its count
// live out here.
SecOappAuthQuestion g_question{};
int g_questions = 0;
BOOL AskUser(const SecOappAuthQuestion& question) {
  g_question = question;
  ++g_questions;
  // Takes the question without answering it. The CONNECT stays pending until the test calls
  // OAPP_AuthenticationReply.
  return TRUE;
}

// The user answers the CONNECT's challenge: the answer carries the digest; a cancel refuses 0x41.
TEST_F(PbapServer, AChallengeTheUserAnswersOrCancels) {
  Start(0);
  // The counter is shared by the whole program and has to start afresh.
  g_questions = 0;
  SecOappSetAuthenticationHandler(AskUser);
  // Does not go through Open(), because no answer is due until the user has replied.
  auto challenge = [this](tOBEX_HANDLE* session) {
    tOBEX_HEADERS* h = Targeted();
    h->flags |= OBEX_HF_AUTH_CHALLENGE;
    h->auth_challenge_count = 1;
    h->auth_challenge[0] = tOBEX_TRIPLET{OBEX_AUTH_TAG_NONCE, 16, obex_testing::GkiBytes(Bytes(16, 0x5A))};
    *session = Connect(h, 65535);
  };
  tOBEX_HANDLE session = 0;
  challenge(&session);
  ASSERT_EQ(g_questions, 1);
  EXPECT_EQ(g_question.event, PBAP_AUTH_EVT_OPEN);
  EXPECT_EQ(PBAP_GetState(), PBAP_SRV_CLOSED);  // waiting for the user
  OAPP_AuthenticationReply(0, PBAP_AUTH_EVT_OPEN, OAPP_AUTH_ANSWER, nullptr, u"0000");
  Settle();
  Seen open = LastClient();
  EXPECT_EQ(open.what, "open");
  EXPECT_EQ(open.rsp, 0x20);
  EXPECT_TRUE(open.auth_response);
  EXPECT_EQ(PBAP_GetState(), PBAP_SRV_OPEN);
  ASSERT_EQ(OBEX_CloseReq(client_, session, nullptr), OBEX_SUCCESS);
  Settle();

  challenge(&session);
  ASSERT_EQ(g_questions, 2);  // asked again: nothing is remembered
  OAPP_AuthenticationReply(0, PBAP_AUTH_EVT_OPEN, OAPP_AUTH_CANCEL, nullptr, nullptr);
  Settle();
  EXPECT_EQ(LastClient().rsp, 0x41);
  EXPECT_EQ(PBAP_GetState(), PBAP_SRV_CLOSED);
  // The handler would otherwise stay installed, and the test in which nobody answers depends on
  // there being none.
  SecOappSetAuthenticationHandler(nullptr);
}

TEST_F(PbapServer, PullPhoneBookInBothVersionsWithSizesAndWindows) {
  Start();
  // Forty cards come to more than 1024 bytes, so the phone book has to be put together from
  // several answers.
  const tOBEX_HANDLE session = Opened(1024);
  // Default filter: VERSION, N and TEL; 2.1.
  Answer all = Pull(session, "x-bt/phonebook", u"telecom/pb.vcf");
  EXPECT_EQ(all.rsp, 0x20);
  EXPECT_EQ(Count(all.body, "BEGIN:VCARD"), kContacts);
  // Looks for FN at the start of a line only, so that the letters inside a value do not count.
  EXPECT_EQ(Count(all.body, "\r\nFN"), 0);
  EXPECT_EQ(Count(all.body, "NOTE"), 0);
  // Version 2.1 sends N as bare UTF-8 with only the charset named, not as quoted-printable.
  EXPECT_NE(all.body.find("N;CHARSET=UTF-8:Zo\xC3\xAB 1\r\n"), std::string::npos);
  EXPECT_NE(all.body.find("TEL;CELL:+44 77\r\n"), std::string::npos);

  // Size only.
  Answer size = Pull(session, "x-bt/phonebook", u"telecom/pb.vcf", {{4, Be16(0)}});
  EXPECT_EQ(size.rsp, 0x20);
  EXPECT_TRUE(size.body.empty());
  ASSERT_EQ(size.params.size(), 1u);
  EXPECT_EQ(size.params[0].first, 8);
  EXPECT_EQ(size.params[0].second, Be16(kContacts));

  // A window with UID and NOTE, in 3.0: FN comes with 3.0.
  Answer window = Pull(session, "x-bt/phonebook", u"telecom/pb.vcf",
                       {{5, Be16(5)}, {4, Be16(3)}, {6, Filter((1u << 21) | (1u << 17) | 4)}, {7, {1}}});
  EXPECT_EQ(window.rsp, 0x20);
  // Offset 5 and count 3 give contacts 5, 6 and 7. The filter sets bits 21, 17 and 2 for UID, NOTE
  // and N; the FN bit is not among them.
  EXPECT_EQ(Count(window.body, "BEGIN:VCARD"), 3);
  EXPECT_EQ(Count(window.body, "VERSION:3.0"), 3);
  EXPECT_NE(window.body.find("UID:00000005\r\n"), std::string::npos);
  EXPECT_NE(window.body.find("UID:00000007\r\n"), std::string::npos);
  EXPECT_NE(window.body.find("FN:Zo\xC3\xAB 5\r\n"), std::string::npos);
  EXPECT_NE(window.body.find("NOTE:note 5\\nsecond line\r\n"), std::string::npos);
  // An offset at the end gives nothing; beyond it, a refusal.
  EXPECT_EQ(Count(Pull(session, "x-bt/phonebook", u"telecom/pb.vcf", {{5, Be16(kContacts)}}).body, "BEGIN"), 0);
  EXPECT_EQ(Pull(session, "x-bt/phonebook", u"telecom/pb.vcf", {{5, Be16(kContacts + 1)}}).rsp, 0x46);

  // Call lists carry their types and UTC times.
  Answer incoming = Pull(session, "x-bt/phonebook", u"telecom/ich.vcf", {{7, {1}}});
  EXPECT_EQ(Count(incoming.body, "BEGIN:VCARD"), 2);
  EXPECT_NE(incoming.body.find("FN:Zo\xC3\xAB 2\r\n"), std::string::npos);
  EXPECT_NE(incoming.body.find("X-IRMC-CALL-DATETIME;TYPE=RECEIVED:20080303T090508Z"), std::string::npos);
  Answer combined = Pull(session, "x-bt/phonebook", u"telecom/cch.vcf");
  EXPECT_EQ(Count(combined.body, "BEGIN:VCARD"), 4);
  EXPECT_NE(combined.body.find("X-IRMC-CALL-DATETIME;MISSED:20080303T090507Z"), std::string::npos);
  EXPECT_NE(combined.body.find("X-IRMC-CALL-DATETIME;DIALED:20080303T090509Z"), std::string::npos);
  EXPECT_NE(combined.body.find("TEL:+1 999\r\n"), std::string::npos);  // a number no contact has
  EXPECT_EQ(SizeOf(session, "x-bt/phonebook", u"telecom/mch.vcf"), Be16(1));

  // After SETPATH the name is also read from the current folder.
  EXPECT_EQ(Setpath(session, u"telecom"), 0x20);
  EXPECT_EQ(Count(Pull(session, "x-bt/phonebook", u"och.vcf").body, "BEGIN:VCARD"), 1);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(PbapServer, ListingsEntriesAndSetpath) {
  Start();
  const tOBEX_HANDLE session = Opened();
  // The session is still at the root, which has no pb. The next request shows that a listing takes
  // no path, so both have to come before the SETPATH.
  EXPECT_EQ(Pull(session, "x-bt/vcard-listing", u"pb").rsp, 0x44);
  EXPECT_EQ(Pull(session, "x-bt/vcard-listing", u"telecom/pb").rsp, 0x40);
  EXPECT_EQ(Setpath(session, u"telecom"), 0x20);
  Answer listing = Pull(session, "x-bt/vcard-listing", u"pb");
  EXPECT_EQ(listing.rsp, 0x20);
  EXPECT_EQ(listing.body.rfind("<?xml version=\"1.0\"?>\r\n", 0), 0u);
  EXPECT_EQ(Count(listing.body, "<card "), kContacts);
  EXPECT_NE(listing.body.find(" <card handle = \"1f.vcf\" name = \"Zo\xC3\xAB 31\"/>\r\n"), std::string::npos);
  Answer search = Pull(session, "x-bt/vcard-listing", u"pb", {{2, {'s', 'm'}}, {1, {1}}});
  // The search is for "sm" in small letters and matches the beginning of a name in any case: 10 of
  // the 40 contacts.
  EXPECT_EQ(Count(search.body, "<card "), kContacts / 4);
  EXPECT_EQ(SizeOf(session, "x-bt/vcard-listing", u"pb"), Be16(kContacts));
  EXPECT_EQ(Pull(session, "x-bt/vcard-listing", u"", {{4, Be16(0)}}).rsp, 0x51);  // telecom has no list

  // Entries are named by handle within the current folder, so the session has to be in pb first.
  // Handles are hexadecimal: 1f is contact 31.
  EXPECT_EQ(Setpath(session, u"pb"), 0x20);
  Answer entry = Pull(session, "x-bt/vcard", u"1f.vcf");
  EXPECT_EQ(entry.rsp, 0x20);
  EXPECT_NE(entry.body.find("UID:0000001f\r\n"), std::string::npos);
  EXPECT_NE(entry.body.find("NICKNAME:user"), std::string::npos);  // every property
  EXPECT_EQ(Pull(session, "x-bt/vcard", u"123456789.vcf").rsp, 0x40);  // nine digits
  EXPECT_EQ(Pull(session, "x-bt/vcard", u"zz.vcf").rsp, 0x40);

  // The rows depend on their order. Each one starts where the one before left the session,
  // beginning in telecom/pb, and a refused move leaves the folder unchanged.
  struct Move {
    const char16_t* name;
    bool backup;
    bool create;
    tOBEX_RSP_CODE rsp;
  };
  const Move moves[] = {
      {u"", true, false, 0x20},           // pb -> telecom
      {u"", false, true, 0x46},           // may create
      {u"nothere", false, false, 0x44},   //
      {u"pb.vcf", false, false, 0x44},    // an object
      {u"", false, false, 0x20},          // the root
      {u"", true, false, 0x46},           // no parent
      {u"telecom/pb", false, false, 0x46},  // two levels
      {u"TELECOM", false, false, 0x20},   // any case
  };
  for (const Move& m : moves)
    EXPECT_EQ(Setpath(session, m.name, m.backup, m.create), m.rsp) << platform::text::Utf16ToUtf8(m.name);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(PbapServer, MalformedRequestsAreRefused) {
  Start();
  const tOBEX_HANDLE session = Opened();
  // All rows run from the root, in one session. A refusal must not end that session, or the rows
  // after it would fail as well.
  struct Case {
    const char* what;
    const char* type;
    const char16_t* name;
    tOBEX_RSP_CODE rsp;
  };
  const Case cases[] = {
      {"no Type", nullptr, u"telecom/pb.vcf", 0x40},
      {"unknown Type", "x-bt/other", u"telecom/pb.vcf", 0x40},
      {"phone book of a folder", "x-bt/phonebook", u"telecom/pb", 0x40},
      {"phone book of a handle", "x-bt/phonebook", u"telecom/pb/1.vcf", 0x40},
      {"phone book not in the tree", "x-bt/phonebook", u"telecom/sim.vcf", 0x44},
      {"extra tokens", "x-bt/phonebook", u"telecom/pb.vcf/x", 0x44},
      {"type in capitals", "X-BT/PHONEBOOK", u"telecom/pb.vcf", 0x20},
      {"listing of an object", "x-bt/vcard-listing", u"telecom/pb.vcf", 0x40},
      {"entry outside the folder", "x-bt/vcard", u"telecom/1.vcf", 0x40},
      {"entry that is an object", "x-bt/vcard", u"telecom/pb.vcf", 0x40},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Pull(session, c.type, c.name).rsp, c.rsp) << c.what;
  // No headers at all.
  EXPECT_EQ(Pull(session, nullptr).rsp, 0x40);
  // A PUT.
  ASSERT_EQ(OBEX_PutReq(client_, session, TRUE, obex_testing::PutHeaders({'x'}, 0, 1, u"x.vcf")), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().rsp, 0x40);
  EXPECT_EQ(PBAP_GetState(), PBAP_SRV_OPEN);
  EXPECT_TRUE(TempFiles().empty());
}

// Parameters are read within their stated length: missing bytes are zero.
TEST_F(PbapServer, ShortParametersReadAsFarAsTheyGo) {
  Start();
  const tOBEX_HANDLE session = Opened();
  // A one-byte Filter last in the header: only its first byte, the proprietary bits.
  Answer filtered = Pull(session, "x-bt/phonebook", u"telecom/pb.vcf", {{5, Be16(1)}, {6, {0x80}}});
  // The single byte 80 reads as 0x8000000000000000. That is not zero, so it does not ask for every
  // property, and no telephone bit is set, hence no TEL line.
  EXPECT_EQ(filtered.rsp, 0x20);
  EXPECT_EQ(Count(filtered.body, "BEGIN:VCARD"), kContacts - 1);
  EXPECT_EQ(Count(filtered.body, "TEL"), 0);
  // A one-byte MaxListCount of 0 asks for the size; an empty one reads as 0 as well.
  EXPECT_EQ(Pull(session, "x-bt/phonebook", u"telecom/pb.vcf", {{4, {0}}}).params.size(), 1u);
  EXPECT_EQ(Pull(session, "x-bt/phonebook", u"telecom/pb.vcf", {{4, {}}}).params.size(), 1u);
  // A one-byte offset is the high byte: 0x01 reads as 256, beyond the list.
  EXPECT_EQ(Pull(session, "x-bt/phonebook", u"telecom/pb.vcf", {{5, {1}}}).rsp, 0x46);
  // An all-zero Filter means every property.
  Answer every = Pull(session, "x-bt/phonebook", u"telecom/pb.vcf", {{4, Be16(1)}, {6, Filter(0)}});
  EXPECT_NE(every.body.find("NOTE"), std::string::npos);
  EXPECT_NE(every.body.find("UID"), std::string::npos);
}

TEST_F(PbapServer, AbortAndALostLinkMidGetLeaveNoResultFile) {
  Start();
  // Packets of 255 bytes make sure that two blocks are far from the end of the phone book, so the
  // GET is cut while its file exists.
  tOBEX_HANDLE session = Opened(255);
  Answer part = Pull(session, Request("x-bt/phonebook", u"telecom/pb.vcf", {}), 2);
  EXPECT_EQ(part.rsp, OBEX_RSP_CONTINUE);
  EXPECT_EQ(PBAP_GetState(), PBAP_SRV_GET);
  EXPECT_EQ(TempFiles().size(), 1u);
  ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().what, "abort");
  EXPECT_EQ(LastClient().rsp, 0x20);
  EXPECT_EQ(PBAP_GetState(), PBAP_SRV_OPEN);
  EXPECT_TRUE(TempFiles().empty());
  // The session goes on.
  EXPECT_EQ(Pull(session, "x-bt/phonebook", u"telecom/mch.vcf").rsp, 0x20);

  // The same half-finished GET again, this time ended by the link and not by a request.
  part = Pull(session, Request("x-bt/phonebook", u"telecom/pb.vcf", {}), 2);
  EXPECT_EQ(part.rsp, OBEX_RSP_CONTINUE);
  EXPECT_EQ(TempFiles().size(), 1u);
  port_loopback::DropLink(OBEX_GetClientPortHandle(client_, session));
  Settle();
  EXPECT_EQ(PBAP_GetState(), PBAP_SRV_CLOSED);
  EXPECT_TRUE(TempFiles().empty());
  // A new session reads a fresh collection.
  session = Opened();
  EXPECT_EQ(Count(Pull(session, "x-bt/phonebook", u"telecom/pb.vcf").body, "BEGIN:VCARD"), kContacts);
}

TEST_F(PbapServer, ClosingTheServerEndsTheSessionAndItsFile) {
  Start();
  const tOBEX_HANDLE session = Opened(255);
  // One block is enough to leave the result file open when the server is closed under the session.
  EXPECT_EQ(Pull(session, Request("x-bt/phonebook", u"telecom/pb.vcf", {}), 1).rsp, OBEX_RSP_CONTINUE);
  EXPECT_EQ(TempFiles().size(), 1u);
  PBAP_Server_Close();
  Settle();
  EXPECT_EQ(PBAP_GetState(), PBAP_SRV_STOPPED);
  EXPECT_TRUE(TempFiles().empty());
  // Started again, it serves again.
  PBAP_StartServer(obex_testing::kScn);
  Settle();
  EXPECT_EQ(PBAP_GetState(), PBAP_SRV_CLOSED);
}

TEST(PbapParams, ValuesReadWithinTheirLength) {
  BYTE bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    UINT8 len;
    UINT32 width;
    ULONGLONG value;
  };
  // Bytes fill the value from its high end: one byte 01 at width 2 reads as 0x0100, not 1. Bytes
  // beyond the width are ignored, as with three bytes at width 2.
  const Case cases[] = {
      {2, 2, 0x0102}, {1, 2, 0x0100}, {0, 2, 0}, {3, 2, 0x0102}, {8, 8, 0x0102030405060708ull},
      {1, 8, 0x0100000000000000ull}, {1, 1, 1},
  };
  for (const Case& c : cases) {
    tOBEX_TRIPLET t{};
    t.len = c.len;
    if (c.len) t.p_value = static_cast<BYTE*>(OBEX_AllocBuf(c.len));
    if (c.len) std::memcpy(t.p_value.get(), bytes, c.len);
    EXPECT_EQ(pbap_param_value(t, c.width), c.value) << int(c.len) << " " << c.width;
    OBEX_FreeBuf(t.p_value.get());
  }
}

}  // namespace
}  // namespace tarnwell
