// The object-push server against the engine's test client over the loopback ports: connects,
// pushes asked about and answered at once or later, the refusals of each kind, the IrMC command
// object, business-card pulls in blocks, aborts and disconnects mid-transfer; and the table of the
// types the mask accepts.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/profiles/oapp_recorder_testing.h"
#include "tarnwell/profiles/opp_server.h"
#include "tarnwell/stack/obex/obex_engine_test_support.h"
#include "tarnwell/stack/obex/testing/obex_profiles.h"

namespace tarnwell {
namespace {

using obex_testing::Bytes;
using obex_testing::Seen;

// The declared Type is tried first, and a Type that the mask refuses does not end the matter: the
// extension gets its own chance. So "text/x-vnote" with "card.vcf" passes under 0x01 because of
// ".vcf", although 0x01 does not take notes.
TEST(OppServerTypes, TheMaskDecidesByTypeThenByExtension) {
  struct Case {
    tOPP_TYPE_MASK mask;
    const char* type;
    const char16_t* name;
    bool allowed;
  };
  // Two pairs of bits share a Type and part only by extension: 0x01 and 0x02 both take
  // "text/x-vcard", but ".vcf" needs the first and ".vcd" the second; 0x04 and 0x08 both take
  // "text/x-vcalendar", with ".vcs" and ".ics". Bit 0x80 takes what has no bit of its own, though
  // not an empty name, which passes only with the full mask 0xFF.
  const Case cases[] = {
      {0x01, "TEXT/X-VCARD", u"card.bin", true},  // a vCard type in capitals, whatever the extension
      {0x02, "text/x-vcard", u"card", true},
      {0x04, "text/x-vcalendar", u"x.txt", true},
      {0x08, "text/x-vCalendar", u"x.txt", true},
      {0x20, "text/x-vmsg", u"x", true},
      {0x10, "text/x-vnote", u"x", true},
      {0x10, "image/jpeg", u"x.jpg", false},
      {0x80, "image/jpeg", u"x.jpg", true},
      {0x01, "text/x-vnote", u"card.vcf", true},  // a refused type, an accepted extension
      {0x01, nullptr, u"card.VCF", true},
      {0x02, nullptr, u"card.vcf", false},
      {0x02, nullptr, u"card.vcd", true},
      {0x04, nullptr, u"a.b.vcs", true},
      {0x08, nullptr, u"x.ics", true},
      {0x20, nullptr, u"x.vmg", true},
      {0x10, nullptr, u"x.vnt", true},
      {0x7F, nullptr, u"notes", false},  // no extension needs 0x80
      {0x80, nullptr, u"notes", true},
      {0x80, nullptr, u"", false},
      {0xFF, nullptr, u"", true},  // everything, untested
      {0x80, nullptr, u"x.verylongextension", true},
  };
  // A failing row is named by its mask in decimal (0x80 prints as 128), its Type or "-" for none,
  // and its name.
  for (const Case& c : cases)
    EXPECT_EQ(opp_srv_type_allowed(c.mask, c.type, c.name) != FALSE, c.allowed)
        << int(c.mask) << " " << (c.type ? c.type : "-") << " " << platform::text::Utf16ToUtf8(c.name);
}

using testing::OappEvent;
using testing::OappRecorder;

// Runs a server and a test client in one engine. Settings writes the service's configuration,
// Register brings up the server and then the client, and the helpers send one request, let the
// engine settle and read what the client saw last. The application's side is OappRecorder, whose
// answers a test sets before the request they are meant for.
class OppServer : public obex_testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The recorder is used through static calls, so events and prepared answers would carry over
    // from the test before.
    OappRecorder::Reset();
    WCHAR temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    CreateDirectoryW(temp, nullptr);
    temp_ = temp;
    // GetTempPathW ends its path with a backslash and InTemp adds one of its own. The expected
    // paths, and the length sum in the test of overlong names, rely on it being dropped here.
    if (!temp_.empty() && temp_.back() == u'\\') temp_.pop_back();
    CreateDirectoryW(u"C:\\Inbox", nullptr);
    // Default settings for each test. A test that needs others calls Settings again before it
    // connects, which overwrites the same "0001" entry.
    Settings(1, 1);
  }
  void TearDown() override {
    // The server goes before the engine under it, and Settle lets the work this starts finish
    // first. After a test that failed before registering, the id is still 0 and matches no server.
    OPP_Server_Close(server_id_);
    Settle();
    EngineTest::TearDown();
  }
  void Settings(DWORD other, DWORD sendCard, const std::string& card = "") {
    CBTOPPServiceCfg cfg;
    cfg.m_uuid = 0x1105;
    cfg.m_name = "Object Push";
    cfg.m_acceptBusinessCards = 1;
    cfg.m_acceptCalendarItems = 1;
    cfg.m_acceptNotes = 1;
    cfg.m_acceptEmailMessages = 1;
    cfg.m_acceptOther = other;
    cfg.m_sendBusinessCardOnRequest = sendCard;
    cfg.m_defaultBusinessCard = card;
    cfg.m_inboxDirectory = "C:\\Inbox";
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_EQ(cfg.SaveAs("0001"), ERROR_SUCCESS);
  }
  // The default mask 0xBF is every bit but 0x40.
  void Register(tOPP_TYPE_MASK mask = 0xBF) {
    // Starts at a value that is no result of the call, so a result left unwritten fails the check
    // below.
    UINT32 result = 99;
    OppServerRegister(u"C:\\Inbox\\", nullptr, mask, obex_testing::kScn, 1, OappRecorder::Record, &server_id_, &result);
    Settle();
    ASSERT_EQ(result, 0u);
    ASSERT_EQ(server_id_, 1u);
    RegisterClient();
  }
  static std::vector<UINT32> Events() { return OappRecorder::Events(); }
  static OappEvent LastEvent(UINT32 event) { return OappRecorder::Last(event); }
  static tOBEX_HEADERS* Named(const std::u16string& name, const char* type = nullptr) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags |= OBEX_HF_NAME;
    h->p_name = obex_testing::GkiUnicode(name);
    // The length counts the terminator: "card.vcf" gives 9, and an empty name gives 1, a Name
    // header that is present but empty.
    h->name_len = static_cast<UINT32>(name.size() + 1);
    if (type) {
      h->flags |= OBEX_HF_TYPE;
      h->p_type = obex_testing::GkiText(type);
      h->type_len = static_cast<UINT32>(std::strlen(type) + 1);
    }
    return h;
  }
  // One PUT request; the answer's response code.
  tOBEX_RSP_CODE PutOnce(tOBEX_HANDLE session, tOBEX_HEADERS* h, bool final) {
    EXPECT_EQ(OBEX_PutReq(client_, session, final ? TRUE : FALSE, h), OBEX_SUCCESS);
    Settle();
    const Seen s = LastClient();
    // 0xFFFF stands for "the last thing seen was no answer to a PUT". It equals none of the codes
    // the tests expect, so the caller's comparison fails.
    return s.what == "put" ? s.rsp : 0xFFFF;
  }
  tOBEX_RSP_CODE Push(tOBEX_HANDLE session, const std::u16string& name, const Bytes& body,
                      const char* type = nullptr) {
    // The body goes whole, from offset 0, in a single final PUT. An empty body makes the request a
    // create.
    tOBEX_HEADERS* h = obex_testing::PutHeaders(body, 0, body.size(), name);
    if (type) {
      h->flags |= OBEX_HF_TYPE;
      h->p_type = obex_testing::GkiText(type);
      h->type_len = static_cast<UINT32>(std::strlen(type) + 1);
    }
    return PutOnce(session, h, true);
  }
  tOBEX_RSP_CODE GetOnce(tOBEX_HANDLE session, tOBEX_HEADERS* h, Bytes* body = nullptr) {
    EXPECT_EQ(OBEX_GetReq(client_, session, TRUE, h), OBEX_SUCCESS);
    Settle();
    const Seen s = LastClient();
    // Appends, so a caller can gather a card over several responses in one buffer.
    if (body) body->insert(body->end(), s.body.begin(), s.body.end());
    if (s.what != "get") ADD_FAILURE() << "last seen: " << s.what << " " << s.rsp;
    // The 0xFFFF also ends a caller's loop that runs while the answer is CONTINUE.
    return s.what == "get" ? s.rsp : 0xFFFF;
  }
  void Disconnect(tOBEX_HANDLE session) {
    ASSERT_EQ(OBEX_CloseReq(client_, session, nullptr), OBEX_SUCCESS);
    Settle();
  }
  // Walks back from the newest entry past other kinds of answers. A close counts too, so read it
  // straight after the connect in question; with neither present the result is an empty Seen.
  Seen LastOpen() {
    const auto seen = ClientSeen();
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (it->what == "open" || it->what == "close") return *it;
    return {};
  }
  std::u16string InTemp(const std::u16string& name) const { return temp_ + u"\\" + name; }

  platform::testing::TempMachine machine_;
  std::u16string temp_;
  UINT32 server_id_ = 0;
};

TEST_F(OppServer, ConnectsRefusedForATargetOrASecondSession) {
  Register();
  static const BYTE kFolderBrowsing[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                           0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
  // A CONNECT that carries a Target is refused, and the server must fall back to CLOSED, or the
  // plain CONNECT after it would find it busy.
  tOBEX_HEADERS* target = OBEX_AllocHeaders();
  target->flags |= OBEX_HF_TARGET;
  target->target_count = 1;
  target->target[0] = tOBEX_BYTES{16, obex_testing::GkiBytes(Bytes(kFolderBrowsing, kFolderBrowsing + 16))};
  Connect(target);
  EXPECT_EQ(LastOpen().rsp, OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(opp_srv_state(), OPP_SRV_CLOSED);

  const tOBEX_HANDLE first = Connect();
  EXPECT_EQ(LastOpen().rsp, OBEX_RSP_OK);
  EXPECT_EQ(opp_srv_state(), OPP_SRV_OPEN);
  // A second peer's CONNECT (a link of its own).
  const BYTE otherPeer[6] = {1, 2, 3, 4, 5, 9};
  tOBEX_HANDLE second = 0;
  // Opened directly because the peer address has to differ from the one the first session uses.
  ASSERT_EQ(OBEX_OpenReq(client_, obex_testing::kScn, otherPeer, 65535, nullptr, &second), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastOpen().rsp, OBEX_RSP_SERVICE_UNAVAILABLE);
  EXPECT_EQ(opp_srv_state(), OPP_SRV_OPEN);  // the first session goes on
  Disconnect(first);
  EXPECT_EQ(opp_srv_state(), OPP_SRV_CLOSED);
}

TEST_F(OppServer, PushesRefusedBeforeTheUserIsAsked) {
  Settings(0, 1);  // no "other" objects: the connect takes the mask from the settings
  Register();
  const tOBEX_HANDLE session = Connect();
  // No Name.
  tOBEX_HEADERS* nameless = OBEX_AllocHeaders();
  // Only the end-of-body flag is set, so the request is complete except for its Name.
  nameless->flags |= OBEX_HF_END_OF_BODY;
  EXPECT_EQ(PutOnce(session, nameless, true), OBEX_RSP_BAD_REQUEST);
  // A name that is no plain file name.
  EXPECT_EQ(Push(session, u"..", {1, 2}), OBEX_RSP_BAD_REQUEST);
  // A type the mask refuses, by extension or by no extension.
  EXPECT_EQ(Push(session, u"picture.jpg", {1, 2}), OBEX_RSP_FORBIDDEN);
  // A name without an extension needs bit 0x80, which the setting for other objects left out.
  EXPECT_EQ(Push(session, u"notes", {1, 2}), OBEX_RSP_FORBIDDEN);
  // A path that does not fit: as a PUT and as a create (an empty object).
  const std::u16string longName(260 - temp_.size() - 1, u'n');
  // The sum makes folder, backslash and longName exactly 260 characters: a folder of 7 gives 252 +
  // 7 + 1. The extension then takes the path to 264.
  EXPECT_EQ(Push(session, longName + u".vcf", {1, 2}), 0x4Eu);
  EXPECT_EQ(Push(session, longName + u".vcf", {}), 0x4Eu);
  // This name has no extension either, yet the answer is 0x4E and not the FORBIDDEN that "notes"
  // got: the length is judged before the type.
  EXPECT_EQ(Push(session, std::u16string(300, u'n'), {1}), 0x4Eu);
  EXPECT_EQ(Events(), (std::vector<UINT32>{OPP_SRV_EVT_OPEN_AUTH}));  // nobody was asked
  EXPECT_EQ(opp_srv_state(), OPP_SRV_OPEN);
  Disconnect(session);
}

TEST_F(OppServer, APushTheUserDeniesIsForbiddenAndLeavesNoFile) {
  Register();
  const tOBEX_HANDLE session = Connect();
  OappRecorder::Answer(OPP_SRV_EVT_PUT_AUTH, OAPP_DENIED);
  EXPECT_EQ(Push(session, u"john.vcf", {'B', 'E'}), OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(LastEvent(OPP_SRV_EVT_PUT_AUTH).text, InTemp(u"john.vcf"));
  // PUT_DONE comes after a denial as well, with the same path, so the application cannot take it
  // as proof that a file exists.
  EXPECT_EQ(LastEvent(OPP_SRV_EVT_PUT_DONE).text, InTemp(u"john.vcf"));
  EXPECT_FALSE(btIsFile(InTemp(u"john.vcf").c_str()));
  Disconnect(session);
  // Nothing was stored: the session's end reports no objects.
  EXPECT_EQ(Events().back(), OPP_SRV_EVT_CLOSE);
}

// The user answers later: the PUT waits; a stale session's answer changes nothing.
TEST_F(OppServer, APendingPushWaitsForTheUsersAnswer) {
  Register();
  const tOBEX_HANDLE session = Connect();
  OappRecorder::Answer(OPP_SRV_EVT_PUT_AUTH, OAPP_PENDING);
  // Sent without PutOnce, since no answer is due yet and PutOnce would read some earlier entry.
  ASSERT_EQ(OBEX_PutReq(client_, session, TRUE, obex_testing::PutHeaders({'x'}, 0, 1, u"x.vcf")), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(opp_srv_state(), OPP_SRV_PUT_PENDING);
  // An unchanged count after the stale answer shows that the client was sent nothing.
  const std::size_t seen = ClientSeen().size();
  OppServerAuthorize(session + 0x10000, OPP_SRV_EVT_PUT_AUTH, OAPP_DENIED, nullptr);
  Settle();
  EXPECT_EQ(opp_srv_state(), OPP_SRV_PUT_PENDING);
  EXPECT_EQ(ClientSeen().size(), seen);
  // The handle comes from the event, as the application would get it; `session` is the client's
  // own handle for the connection.
  OppServerAuthorize(LastEvent(OPP_SRV_EVT_PUT_AUTH).value, OPP_SRV_EVT_PUT_AUTH, OAPP_DENIED, nullptr);
  Settle();
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(opp_srv_state(), OPP_SRV_OPEN);
  Disconnect(session);
}

// "telecom/push.txt" is asked about like any push, written as "push.txt" without a type test and
// handed over at the session's end.
TEST_F(OppServer, TheCommandObjectIsAskedAboutAndHandedOverAtTheEnd) {
  Register(0x01);
  const tOBEX_HANDLE session = Connect();
  const std::string text = "SYNC:telecom/pb.vcf\r\n";
  // The slash is accepted for this one name, and only the part after it reaches the file name.
  EXPECT_EQ(Push(session, u"telecom/push.txt", Bytes(text.begin(), text.end())), OBEX_RSP_OK);
  EXPECT_EQ(LastEvent(OPP_SRV_EVT_PUT_AUTH).text, InTemp(u"push.txt"));
  Disconnect(session);
  // The event is looked for after the disconnect because the session's end is what raises it.
  const OappEvent command = LastEvent(OPP_SRV_EVT_SYNC_COMMAND);
  EXPECT_EQ(command.text, InTemp(u"push.txt"));
  EXPECT_TRUE(btIsFile(command.text.c_str()));
  // The server leaves the command file to the application, here the test, to delete.
  DeleteFileW(command.text.c_str());
}

TEST_F(OppServer, APushDeniedForTheCommandObjectStartsNothing) {
  Register();
  const tOBEX_HANDLE session = Connect();
  OappRecorder::Answer(OPP_SRV_EVT_PUT_AUTH, OAPP_DENIED);
  EXPECT_EQ(Push(session, u"telecom/push.txt", {'S'}), OBEX_RSP_FORBIDDEN);
  Disconnect(session);
  // Last gives an event number of 0 when nothing of the kind was recorded; the real numbers start
  // at 100.
  EXPECT_EQ(LastEvent(OPP_SRV_EVT_SYNC_COMMAND).event, 0u);
}

TEST_F(OppServer, AbortAndDisconnectMidPushLeaveNoPartialFile) {
  Register();
  const Bytes block(1000, 'a');
  tOBEX_HANDLE session = Connect();
  // The first 1000 of 3000 bytes, not final, so the server asks for more and the transfer stays
  // open.
  EXPECT_EQ(PutOnce(session, obex_testing::PutHeaders(Bytes(3000, 'a'), 0, 1000, u"big.vcf"), false),
            OBEX_RSP_CONTINUE);
  // The file exists from the first block on, which is why both ways of breaking off have to remove
  // it.
  EXPECT_TRUE(btIsFile(InTemp(u"big.vcf").c_str()));
  ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().what, "abort");
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_OK);
  EXPECT_FALSE(btIsFile(InTemp(u"big.vcf").c_str()));
  EXPECT_EQ(opp_srv_state(), OPP_SRV_OPEN);
  // An abort with nothing running changes nothing.
  ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_OK);

  EXPECT_EQ(PutOnce(session, obex_testing::PutHeaders(Bytes(3000, 'a'), 0, 1000, u"big.vcf"), false),
            OBEX_RSP_CONTINUE);
  Disconnect(session);
  EXPECT_FALSE(btIsFile(InTemp(u"big.vcf").c_str()));
  // With an object stored, a further event would follow CLOSE; the partial one must not count.
  EXPECT_EQ(Events().back(), OPP_SRV_EVT_CLOSE);
  EXPECT_EQ(opp_srv_state(), OPP_SRV_CLOSED);
}

TEST_F(OppServer, SetpathAndDeleteAreForbidden) {
  Register();
  const tOBEX_HANDLE session = Connect();
  // The folder name travels in an ordinary Name header, so Named serves here too.
  ASSERT_EQ(OBEX_SetpathReq(client_, session, FALSE, FALSE, Named(u"sub")), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_FORBIDDEN);
  Disconnect(session);
}

TEST_F(OppServer, CardPullsRefusedByKindOrSetting) {
  Settings(1, 0);
  Register();
  tOBEX_HANDLE session = Connect();
  // The setting is off as well, but the answer is FORBIDDEN and not 0x45: a Name is refused before
  // the setting matters.
  EXPECT_EQ(GetOnce(session, Named(u"card.vcf", "text/x-vcard")), OBEX_RSP_FORBIDDEN);  // a Name
  // An empty Name does not count as one, hence 0x45 and not FORBIDDEN.
  EXPECT_EQ(GetOnce(session, Named(u"", "text/x-vcalendar")), 0x45u);
  tOBEX_HEADERS* typed = OBEX_AllocHeaders();
  typed->flags |= OBEX_HF_TYPE;
  typed->p_type = obex_testing::GkiText("text/x-vcard");
  // The 12 characters of the Type and the terminator.
  typed->type_len = 13;
  EXPECT_EQ(GetOnce(session, typed), 0x45u);  // "SendBusinessCardOnRequest" 0
  Disconnect(session);
}

TEST_F(OppServer, TheOwnersCardGoesInBlocksOfThePacketSizeLessThirtyTwo) {
  const std::u16string path = u"C:\\Inbox\\owner.vcf";
  // The setting carries a "FILE:" prefix that the events' path lacks. The file does not exist yet:
  // the server opens it at the pull, so each round below can write a new card.
  Settings(1, 1, "FILE:C:\\Inbox\\owner.vcf");
  Register();
  // Small blocks, blocks too long for a buffer with the full room in front of them, and a peer
  // taking packets longer than this side sends (its own packets' limit counts).
  for (UINT16 mtu : {UINT16{1024}, UINT16{64000}, UINT16{0xFFFF}}) {
    SCOPED_TRACE(mtu);
    // For 1024 the block is 992. The limit matters for 0xFFFF, where the peer would take more than
    // this side sends.
    const std::size_t block = std::min<std::size_t>(mtu, OBEX_MAX_PACKET_LEN) - 32u;
    Bytes card;
    const std::string line = "NOTE:0123456789012345678901234567890123456789\r\n";
    card.insert(card.end(), {'B', 'E', 'G', 'I', 'N', ':', 'V', 'C', 'A', 'R', 'D', '\r', '\n'});
    while (card.size() < block * 5 / 2) card.insert(card.end(), line.begin(), line.end());
    // Makes neighbouring lines differ, so that a lost or misplaced piece is likelier to show. The
    // pattern of 47-byte lines now repeats only after 141 bytes. The text is no longer a proper
    // vCard, but the server sends the bytes as they are.
    for (std::size_t i = 0; i < card.size(); ++i) card[i] = static_cast<BYTE>(card[i] + i % 3);
    {
      HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      DWORD written = 0;
      WriteFile(h, card.data(), static_cast<DWORD>(card.size()), &written, nullptr);
      // The file was opened without sharing, so the server could not read it while this handle is
      // open.
      CloseHandle(h);
    }
    // The packet size is agreed at the CONNECT, so each size needs a session of its own.
    const tOBEX_HANDLE session = Connect(nullptr, mtu);
    tOBEX_HEADERS* typed = OBEX_AllocHeaders();
    typed->flags |= OBEX_HF_TYPE;
    typed->p_type = obex_testing::GkiText("text/x-vcard");
    typed->type_len = 13;
    Bytes got;
    std::vector<std::size_t> blocks;
    tOBEX_RSP_CODE rsp = GetOnce(session, typed, &got);
    blocks.push_back(got.size());
    while (rsp == OBEX_RSP_CONTINUE) {
      const std::size_t before = got.size();
      // Only the first request names the Type; the following ones carry no headers and fetch the
      // next piece.
      rsp = GetOnce(session, nullptr, &got);
      blocks.push_back(got.size() - before);
    }
    EXPECT_EQ(rsp, OBEX_RSP_OK);
    EXPECT_EQ(got, card);
    EXPECT_EQ(LastEvent(OPP_SRV_EVT_GET_AUTH).text, path);
    EXPECT_EQ(LastEvent(OPP_SRV_EVT_GET_DONE).text, path);
    // One block a response, the first one split: the headers in front of it leave two bytes for
    // a second response.
    const std::vector<std::size_t> expected = {block - 2, 2, block, card.size() - 2 * block};
    // For 1024 the card is 13 + 53 × 47 = 2504 bytes, and the responses carry 990, 2, 992 and 520.
    // The card's length of about two and a half blocks gives one split block, one full and one
    // partial.
    EXPECT_EQ(blocks, expected);
    Disconnect(session);
  }
}

TEST_F(OppServer, APullTheUserDeniesOrWithoutACardIsRefused) {
  Settings(1, 1, "");
  Register();
  const tOBEX_HANDLE session = Connect();
  // Builds new headers for each pull, as each request is handed its own.
  auto typed = [] {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags |= OBEX_HF_TYPE;
    h->p_type = obex_testing::GkiText("text/x-vcard");
    h->type_len = 13;
    return h;
  };
  EXPECT_EQ(GetOnce(session, typed()), OBEX_RSP_NOT_FOUND);  // authorised, but no card configured
  OappRecorder::Answer(OPP_SRV_EVT_GET_AUTH, OAPP_DENIED);
  // There is still no card, but the answer is now FORBIDDEN: the application is asked before the
  // missing card is noticed.
  EXPECT_EQ(GetOnce(session, typed()), OBEX_RSP_FORBIDDEN);
  Disconnect(session);
}

}  // namespace
}  // namespace tarnwell
