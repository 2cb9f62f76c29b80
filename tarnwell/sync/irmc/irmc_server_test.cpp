// The IrMC server against the OBEX engine's test client over the loopback ports, with the
// object-store stand-in as the PIM: connections and refusals, names, change counters and logs,
// information logs, single objects, whole stores cut to the phone's packets, the owner's card,
// PUTs and deletions reaching the PIM and its change log, the sync command, and phones gone in
// the middle of a transfer.
#include "tarnwell/sync/irmc/irmc_server.h"

#include <gtest/gtest.h>

#include <atomic>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/hosts/ferrow_store.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/config/file_layer_testing.h"
#include "tarnwell/stack/obex/obex_engine_test_support.h"
#include "tarnwell/stack/obex/port_loopback.h"
#include "tarnwell/sync/irmc/irmc_engines.h"
#include "tarnwell/sync/sync_pim.h"

namespace tarnwell {

namespace {

using namespace platform::hosts;
using obex_testing::Bytes;
using obex_testing::Seen;

// Created by SetUp. Start passes the same folder with a trailing backslash, and the information
// log is read back from it.
constexpr char16_t kFolder[] = u"C:\\Sync";

// The number is a parameter so that a test can modify a card and recognise the change by its TEL
// line.
std::string Card(const std::string& name, const std::string& tel = "123") {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nTEL:" + tel + "\r\nEND:VCARD\r\n";
}
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What the server's callbacks saw.
struct Calls {
  // One entry for each connection the service was asked about, the phone's address as twelve
  // hexadecimal digits.
  std::vector<std::string> connects;
  int closes = 0;
  std::vector<BYTE> commands;
  int ownerRequests = 0;
  // 1 lets the phone in; 0 makes the server answer its CONNECT with Forbidden.
  BYTE connectAnswer = 1;
  // Answer to the owner request, given at once from the callback (empty: not answered).
  std::u16string ownerFile;
  // 0 hands over ownerFile; any other value is the user's refusal.
  BYTE ownerAnswer = 0;
  bool answerOwner = false;
};
// The callbacks are plain functions, so what they see is kept in a global, which SetUp and the
// table tests reset.
Calls g_calls;

BYTE OnConnect(const BYTE* p_bd_addr, PORT_HANDLE /*port*/) {
  char text[20];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", p_bd_addr[0], p_bd_addr[1], p_bd_addr[2], p_bd_addr[3],
                p_bd_addr[4], p_bd_addr[5]);
  g_calls.connects.push_back(text);
  return g_calls.connectAnswer;
}
void OnClose(UINT32 /*status*/) { ++g_calls.closes; }
void OnCommand(BYTE types) { g_calls.commands.push_back(types); }
void OnOwner(BYTE request, UINT32 /*unused*/) {
  ++g_calls.ownerRequests;
  // Answers before the callback returns, while the server is still inside the phone's GET.
  if (g_calls.answerOwner) SYNC_HandleOwnerRequest(request, g_calls.ownerAnswer, g_calls.ownerFile.c_str());
}

// One request's outcome as the phone saw it.
struct Answer {
  tOBEX_RSP_CODE rsp = 0;
  Bytes body;
  // Application parameters in order of arrival, as tag and raw bytes, with a terminating zero kept
  // when one was sent.
  std::vector<std::pair<BYTE, Bytes>> params;
  int packets = 0;
  std::size_t largest = 0;  // the largest body piece
  std::string text() const { return Text(body); }
  std::string param(BYTE tag) const {
    for (const auto& [t, value] : params)
      if (t == tag) return std::string(value.begin(), value.end());
    return "<none>";
  }
};

class IrmcServer : public obex_testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    RegisterFerrowLibrary();
    // Both the store and the counts start afresh, so tests can rely on the first contact getting
    // LUID 1 and change counter 1.
    FerrowClear();
    btCreateFolder(kFolder, nullptr);
    g_calls = Calls{};
    RegisterClient();
  }
  void TearDown() override {
    SYNC_StopClient();
    Settle();
    // Checked before the base class takes the engine down: whatever a test did, a stop must bring
    // the server back to its initial state.
    EXPECT_EQ(sync_client_cb.state, SYNC_CLNT_STATE_INIT);
    EngineTest::TearDown();
    FerrowClear();
  }

  // In types, 0x01 is the phone book and 0x04 the calendar, so the default 0x35 offers both and
  // 0x31 leaves out the calendar. The flags owner and command decide whether those callbacks are
  // given at all.
  void Start(BYTE types = 0x35, bool owner = false, bool command = true) {
    ASSERT_EQ(SYNC_StartClient(20, obex_testing::kScn, u"C:\\Sync\\", u"C:\\Sync\\cfg", types, OnConnect, OnClose,
                               command ? OnCommand : nullptr, owner ? OnOwner : nullptr),
              0u);
    // Starting only sets the registration going. The state reaches WAIT after the messages have
    // run.
    Settle();
    ASSERT_EQ(sync_client_cb.state, SYNC_CLNT_STATE_WAIT);
  }

  static tOBEX_HEADERS* TargetHeaders(const std::string& target) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags |= OBEX_HF_TARGET;
    h->target_count = 1;
    h->target[0].len = static_cast<UINT32>(target.size());
    h->target[0].p_value = obex_testing::GkiBytes(BytesOf(target));
    return h;
  }
  // Connects with the target (none when empty); the CONNECT's answer.
  Seen Open(const std::string& target, tOBEX_HANDLE* session, UINT16 mtu = 65535) {
    *session = Connect(target.empty() ? nullptr : TargetHeaders(target), mtu);
    return LastClient();
  }
  // For tests in which connecting is not the subject: the session is expected to open with OK.
  tOBEX_HANDLE Phone(UINT16 mtu = 65535) {
    tOBEX_HANDLE session = 0;
    const Seen open = Open("IRMC-SYNC", &session, mtu);
    EXPECT_EQ(open.what, "open");
    EXPECT_EQ(open.rsp, OBEX_RSP_OK);
    return session;
  }

  static void Collect(Answer* answer, const Seen& s) {
    // Overwritten each time, so the code of the last packet remains, while bodies and parameters
    // add up.
    answer->rsp = s.rsp;
    answer->body.insert(answer->body.end(), s.body.begin(), s.body.end());
    answer->largest = std::max(answer->largest, s.body.size());
    for (const auto& p : s.app_params) answer->params.push_back(p);
    ++answer->packets;
  }

  // A GET to its end: every continuation asked for, the pieces joined.
  Answer Get(tOBEX_HANDLE session, const std::u16string& name) {
    Answer answer;
    tOBEX_HEADERS* h = obex_testing::GetHeaders(name);
    // The bound ends the test if the server keeps answering Continue.
    for (int i = 0; i < 10000; ++i) {
      EXPECT_EQ(OBEX_GetReq(client_, session, TRUE, h), OBEX_SUCCESS);
      Settle();
      const Seen s = LastClient();
      if (s.what != "get") {
        ADD_FAILURE() << "last seen: " << s.what;
        break;
      }
      Collect(&answer, s);
      if (s.rsp != OBEX_RSP_CONTINUE) break;
      // Only the first request carries the Name; the continuations go without headers.
      h = nullptr;
    }
    return answer;
  }
  std::string GetText(tOBEX_HANDLE session, const std::u16string& name) {
    const Answer answer = Get(session, name);
    EXPECT_EQ(answer.rsp, OBEX_RSP_OK) << platform::text::Utf16ToUtf8(name);
    return answer.text();
  }

  static void AddMaxCc(tOBEX_HEADERS* h, const char* maxCc) {
    tOBEX_TRIPLET* param = OBEX_AddAppParam(h);
    param->tag = 0x11;
    // The length counts the terminating zero: "2" is sent as two bytes.
    param->len = static_cast<UINT8>(std::strlen(maxCc) + 1);
    param->p_value = obex_testing::GkiText(maxCc);
  }

  // A PUT as obexftp sends one: Name and Body, then an empty End-of-Body; with a maximum
  // expected change counter when one is given.
  Answer Put(tOBEX_HANDLE session, const std::u16string& name, const std::string& body, const char* maxCc = nullptr) {
    Answer answer;
    tOBEX_HEADERS* h = obex_testing::GetHeaders(name);
    h->flags |= OBEX_HF_BODY;
    h->p_body = obex_testing::GkiBytes(BytesOf(body));
    h->body_len = static_cast<UINT32>(body.size());
    if (maxCc != nullptr) AddMaxCc(h, maxCc);
    EXPECT_EQ(OBEX_PutReq(client_, session, FALSE, h), OBEX_SUCCESS);
    Settle();
    Collect(&answer, LastClient());
    // A refusal can come with the first packet. The closing packet is then not sent, and this
    // answer is the result.
    if (answer.rsp != OBEX_RSP_CONTINUE) return answer;
    // Drops the Continue, so that the parameters and the packet count are those of the final
    // answer alone.
    answer = Answer{};
    h = OBEX_AllocHeaders();
    h->flags |= OBEX_HF_END_OF_BODY;
    EXPECT_EQ(OBEX_PutReq(client_, session, TRUE, h), OBEX_SUCCESS);
    Settle();
    Collect(&answer, LastClient());
    return answer;
  }
  // A PUT with the Name alone: a deletion.
  Answer Delete(tOBEX_HANDLE session, const std::u16string& name, const char* maxCc = nullptr) {
    Answer answer;
    tOBEX_HEADERS* h = obex_testing::GetHeaders(name);
    if (maxCc != nullptr) AddMaxCc(h, maxCc);
    // Final at once and without any body header, which the server takes as a deletion.
    EXPECT_EQ(OBEX_PutReq(client_, session, TRUE, h), OBEX_SUCCESS);
    Settle();
    Collect(&answer, LastClient());
    return answer;
  }

  // Asks the PIM over a handle of its own, to compare with the DID line the server sends.
  static std::string DatabaseId() {
    WORD handle = 0;
    sync_OSIF<OsifOpen>("OSIF_Open", OSIF_TYPE_CONTACTS, &handle);
    char id[OSIF_DATABASE_ID_SIZE] = {};
    sync_OSIF<OsifClGetDatabaseId>("OSIF_CL_GetDatabaseId", handle, static_cast<char*>(id));
    sync_OSIF<OsifClose>("OSIF_Close", handle);
    return id;
  }
  // The change log a phone reads after the anchor, without its four header lines.
  std::string Entries(tOBEX_HANDLE session, const std::string& anchor) {
    // The anchor is the file's stem: "1" asks for telecom/pb/luid/1.log, the changes after counter
    // 1.
    const std::string log = GetText(session, u"telecom/pb/luid/" + platform::text::Utf8ToUtf16(anchor) + u".log");
    std::size_t at = 0;
    for (int i = 0; i < 4 && at != std::string::npos; ++i) at = log.find("\r\n", at) + 2;
    // The entries' time stamps are the PIM's clock: shown as T.
    return std::regex_replace(log.substr(at), std::regex("^(.:\\d+:)\\d{8}T\\d{6}Z:", std::regex::multiline), "$1T:");
  }

  platform::testing::TempMachine machine_;
};

// The target is matched by its beginning: IRMC-SYNC-2 is accepted, while IRMC, which is too short,
// is not. An accepted phone is told IRMC-SYNC as the server's identity.
TEST_F(IrmcServer, ConnectAnswersWhoOrRefuses) {
  Start();
  struct Case {
    const char* what;
    std::string target;
    tOBEX_RSP_CODE rsp;
  };
  const Case cases[] = {
      {"no IrMC target", "SYNCML-SYNC", OBEX_RSP_SERVICE_UNAVAILABLE},
      {"a target shorter than IRMC-SYNC", "IRMC", OBEX_RSP_SERVICE_UNAVAILABLE},
      {"IRMC-SYNC", "IRMC-SYNC", OBEX_RSP_OK},
      {"IRMC-SYNC and more", "IRMC-SYNC-2", OBEX_RSP_OK},
  };
  for (const Case& c : cases) {
    tOBEX_HANDLE session = 0;
    const Seen open = Open(c.target, &session);
    EXPECT_EQ(open.rsp, c.rsp) << c.what;
    if (c.rsp == OBEX_RSP_OK) {
      EXPECT_EQ(Text(open.who), "IRMC-SYNC");
      EXPECT_TRUE(SYNC_IsClientProcessing());
      OBEX_CloseReq(client_, session, nullptr);
      Settle();
    }
    EXPECT_FALSE(SYNC_IsClientProcessing()) << c.what;
  }
  // Four connections but only two entries: a wrong target is refused without asking the service.
  EXPECT_EQ(g_calls.connects, (std::vector<std::string>{"001BDC0F1001", "001BDC0F1001"}));
  EXPECT_EQ(g_calls.closes, 2);
}

// Starts at -1, so a callback that never comes cannot pass for an error code.
std::atomic<int> g_pcOpenError{-1};

TEST_F(IrmcServer, RefusedWhileThePcSynchronisesOrTheServiceSaysNo) {
  Start();
  // The PC-driven engine, while it runs, is refused by this side: here it asks this very server.
  g_pcOpenError = -1;
  ASSERT_EQ(SYNC_StartServer(20, obex_testing::kScn, kFolder, u"C:\\Sync\\", obex_testing::kPeer, 0x01,
                             [](tSYNC_ERROR error, PORT_HANDLE) { g_pcOpenError = static_cast<int>(error); }, nullptr,
                             nullptr, nullptr, nullptr, nullptr, 0, nullptr),
            0u);
  // The PC engine needs several rounds of messages to give up; the bound keeps a stuck one from
  // hanging the test.
  for (int i = 0; i < 100 && SYNC_IsServerActive(); ++i) Settle();
  EXPECT_FALSE(SYNC_IsServerActive());
  EXPECT_EQ(g_pcOpenError, static_cast<int>(SYNC_ERR_SERVICE_UNAVAILABLE));
  EXPECT_FALSE(SYNC_IsClientProcessing());  // the PC's next synchronisation is not held off
  // The service was not asked either: the refusal came before OnConnect.
  EXPECT_TRUE(g_calls.connects.empty());
  tOBEX_HANDLE session = 0;
  // Now the service itself says no, which gives Forbidden instead of Service Unavailable, and the
  // next phone is let in again.
  g_calls.connectAnswer = 0;
  EXPECT_EQ(Open("IRMC-SYNC", &session).rsp, OBEX_RSP_FORBIDDEN);
  EXPECT_FALSE(SYNC_IsClientProcessing());
  g_calls.connectAnswer = 1;
  Phone();
  EXPECT_TRUE(SYNC_IsClientProcessing());
}

TEST_F(IrmcServer, OnePhoneAtATime) {
  FerrowAddItem(OSIF_TYPE_CONTACTS, Card("A"));
  Start();
  const tOBEX_HANDLE first = Phone();
  tOBEX_HANDLE second = 0;
  EXPECT_EQ(Open("IRMC-SYNC", &second).rsp, OBEX_RSP_SERVICE_UNAVAILABLE);
  // The refused second connection has not disturbed the first, which still reads counter 1 for its
  // one contact.
  EXPECT_EQ(GetText(first, u"telecom/pb/luid/cc.log"), "1\r\n");
}

TEST_F(IrmcServer, BadNamesAreRefusedAndTheSessionGoesOn) {
  Start(0x31);  // no calendar
  const tOBEX_HANDLE session = Phone();
  struct Case {
    std::u16string name;
    tOBEX_RSP_CODE rsp;
  };
  const Case cases[] = {
      {u"", OBEX_RSP_BAD_REQUEST},
      {u"pb/luid/cc.log", OBEX_RSP_BAD_REQUEST},
      {u"telecom/xx/luid/cc.log", OBEX_RSP_BAD_REQUEST},
      {u"telecom/pb/luid/1.txt", OBEX_RSP_BAD_REQUEST},
      {u"telecom/pb/luid/" + std::u16string(600, u'1') + u".vcf", OBEX_RSP_BAD_REQUEST},
      {u"telecom/pb/luid/1\r\n2.vcf", OBEX_RSP_BAD_REQUEST},
      {u"telecom/cal/luid/cc.log", OBEX_RSP_NOT_IMPLEMENTED},
      {u"telecom/pb/luid/77.vcf", OBEX_RSP_NOT_FOUND},
  };
  for (const Case& c : cases) {
    const Answer answer = Get(session, c.name);
    EXPECT_EQ(answer.rsp, c.rsp) << platform::text::Utf16ToUtf8(c.name);
    EXPECT_TRUE(answer.body.empty());
  }
  for (const Case& c : cases) {
    // Only the malformed names are tried again with PUT and deletion. The LUID 77 is well formed,
    // and a PUT to it would create an object.
    if (c.rsp != OBEX_RSP_BAD_REQUEST) continue;
    EXPECT_EQ(Put(session, c.name, Card("X")).rsp, OBEX_RSP_BAD_REQUEST) << platform::text::Utf16ToUtf8(c.name);
    EXPECT_EQ(Delete(session, c.name).rsp, OBEX_RSP_BAD_REQUEST) << platform::text::Utf16ToUtf8(c.name);
  }
  // After all the refusals the same session still works, and counter 0 shows that nothing reached
  // the PIM.
  EXPECT_EQ(GetText(session, u"telecom/pb/luid/cc.log"), "0\r\n");
  EXPECT_TRUE(FerrowItems(OSIF_TYPE_CONTACTS).empty());
}

TEST_F(IrmcServer, SmallObjectsOfTheServer) {
  Start();
  const tOBEX_HANDLE session = Phone();
  const std::string devinfo = GetText(session, u"telecom/devinfo.txt");
  // Finding the text with rfind at position 0 means that the answer begins with it.
  EXPECT_EQ(devinfo.rfind("MANU:CORVANE\r\nMOD:0001\r\nSW-VERSION:1.2\r\n", 0), 0u);
  EXPECT_NE(devinfo.find("SN:SN02\r\n"), std::string::npos);
  EXPECT_TRUE(std::regex_match(GetText(session, u"telecom/rtc.txt"), std::regex("\\d{8}T\\d{6}Z\r\n")));
  EXPECT_EQ(GetText(session, u"telecom/pb/info.log"), "");  // no change log asked for yet
  EXPECT_EQ(GetText(session, u"telecom/pb.vcf"), "");       // an empty store
}

TEST_F(IrmcServer, FirstChangeLogIsIncompleteAndBringsTheInformationLog) {
  FerrowAddItem(OSIF_TYPE_CONTACTS, Card("A"));
  FerrowAddItem(OSIF_TYPE_CONTACTS, Card("B"));
  Start();
  const tOBEX_HANDLE session = Phone();
  // Anchor 0 gets no list of changes although two exist: without an earlier information log the
  // history counts as changed, so "*" follows the four header lines.
  EXPECT_EQ(GetText(session, u"telecom/pb/luid/0.log"),
            "SN:SN02\r\nDID:" + DatabaseId() + "\r\nTotal-Records:2\r\nMaximum-Records:*\r\n*\r\n");
  const std::string info = GetText(session, u"telecom/pb/info.log");
  EXPECT_EQ(info.rfind("Total-Records:2\r\nLast-Used-Index:0\r\nMaximum-Records:*\r\n", 0), 0u);
  EXPECT_NE(info.find("SAT:CC\r\n"), std::string::npos);
  // The log stays on disk exactly as it was sent, in the folder given at the start.
  EXPECT_EQ(testing::ReadBtFile(u"C:\\Sync/pb_info.log"), info);
  EXPECT_EQ(GetText(session, u"telecom/pb/info.log"), "");  // sent once per change log
  // The same database since: the log lists the changes after the anchor.
  EXPECT_EQ(Entries(session, "1"), "M:2:T:2\r\n");
  // An empty list is not a "*": anchor 2 is up to date, and the phone has nothing to read.
  EXPECT_EQ(Entries(session, "2"), "");
  // A reset store forgets its history: the phone must read everything again.
  FerrowResetStore(OSIF_TYPE_CONTACTS);
  OBEX_CloseReq(client_, session, nullptr);
  Settle();
  const tOBEX_HANDLE again = Phone();
  EXPECT_EQ(Entries(again, "2"), "*\r\n");
}

// Follows the change counter step by step: Old takes 1, the new card 2 with LUID 2, its
// modification 3, the deletion of LUID 1 takes 4, and the third card 5 with LUID 3.
TEST_F(IrmcServer, PutAndDeleteReachThePimAndTheNextChangeLog) {
  FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Old"));
  Start();
  const tOBEX_HANDLE session = Phone();
  GetText(session, u"telecom/pb/luid/0.log");  // the information log's SAT: CC
  EXPECT_EQ(GetText(session, u"telecom/pb/luid/cc.log"), "1\r\n");

  const Answer added = Put(session, u"telecom/pb/luid/.vcf", Card("New", "555"));
  EXPECT_EQ(added.rsp, OBEX_RSP_OK);
  EXPECT_EQ(added.param(1), std::string("2", 2));  // the LUID with its terminating zero
  EXPECT_EQ(added.param(2), std::string("2", 2));  // the change counter
  EXPECT_EQ(added.param(3), "<none>");             // no time stamps in SAT
  const Answer modified = Put(session, u"telecom/pb/luid/2.vcf", Card("New", "556"));
  EXPECT_EQ(modified.rsp, OBEX_RSP_OK);
  EXPECT_EQ(modified.param(1), std::string("2", 2));
  EXPECT_EQ(modified.param(2), std::string("3", 2));
  const Answer deleted = Delete(session, u"telecom/pb/luid/1.vcf");
  EXPECT_EQ(deleted.rsp, OBEX_RSP_OK);
  EXPECT_EQ(deleted.param(1), std::string("1", 2));
  // The second deletion of the same LUID finds nothing, and it does not move the counter.
  EXPECT_EQ(Delete(session, u"telecom/pb/luid/1.vcf").rsp, OBEX_RSP_NOT_FOUND);
  EXPECT_EQ(Delete(session, u"telecom/pb.vcf").rsp, OBEX_RSP_NOT_FOUND);  // no LUID: no object
  // The counter is compared before the object is looked up: LUID 4 does not exist, yet the answer
  // is Conflict, as the local counter 4 is above 0.
  EXPECT_EQ(Delete(session, u"telecom/pb/luid/4.vcf", "0").rsp, SYNC_RSP_CONFLICT);
  // A LUID the PIM never gave is a new object.
  EXPECT_EQ(Put(session, u"telecom/pb/luid/phone-17.vcf", Card("Third")).param(1), std::string("3", 2));

  const auto items = FerrowItems(OSIF_TYPE_CONTACTS);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_NE(items[0].find("TEL:556"), std::string::npos);
  // Additions and modifications both show as M and the deletion as H. LUID 2 appears twice, as the
  // log keeps one line for each change, not one for each object.
  EXPECT_EQ(Entries(session, "1"), "M:2:T:2\r\nM:3:T:2\r\nH:4:T:1\r\nM:5:T:3\r\n");
  EXPECT_EQ(GetText(session, u"telecom/pb/luid/cc.log"), "5\r\n");
  const std::string card = GetText(session, u"telecom/pb/luid/2.vcf");
  EXPECT_NE(card.find("TEL:556"), std::string::npos);
  // The server's copy names its own LUID, which the card put by the phone did not contain.
  EXPECT_NE(card.find("X-IRMC-LUID:2"), std::string::npos);
}

// Two contacts bring the local counter to 2. A phone that expects at most 1 has missed a change
// and gets Conflict; with 2 the limit is just met and the PUT goes through.
TEST_F(IrmcServer, MaximumExpectedChangeCounterBelowTheLocalOneConflicts) {
  FerrowAddItem(OSIF_TYPE_CONTACTS, Card("A"));
  FerrowAddItem(OSIF_TYPE_CONTACTS, Card("B"));
  Start();
  const tOBEX_HANDLE session = Phone();
  EXPECT_EQ(Put(session, u"telecom/pb/luid/1.vcf", Card("A", "9"), "1").rsp, SYNC_RSP_CONFLICT);
  EXPECT_EQ(Put(session, u"telecom/pb/luid/1.vcf", Card("A", "9"), "2").rsp, OBEX_RSP_OK);
}

TEST_F(IrmcServer, PimFailuresAnswerInternalError) {
  FerrowAddItem(OSIF_TYPE_CONTACTS, Card("A"));
  Start();
  const tOBEX_HANDLE session = Phone();
  SetFerrowFailure("OSIF_Open", OSIF_NO_PIM);
  EXPECT_EQ(Get(session, u"telecom/pb/luid/cc.log").rsp, OBEX_RSP_INTERNAL_SERVER_ERROR);
  // Setting 0 removes the failure, so each check below meets only its own.
  SetFerrowFailure("OSIF_Open", 0);
  SetFerrowFailure("OSIF_GetFirstObject", OSIF_ACCESS_DENIED);
  EXPECT_EQ(Get(session, u"telecom/pb.vcf").rsp, OBEX_RSP_INTERNAL_SERVER_ERROR);
  SetFerrowFailure("OSIF_GetFirstObject", 0);
  SetFerrowFailure("OSIF_CL_GetFirstEntry", OSIF_STORE_FAILED);
  // Succeeds although reading entries is set to fail: a first change log sends "*" without asking
  // for any. It also creates the information log, so that the next request does reach the failing
  // call.
  GetText(session, u"telecom/pb/luid/0.log");
  EXPECT_EQ(Get(session, u"telecom/pb/luid/1.log").rsp, OBEX_RSP_INTERNAL_SERVER_ERROR);
  SetFerrowFailure("OSIF_CL_GetFirstEntry", 0);
  SetFerrowFailure("OSIF_AddObject", OSIF_STORE_FULL);
  EXPECT_EQ(Put(session, u"telecom/pb/luid/.vcf", Card("B")).rsp, OBEX_RSP_INTERNAL_SERVER_ERROR);
  SetFerrowFailure("OSIF_AddObject", 0);
  EXPECT_EQ(Put(session, u"telecom/pb/luid/.vcf", "not a card").rsp, OBEX_RSP_INTERNAL_SERVER_ERROR);
  // Neither the full store nor the text that is not a card has left anything behind.
  EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).size(), 1u);
}

// Each row starts the server anew, because the owner callback is fixed at the start. In every row
// that yields no card the phone still gets OK with the empty one.
TEST_F(IrmcServer, OwnersCard) {
  struct Case {
    const char* what;
    bool callback;
    bool answer;
    // Passed on as the user's answer: 1 refuses even though a file is named.
    BYTE reject;
    std::string file;  // written as the owner's card when not empty
    std::string expected;
  };
  const std::string empty = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:\r\nTEL:\r\nEND:VCARD\r\n";
  const Case cases[] = {
      {"no callback", false, false, 0, "", empty},
      {"the user gives the card", true, true, 0, Card("Owner"), Card("Owner")},
      {"the user refuses", true, true, 1, Card("Owner"), empty},
      {"no file", true, true, 0, "", empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_calls = Calls{};
    g_calls.answerOwner = c.answer;
    g_calls.ownerAnswer = c.reject;
    if (!c.file.empty()) {
      g_calls.ownerFile = u"C:\\Sync\\owner.vcf";
      testing::WriteBtFile(g_calls.ownerFile, c.file);
    }
    Start(0x35, c.callback);
    const tOBEX_HANDLE session = Phone();
    EXPECT_EQ(GetText(session, u"telecom/pb/luid/0.vcf"), c.expected);
    EXPECT_EQ(g_calls.ownerRequests, c.callback ? 1 : 0);
    // The owner's card can be read but not replaced, with or without a callback.
    EXPECT_EQ(Put(session, u"telecom/pb/luid/0.vcf", Card("Phone")).rsp, SYNC_RSP_METHOD_NOT_ALLOWED);
    // Needed before the next row, whose start would otherwise be refused as already started.
    SYNC_StopClient();
    Settle();
  }
  EXPECT_TRUE(FerrowItems(OSIF_TYPE_CONTACTS).empty());
}

// A phone that connects without a target may only send the sync command. The command is accepted
// at once but handed to the service after the disconnect, so that the PC side can then start on a
// free link.
TEST_F(IrmcServer, SyncCommandReachesTheServiceAfterTheDisconnect) {
  Start();
  tOBEX_HANDLE session = 0;
  ASSERT_EQ(Open("", &session).rsp, OBEX_RSP_OK);
  EXPECT_EQ(Get(session, u"telecom/pb/luid/cc.log").rsp, OBEX_RSP_BAD_REQUEST);  // only the command
  EXPECT_EQ(Put(session, u"telecom/pb/luid/.vcf", Card("A")).rsp, OBEX_RSP_BAD_REQUEST);
  EXPECT_EQ(Put(session, u"telecom/push.txt", "SYNC:telecom/pb.vcf\r\nSYNC:telecom/cal.vcs\r\n").rsp, OBEX_RSP_OK);
  EXPECT_TRUE(g_calls.commands.empty());
  EXPECT_EQ(Get(session, u"telecom/pb.vcf").rsp, OBEX_RSP_INTERNAL_SERVER_ERROR);  // nothing more after it
  OBEX_CloseReq(client_, session, nullptr);
  Settle();
  // One call for both lines of the command: 0x01 for the phone book and 0x04 for the calendar make
  // 0x05.
  EXPECT_EQ(g_calls.commands, std::vector<BYTE>{0x05});
  EXPECT_EQ(sync_client_cb.state, SYNC_CLNT_STATE_WAIT);
  EXPECT_TRUE(FerrowItems(OSIF_TYPE_CONTACTS).empty());
}

TEST_F(IrmcServer, SyncCommandRefusals) {
  struct Case {
    const char* what;
    bool callback;
    std::string body;
    tOBEX_RSP_CODE rsp;
  };
  const Case cases[] = {
      {"no service to run it", false, "SYNC:telecom/pb.vcf\r\n", OBEX_RSP_FORBIDDEN},
      {"nothing it knows", true, "SYNC:telecom/x.vcf\r\nGO:telecom/pb.vcf\r\n", OBEX_RSP_BAD_REQUEST},
  };
  for (const Case& c : cases) {
    g_calls = Calls{};
    Start(0x35, false, c.callback);
    tOBEX_HANDLE session = 0;
    ASSERT_EQ(Open("", &session).rsp, OBEX_RSP_OK);
    EXPECT_EQ(Put(session, u"telecom/push.txt", c.body).rsp, c.rsp) << c.what;
    OBEX_CloseReq(client_, session, nullptr);
    Settle();
    // With a callback the service still hears of the command, with no store set in it; without one
    // nothing is recorded.
    EXPECT_EQ(g_calls.commands, c.callback ? std::vector<BYTE>{0} : std::vector<BYTE>{}) << c.what;
    SYNC_StopClient();
    Settle();
  }
}

TEST_F(IrmcServer, ALargeStoreArrivesWholeInThePhonesPackets) {
  std::string store;
  // Each card is about 2080 bytes, nearly all of it the note, so the loop stops after 34 cards.
  for (int i = 1; store.size() <= 70000; ++i) {
    const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Person " + std::to_string(i) + "\r\nTEL:+44 20 7946 " +
                             std::to_string(1000 + i) + "\r\nNOTE:" + std::string(2000, 'a' + i % 26) +
                             "\r\nEND:VCARD\r\n";
    FerrowAddItem(OSIF_TYPE_CONTACTS, card);
    store += card;
  }
  Start();
  // The same store is read with a small and a large packet size, to show that the cutting follows
  // the phone and loses nothing.
  for (const UINT16 mtu : {UINT16{1024}, UINT16{65535}}) {
    SCOPED_TRACE(mtu);
    const tOBEX_HANDLE session = Phone(mtu);
    const Answer answer = Get(session, u"telecom/pb.vcf");
    EXPECT_EQ(answer.rsp, OBEX_RSP_OK);
    EXPECT_GT(answer.body.size(), 64064u);
    // No piece may exceed what the phone announced or what the engine itself can send.
    EXPECT_LE(answer.largest, std::min<std::size_t>(mtu, OBEX_MAX_PACKET_LEN));
    EXPECT_GT(answer.packets, mtu == 1024 ? 70 : 1);
    // Every card of the PIM, each with its LUID.
    std::size_t cards = 0;
    // Moving on by one keeps the next search from finding the same line again.
    for (std::size_t at = 0; (at = answer.text().find("X-IRMC-LUID:", at)) != std::string::npos; ++at) ++cards;
    EXPECT_EQ(cards, FerrowItems(OSIF_TYPE_CONTACTS).size());
    OBEX_CloseReq(client_, session, nullptr);
    Settle();
  }
}

// Drops the link once in a GET and once in a PUT, then checks that the server is free, its
// temporary file closed and the store unchanged.
TEST_F(IrmcServer, APhoneGoneMidTransferLeavesThePimAsItWas) {
  for (int i = 1; i <= 20; ++i) FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Person " + std::to_string(i)));
  Start();
  for (const bool midGet : {true, false}) {
    SCOPED_TRACE(midGet ? "mid-GET" : "mid-PUT");
    const tOBEX_HANDLE session = Phone(256);
    // Leaves an information log open when the link drops, as no GET fetches it.
    GetText(session, u"telecom/pb/luid/0.log");
    if (midGet) {
      ASSERT_EQ(OBEX_GetReq(client_, session, TRUE, obex_testing::GetHeaders(u"telecom/pb.vcf")), OBEX_SUCCESS);
      Settle();
      // Continue proves that the store did not fit into one packet and the transfer is still under
      // way.
      ASSERT_EQ(LastClient().rsp, OBEX_RSP_CONTINUE);
    } else {
      tOBEX_HEADERS* h = obex_testing::GetHeaders(u"telecom/pb/luid/.vcf");
      h->flags |= OBEX_HF_BODY;
      // The first 20 bytes end after the word VERSION, so the server holds a card that must not be
      // stored.
      const std::string half = Card("Half").substr(0, 20);
      h->p_body = obex_testing::GkiBytes(BytesOf(half));
      h->body_len = static_cast<UINT32>(half.size());
      ASSERT_EQ(OBEX_PutReq(client_, session, FALSE, h), OBEX_SUCCESS);
      Settle();
      ASSERT_EQ(LastClient().rsp, OBEX_RSP_CONTINUE);
    }
    // The link goes without a disconnect, so the server learns of it from the port alone.
    port_loopback::DropLink(OBEX_GetClientPortHandle(client_, session));
    Settle();
    EXPECT_FALSE(SYNC_IsClientProcessing());
    EXPECT_EQ(sync_client_cb.temp, 0);
    EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).size(), 20u);
  }
  // The next phone reads the same change counter and the whole store.
  const tOBEX_HANDLE session = Phone();
  // Still 20, one for each contact added: the half card was never counted as a change.
  EXPECT_EQ(GetText(session, u"telecom/pb/luid/cc.log"), "20\r\n");
  std::size_t cards = 0;
  const std::string whole = GetText(session, u"telecom/pb.vcf");
  for (std::size_t at = 0; (at = whole.find("BEGIN:VCARD", at)) != std::string::npos; ++at) ++cards;
  EXPECT_EQ(cards, 20u);
}

// An End-of-Body without any data has the same effect as a PUT with the Name alone.
TEST_F(IrmcServer, CreateOfAnEmptyObjectDeletesIt) {
  FerrowAddItem(OSIF_TYPE_CONTACTS, Card("A"));
  Start();
  const tOBEX_HANDLE session = Phone();
  tOBEX_HEADERS* h = obex_testing::GetHeaders(u"telecom/pb/luid/1.vcf");
  h->flags |= OBEX_HF_END_OF_BODY;
  ASSERT_EQ(OBEX_PutReq(client_, session, TRUE, h), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_OK);
  EXPECT_TRUE(FerrowItems(OSIF_TYPE_CONTACTS).empty());
}

TEST_F(IrmcServer, AnAbortEndsTheExchangeAndIsAnswered) {
  for (int i = 1; i <= 10; ++i) FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Person " + std::to_string(i)));
  Start();
  const tOBEX_HANDLE session = Phone(256);
  ASSERT_EQ(OBEX_GetReq(client_, session, TRUE, obex_testing::GetHeaders(u"telecom/pb.vcf")), OBEX_SUCCESS);
  Settle();
  ASSERT_EQ(LastClient().rsp, OBEX_RSP_CONTINUE);
  ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().what, "abort");
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_OK);
  // The abort already frees the server and closes the file, although the link is still up and the
  // service has not been told of a close.
  EXPECT_FALSE(SYNC_IsClientProcessing());
  EXPECT_EQ(sync_client_cb.temp, 0);
  // The server has closed its side of the exchange: a request now is refused, not left waiting.
  EXPECT_EQ(Get(session, u"telecom/pb/luid/cc.log").rsp, OBEX_RSP_INTERNAL_SERVER_ERROR);
  EXPECT_EQ(g_calls.closes, 0);
  OBEX_CloseReq(client_, session, nullptr);
  Settle();
  EXPECT_EQ(g_calls.closes, 1);  // the service hears the phone go
  // A new connection finds the server ready again, with the ten contacts untouched.
  EXPECT_EQ(GetText(Phone(), u"telecom/pb/luid/cc.log"), "10\r\n");
}

// The start itself returns 0, since the clash on the channel appears only when the registration
// runs; the state then is STOP. From there a new start works without a stop before it, once the
// channel is free.
TEST_F(IrmcServer, AFailedRegistrationStopsTheServerTillTheNextStart) {
  RegisterServer();  // another server holds the channel
  ASSERT_EQ(SYNC_StartClient(20, obex_testing::kScn, kFolder, u"", 0x01, nullptr, nullptr, nullptr, nullptr), 0u);
  Settle();
  EXPECT_EQ(sync_client_cb.state, SYNC_CLNT_STATE_STOP);
  ASSERT_EQ(OBEX_ServerUnregister(server_), OBEX_SUCCESS);
  Settle();
  Start(0x01);
  Phone();
}

TEST_F(IrmcServer, EntryPointsByState) {
  EXPECT_FALSE(SYNC_IsClientProcessing());
  Start(0x01);
  // The second start is refused by the state, and the session below shows that the first one goes
  // on serving.
  EXPECT_EQ(SYNC_StartClient(20, obex_testing::kScn, u"", u"", 0x01, nullptr, nullptr, nullptr, nullptr),
            SYNC_ERR_ALREADY_STARTED);
  SYNC_ResetDatatypes(0x05);  // waiting: taken
  const tOBEX_HANDLE session = Phone();
  // Answered only because the reset took effect: with the 0x01 given at the start, the calendar
  // would not be offered.
  EXPECT_EQ(GetText(session, u"telecom/cal/luid/cc.log"), "0\r\n");
  SYNC_ResetDatatypes(0x01);  // a phone connected: not taken
  EXPECT_EQ(sync_client_cb.data_types, 0x05);
  // Stopping with a phone still connected must end that session too and lead back to the initial
  // state.
  SYNC_StopClient();
  Settle();
  EXPECT_EQ(sync_client_cb.state, SYNC_CLNT_STATE_INIT);
  EXPECT_FALSE(SYNC_IsClientProcessing());
}

}  // namespace
}  // namespace tarnwell
