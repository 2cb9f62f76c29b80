// Whole sessions of the SyncML server engine against a scripted phone: an OBEX server over the
// loopback ports that answers each message of the engine with the client message a phone sends.
#include <gtest/gtest.h>

#include <regex>

#include "tarnwell/sync/syncml_server/smls_session_fixture.h"

namespace tarnwell {
namespace {

using namespace smls_testing;

std::string Header(int msg_id) {
  return "<SyncML xmlns='SYNCML:SYNCML1.1'><SyncHdr><VerDTD>1.1</VerDTD><VerProto>SyncML/1.1</VerProto>"
         "<SessionID>77</SessionID><MsgID>" + std::to_string(msg_id) +
         "</MsgID><Target><LocURI>VE Rorad</LocURI></Target><Source><LocURI>IMEI:3540</LocURI></Source>"
         "</SyncHdr><SyncBody>";
}

std::string Capture(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

// The phone's answer to the engine's last message.
std::string Script(Phone& p) {
  const std::string& last = p.messages.back();
  switch (++p.gets) {
    case 1:  // package 1: a two-way sync of its contacts, anchors
      return Header(1) +
             "<Alert><CmdID>1</CmdID><Data>200</Data><Item><Target><LocURI>Contacts</LocURI></Target><Source>"
             "<LocURI>./contacts</LocURI></Source><Meta><Anchor xmlns='syncml:metinf'><Last>0</Last>"
             "<Next>20261217T1</Next></Anchor></Meta></Item></Alert><Final/></SyncBody></SyncML>";
    case 2: {  // package 3: statuses and its one contact
      const std::string alert = Capture(last, "<Alert><CmdID>(\\d+)</CmdID>");
      const std::string next = Capture(last, "<Next[^>]*>(\\d+)</Next>");
      return Header(2) +
             "<Status><CmdID>1</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd><TargetRef>IMEI:3540"
             "</TargetRef><SourceRef>VE Rorad</SourceRef><Data>200</Data></Status>"
             "<Status><CmdID>2</CmdID><MsgRef>1</MsgRef><CmdRef>" + alert +
             "</CmdRef><Cmd>Alert</Cmd><Data>200</Data><Item><Data><Anchor xmlns='syncml:metinf'><Next>" + next +
             "</Next></Anchor></Data></Item></Status>"
             "<Sync><CmdID>3</CmdID><Target><LocURI>Contacts</LocURI></Target><Source><LocURI>./contacts</LocURI>"
             "</Source><Add><CmdID>4</CmdID><Meta><Type xmlns='syncml:metinf'>text/x-vcard</Type></Meta><Item>"
             "<Source><LocURI>5001</LocURI></Source><Data>" + p.card + "</Data></Item></Add></Sync>"
             "<Final/></SyncBody></SyncML>";
    }
    default: {  // package 5: the status of the server's Add and its Map
      const std::string temp = Capture(last, "<Source><LocURI>(T\\d+)</LocURI>");
      return Header(3) +
             "<Status><CmdID>1</CmdID><MsgRef>2</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd><Data>200</Data>"
             "</Status><Map><CmdID>2</CmdID><Target><LocURI>Contacts</LocURI></Target><Source><LocURI>./contacts"
             "</LocURI></Source><MapItem><Target><LocURI>" + temp + "</LocURI></Target><Source><LocURI>6001"
             "</LocURI></Source></MapItem></Map><Final/></SyncBody></SyncML>";
    }
  }
}


class SmlsSession : public SmlsPhoneTest {
 protected:
  void SetUp() override {
    SmlsPhoneTest::SetUp();
    P().script = Script;
  }
};

// A first synchronisation of the contacts: the phone refuses the alert in WBXML, the engine falls
// back to XML, then slow sync both ways; the phone's contact is stored, the PC's sent and mapped.
TEST_F(SmlsSession, AFirstSyncOfTheContacts) {
  WriteFile("client_info.log", "SYNC-VERSION:ver11\r\nVERSION-CONFIRMED:yes\r\n");
  FerrowAddItem(OSIF_TYPE_CONTACTS, "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Alpha;Al\r\nTEL:111\r\nEND:VCARD\r\n");
  P().refuse_wbxml = 1;
  ASSERT_EQ(Start(), SYNC_ERR_NONE);
  EXPECT_EQ(Start(), SYNC_ERR_ALREADY_STARTED);
  WaitIdle();
  EXPECT_EQ(SeenCalls(), (std::vector<std::string>{"open:0:port", "open:0:port", "close:0"}));
  std::vector<std::string> messages, types;
  {
    std::lock_guard<std::mutex> guard(P().lock);
    messages = P().messages;
    types = P().types;
  }
  ASSERT_EQ(messages.size(), 4u);
  for (const std::string& type : types) EXPECT_EQ(type, "application/vnd.syncml+xml");
  EXPECT_NE(messages[0].find("<Data>206</Data>"), std::string::npos) << messages[0];
  for (std::size_t i = 1; i < messages.size(); ++i)
    EXPECT_NE(messages[i].find("<SessionID>77</SessionID>"), std::string::npos) << messages[i];
  EXPECT_NE(messages[1].find("<Data>508</Data>"), std::string::npos) << "no anchor on file: slow";
  EXPECT_NE(messages[1].find("<Data>201</Data>"), std::string::npos) << messages[1];
  EXPECT_NE(messages[1].find("./devinf11"), std::string::npos) << messages[1];
  EXPECT_NE(messages[2].find("<Data>201</Data>"), std::string::npos) << "the phone's contact added: " << messages[2];
  EXPECT_NE(messages[2].find("N:Alpha;Al"), std::string::npos) << messages[2];

  const std::vector<std::string> items = FerrowItems(OSIF_TYPE_CONTACTS);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_NE(items[1].find("Phone;Pat"), std::string::npos);
  const std::string table = File("unspecified_pb_sync.tbl");
  EXPECT_NE(table.find(":5001\r\n"), std::string::npos) << table;
  EXPECT_NE(table.find(":6001\r\n"), std::string::npos) << table;
  EXPECT_EQ(table.find("T0"), std::string::npos) << table;
  const std::string anchors = File("unspecified_pb_anchor.log");
  EXPECT_NE(anchors.find("LOCAL-ANCHOR:1\r\n"), std::string::npos) << anchors;
  EXPECT_NE(anchors.find("DEVICE-ANCHOR:20261217T1\r\n"), std::string::npos) << anchors;
}

TEST_F(SmlsSession, StartsThatAreRefused) {
  EXPECT_EQ(Start(SYNC_DATATYPE_MESSAGES), SYNC_ERR_NO_DATATYPE);
  EXPECT_FALSE(BTSML_IsServerRunning());
  EXPECT_EQ(BTSML_StopServer(), SYNC_ERR_NO_RESOURCES) << "nothing to stop";
  const std::u16string long_folder(261, u'a');
  EXPECT_EQ(BTSML_StartServer(20, kScn, long_folder.c_str(), u"C:\\Sync", u"C:\\Caps", kPeer,
                              SYNC_DATATYPE_PHONEBOOK, OnOpen, OnClose, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                              nullptr),
            SYNC_ERR_NO_RESOURCES);
  EXPECT_FALSE(BTSML_IsServerRunning());
  // What the refused starts took was given back: a start goes through.
  ASSERT_EQ(Start(), SYNC_ERR_NONE);
  BTSML_StopServer();
  WaitIdle();
  const std::vector<std::string> seen = SeenCalls();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().rfind("close:", 0), 0u);
}

// While the first connect is pending the engine counts as started: the IrMC engine in which the
// PC drives is refused, and a stop ends the session with OnClose.
TEST_F(SmlsSession, AStopDuringTheFirstConnect) {
  {
    std::lock_guard<std::mutex> guard(P().lock);
    P().hold_connect = true;
  }
  ASSERT_EQ(Start(), SYNC_ERR_NONE);
  Settle();
  EXPECT_TRUE(BTSML_IsServerRunning());
  EXPECT_EQ(SYNC_StartServer(20, kScn, u"C:\\Sync\\server\\000272AABBCC", u"C:\\Sync", kPeer,
                             SYNC_DATATYPE_PHONEBOOK, OnOpen, OnClose, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
            SYNC_ERR_ALREADY_STARTED);
  EXPECT_EQ(BTSML_StopServer(), SYNC_ERR_NONE);
  WaitIdle();
  const std::vector<std::string> seen = SeenCalls();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().rfind("close:", 0), 0u);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& s) { return s.rfind("close:", 0) == 0; }),
            1);
}

// A stop that comes between two stores (the first synchronised, the next one's connect four ticks
// away) ends the session there: one OnClose, and the next store is never connected.
TEST_F(SmlsSession, AStopBetweenTwoStoresEndsTheSession) {
  WriteFile("client_info.log", "SYNC-VERSION:ver11\r\nVERSION-CONFIRMED:yes\r\n");
  P().refuse_wbxml = 1;  // the phone speaks XML
  ASSERT_EQ(Start(SYNC_DATATYPE_PHONEBOOK | SYNC_DATATYPE_CALENDAR), SYNC_ERR_NONE);
  ASSERT_TRUE(SettleUntilTraced("btsmls_DisconnectPackage6(0x00000000)"));
  EXPECT_TRUE(BTSML_IsServerRunning());
  int connects = 0;  // the contacts' (the first in WBXML, refused, then in XML)
  {
    std::lock_guard<std::mutex> guard(P().lock);
    connects = P().connects;
  }
  EXPECT_EQ(BTSML_StopServer(), SYNC_ERR_NONE);
  WaitIdle();
  Advance(6);
  Settle();
  EXPECT_FALSE(BTSML_IsServerRunning());
  {
    std::lock_guard<std::mutex> guard(P().lock);
    EXPECT_EQ(P().connects, connects) << "the calendar was never connected";
  }
  const std::vector<std::string> seen = SeenCalls();
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& s) { return s.rfind("close:", 0) == 0; }),
            1);
  EXPECT_NE(File("unspecified_pb_anchor.log"), "<none>") << "the finished store keeps its anchors";
}

// Callbacks cleared while a session runs are never called again: the session ends unheard.
TEST_F(SmlsSession, ClearedCallbacksAreNeverCalled) {
  WriteFile("client_info.log", "SYNC-VERSION:ver11\r\nVERSION-CONFIRMED:yes\r\n");
  {
    std::lock_guard<std::mutex> guard(P().lock);
    P().hold_connect = true;
  }
  ASSERT_EQ(Start(), SYNC_ERR_NONE);
  Settle();
  EXPECT_EQ(BTSML_ClearCallbacks(), SYNC_ERR_NONE);
  EXPECT_EQ(BTSML_StopServer(), SYNC_ERR_NONE);
  WaitIdle();
  EXPECT_EQ(SeenCalls(), std::vector<std::string>{}) << "neither OnOpen nor OnClose";
}

// Without an application timer for the wait before the next store, that store would never start:
// the session ends after the first with OnClose(2) instead of hanging.
TEST_F(SmlsSession, NoTimerForTheNextStoreEndsTheSession) {
  WriteFile("client_info.log", "SYNC-VERSION:ver11\r\nVERSION-CONFIRMED:yes\r\n");
  P().refuse_wbxml = 1;  // the phone speaks XML
  GKI_TIMER_ENTRY others[BTU_MAX_REG_TIMER] = {};
  BTU_RunAndWait([&] {
    for (GKI_TIMER_ENTRY& timer : others) BTU_StartAppTimer(&timer, 71, 3600, [](GKI_TIMER_ENTRY*) {});
  });
  ASSERT_EQ(Start(SYNC_DATATYPE_PHONEBOOK | SYNC_DATATYPE_CALENDAR), SYNC_ERR_NONE);
  WaitIdle();
  BTU_RunAndWait([&] {
    for (GKI_TIMER_ENTRY& timer : others) BTU_StopAppTimer(&timer);
  });
  const std::vector<std::string> seen = SeenCalls();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "close:2");
  EXPECT_TRUE(SettleUntilTraced("BTSML: No timer for the next store"));
}

// A stop in each state of a session, the engine held there by a request the phone leaves
// unanswered or by the user's question: the session ends with exactly one OnClose, and nothing
// reaches the application after it, not even when time runs on past every time-out.
TEST_F(SmlsSession, AStopInEveryStateEndsWithOneClose) {
  struct Case {
    const char* state;
    bool connect;
    int put;
    int get;
    bool question;
  };
  const Case cases[] = {
      {"BTSMLS_STATE_INIT", true, 0, 0, false},        // the first connect unanswered
      {"BTSMLS_STATE_PACKAGE_0", false, 1, 0, false},  // the alert's PUT
      {"BTSMLS_STATE_PACKAGE_1", false, 0, 1, false},
      {"BTSMLS_STATE_PACKAGE_2", false, 2, 0, false},
      {"BTSMLS_STATE_PACKAGE_3", false, 0, 2, false},
      {"BTSMLS_STATE_PACKAGE_4", false, 3, 0, false},
      {"BTSMLS_STATE_PACKAGE_5", false, 0, 3, false},
      {"BTSMLS_STATE_PACKAGE_6", false, 4, 0, false},  // the Map's acknowledgement
      {"BTSMLS_STATE_WAIT_UI", false, 0, 0, true},     // the user asked for credentials
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " put " + std::to_string(c.put) + " get " + std::to_string(c.get));
    FerrowClear();
    WriteFile("client_info.log", "SYNC-VERSION:ver11\r\nVERSION-CONFIRMED:yes\r\n");
    WriteFile("unspecified_pb_anchor.log", c.question ? "AUTH-REQUIRED:yes\r\n" : "");
    {
      std::lock_guard<std::mutex> guard(P().lock);
      Phone& p = P();
      p.messages.clear();
      p.types.clear();
      p.gets = p.connects = 0;
      p.refuse_wbxml = 1;  // the phone speaks XML
      p.hold_connect = c.connect;
      p.hold_put = c.put;
      p.hold_get = c.get;
      p.held = c.question;
    }
    {
      std::lock_guard<std::mutex> guard(g_seen_lock);
      g_seen.clear();
    }
    platform::kernel::ClearDebugOutput();
    ASSERT_EQ(Start(), SYNC_ERR_NONE);
    if (c.connect) {
      for (int i = 0; i < 5; ++i) Settle();
    } else if (c.question) {
      ASSERT_TRUE(SettleUntilTraced("Requesting username and password"));
      Settle();
    } else {
      ASSERT_TRUE(SettleUntilHeld());
    }
    EXPECT_EQ(LastState(), c.state);
    EXPECT_TRUE(BTSML_IsServerRunning());
    EXPECT_EQ(BTSML_StopServer(), SYNC_ERR_NONE);
    WaitIdle();
    const std::vector<std::string> seen = SeenCalls();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().rfind("close:", 0), 0u) << seen.back();
    EXPECT_EQ(Closes(seen), 1);
    // Late answers and every timer: nothing more reaches the application.
    if (g_auth_answer.load() != nullptr) g_auth_answer.load()(0, FALSE, u"phoneuser", u"secret");
    BTSML_ResolveConflict(0, SYNC_DECISION_USE_LOCAL, FALSE);
    Advance(200);
    Settle();
    EXPECT_EQ(SeenCalls(), seen);
    EXPECT_FALSE(BTSML_IsServerRunning());
    g_auth_answer = nullptr;
  }
}

// The phone goes away while the engine waits for its next message: the session ends with 8 (the
// OBEX session closed), no anchor is written, and the next session starts from the anchors the
// last finished session wrote.
TEST_F(SmlsSession, APhoneGoneDuringTheGet) {
  WriteFile("client_info.log", "SYNC-VERSION:ver11\r\nVERSION-CONFIRMED:yes\r\n");
  const std::string anchors = "LOCAL-ANCHOR:4\r\nDEVICE-ANCHOR:20261201T1\r\n";
  WriteFile("unspecified_pb_anchor.log", anchors);
  {
    std::lock_guard<std::mutex> guard(P().lock);
    P().refuse_wbxml = 1;
    P().hold_get = 2;  // the phone's package 3 never comes
  }
  ASSERT_EQ(Start(), SYNC_ERR_NONE);
  ASSERT_TRUE(SettleUntilHeld());
  EXPECT_EQ(LastState(), "BTSMLS_STATE_PACKAGE_3");
  BTU_RunAndWait([&] { OBEX_ServerUnregister(phone_); });
  WaitIdle();
  const std::vector<std::string> seen = SeenCalls();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "close:8");
  EXPECT_EQ(Closes(seen), 1);
  EXPECT_EQ(File("unspecified_pb_anchor.log").find("LOCAL-ANCHOR:5"), std::string::npos)
      << File("unspecified_pb_anchor.log");
  EXPECT_NE(File("unspecified_pb_anchor.log").find("DEVICE-ANCHOR:20261201T1\r\n"), std::string::npos)
      << File("unspecified_pb_anchor.log");

  // The next session alerts with the anchors that were kept.
  ASSERT_EQ(OBEX_ServerRegister(TRUE, nullptr, kScn, &kPhone, &phone_), OBEX_SUCCESS);
  {
    std::lock_guard<std::mutex> guard(P().lock);
    P().messages.clear();
    P().gets = 0;
    P().refuse_wbxml = 1;
    P().hold_get = 0;
    P().held = false;
  }
  {
    std::lock_guard<std::mutex> guard(g_seen_lock);
    g_seen.clear();
  }
  ASSERT_EQ(Start(), SYNC_ERR_NONE);
  WaitIdle();
  EXPECT_EQ(SeenCalls().back(), "close:0");
  std::vector<std::string> messages;
  {
    std::lock_guard<std::mutex> guard(P().lock);
    messages = P().messages;
  }
  ASSERT_GE(messages.size(), 2u);
  EXPECT_NE(messages[1].find("<Last>4</Last>"), std::string::npos) << messages[1];
  EXPECT_NE(messages[1].find("<Next>5</Next>"), std::string::npos) << messages[1];
}

// The user's answer to the credential question comes after the phone closed the idle OBEX
// session: the session has ended once, with nothing stored, the anchors as they were, and the
// late answer is harmless.
TEST_F(SmlsSession, ACredentialQuestionOpenPastTheIdleClose) {
  WriteFile("client_info.log", "SYNC-VERSION:ver11\r\nVERSION-CONFIRMED:yes\r\n");
  const std::string anchors = "LOCAL-ANCHOR:4\r\nDEVICE-ANCHOR:20261201T1\r\nAUTH-REQUIRED:yes\r\n";
  WriteFile("unspecified_pb_anchor.log", anchors);
  FerrowAddItem(OSIF_TYPE_CONTACTS, "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Alpha;Al\r\nTEL:111\r\nEND:VCARD\r\n");
  P().refuse_wbxml = 1;
  ASSERT_EQ(Start(), SYNC_ERR_NONE);
  ASSERT_TRUE(SettleUntilTraced("Requesting username and password"));
  Settle();
  EXPECT_EQ(LastState(), "BTSMLS_STATE_WAIT_UI");
  Advance(181);
  WaitIdle();
  const std::vector<std::string> seen = SeenCalls();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(Closes(seen), 1);
  EXPECT_EQ(seen.back().rfind("close:", 0), 0u) << seen.back();
  ASSERT_NE(g_auth_answer.load(), nullptr);
  g_auth_answer.load()(0, FALSE, u"phoneuser", u"secret");
  Advance(10);
  Settle();
  EXPECT_EQ(SeenCalls(), seen);
  EXPECT_FALSE(BTSML_IsServerRunning());
  EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).size(), 1u);
  EXPECT_NE(File("unspecified_pb_anchor.log").find("LOCAL-ANCHOR:4\r\n"), std::string::npos)
      << File("unspecified_pb_anchor.log");
  g_auth_answer = nullptr;
}

// The same question answered in time: the credentials taken, the engine sends the package 0 it held
// back (before the answer nothing went to the phone).
TEST_F(SmlsSession, ACredentialAnswerBeforeThePackage0SendsIt) {
  WriteFile("client_info.log", "SYNC-VERSION:ver11\r\nVERSION-CONFIRMED:yes\r\n");
  WriteFile("unspecified_pb_anchor.log", "LOCAL-ANCHOR:4\r\nDEVICE-ANCHOR:20261201T1\r\nAUTH-REQUIRED:yes\r\n");
  ASSERT_EQ(Start(), SYNC_ERR_NONE);
  ASSERT_TRUE(SettleUntilTraced("Requesting username and password"));
  Settle();
  EXPECT_EQ(LastState(), "BTSMLS_STATE_WAIT_UI");
  EXPECT_TRUE(P().messages.empty());
  ASSERT_NE(g_auth_answer.load(), nullptr);
  g_auth_answer.load()(0, FALSE, u"phoneuser", u"secret");
  for (int i = 0; i < 3000 && P().messages.empty(); ++i) Settle();
  ASSERT_FALSE(P().messages.empty()) << LastState();
  EXPECT_NE(LastState(), "BTSMLS_STATE_WAIT_UI");
  g_auth_answer = nullptr;
}

// With GKI up but no BTU task running there is no engine to start: refused with 2, nothing started.
TEST(SmlsStart, RefusedWhileTheStackIsNotRunning) {
  platform::testing::TempMachine machine;
  testing::GkiFixture gki;
  EXPECT_EQ(BTSML_StartServer(20, kScn, kFolder, u"C:\\Sync\\", u"C:\\Caps", kPeer, SYNC_DATATYPE_PHONEBOOK, OnOpen,
                              OnClose, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
            SYNC_ERR_NO_RESOURCES);
  EXPECT_FALSE(BTSML_IsServerRunning());
}

}  // namespace
}  // namespace tarnwell
