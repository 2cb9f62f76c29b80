/*
 * Feeds hand-written SyncML XML through the engine's receive entry point and checks the next
 * state, the session context and the text of the reply. The helpers build a message from a body,
 * the fixture opens the store and the logs, Process runs one message in a chosen state, and Reply
 * collects what the engine answered. The session context is global, so a test that enters in the
 * middle of a session sets by hand the fields it relies on, and the table-driven tests reset what
 * one row could leave to the next.
 */
#include "tarnwell/sync/syncml_server/smls_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tarnwell/sync/syncml_server/smls_store_fixture.h"

namespace tarnwell {
namespace {

using testing::SmlsStoreTest;

// The defaults matter to the tests: session 77 and source IMEI:3540 are the values later looked
// for in the reply and in the context. Nothing is escaped, so arguments go in as XML text.
std::string Message(const std::string& body, const std::string& source = "IMEI:3540",
                    const std::string& session = "77", const std::string& cred = "") {
  return "<SyncML xmlns='SYNCML:SYNCML1.1'><SyncHdr><VerDTD>1.1</VerDTD><VerProto>SyncML/1.1</VerProto><SessionID>" +
         session + "</SessionID><MsgID>1</MsgID><Target><LocURI>VE Rorad</LocURI></Target><Source><LocURI>" +
         source + "</LocURI></Source>" + cred + "</SyncHdr><SyncBody>" + body + "<Final/></SyncBody></SyncML>";
}

// Data 200 is a two-way sync Alert. The anchor's Next, N1, is what the package 1 test expects to
// find in device_next.
std::string SyncAlert(const std::string& data = "200", const std::string& db = "./contacts") {
  return "<Alert><CmdID>1</CmdID><Data>" + data + "</Data><Item><Target><LocURI>Contacts</LocURI></Target><Source>"
         "<LocURI>" + db + "</LocURI></Source><Meta><Anchor xmlns='syncml:metinf'><Last>0</Last><Next>N1</Next>"
         "</Anchor></Meta></Item></Alert>";
}

// Both luid and data are pasted in as raw XML, so a caller has to write a CR as a character
// reference or use CDATA where the text needs it.
std::string AddCmd(const std::string& luid, const std::string& data, const std::string& extra = "") {
  return "<Add><CmdID>5</CmdID><Meta><Type xmlns='syncml:metinf'>text/x-vcard</Type>" + extra + "</Meta><Item>"
         "<Source><LocURI>" + luid + "</LocURI></Source><Data>" + data + "</Data></Item></Add>";
}

class SmlsCommands : public SmlsStoreTest {
 protected:
  // The store, the sync table and the change log are opened here, so a test can start straight at
  // package 3 without a package 1 having run.
  SmlsCommands() {
    OpenPim();
    btsmls_OpenSyncTable(true);
    btsmls_BuildLocalChangeLog();
  }
  // Processes a client message in a state; the next state.
  UINT16 Process(UINT16 state, const std::string& xml) {
    tBTSMLS_CONTEXT& cb = btsmls_cb();
    cb.state = state;
    // Cleared before each message, so the abort flag and result a test reads afterwards come from
    // this message and not from an earlier one.
    cb.abort = 0;
    cb.result = 0;
    return btsmls_OnReceivedData(reinterpret_cast<const BYTE*>(xml.data()), static_cast<UINT32>(xml.size()), true);
  }
  // The reply built in package 3 (statuses only, not final): queued.
  std::string Reply() {
    std::string all;
    for (const std::string& m : Queued()) all += m;
    return all + TakeSent();
  }
  // The length starts at -1, so a lock that fails cannot pass for an empty buffer. Unlocking with
  // 0 reports no bytes as consumed, so looking at the buffer does not change it.
  static LONG ReceiveBytes() {
    BYTE* data = nullptr;
    LONG length = -1;
    smltk_LockRead(btsmls_cb().receive_id, &data, &length);
    smltk_UnlockRead(btsmls_cb().receive_id, 0);
    return length;
  }
};

// What a phone may send in package 1 that the engine refuses: the session ends (2), nothing of
// the message is taken, and the receive buffer is empty again.
TEST_F(SmlsCommands, BadPackage1Aborts) {
  // The cut message keeps 200 characters. With the default arguments the source value starts after
  // 192, so the text ends in "IMEI:354", inside the header and before any command. The comment of
  // 70000 spaces makes a message too long without making its XML wrong.
  const struct {
    const char* what;
    std::string xml;
  } cases[] = {
      {"a source with CR LF", Message(SyncAlert(), "IMEI\r\n:1")},
      {"a source longer than its field", Message(SyncAlert(), std::string(300, 'x'))},
      {"a session id longer than its field", Message(SyncAlert(), "IMEI:1", "12345678901")},
      {"an Alert of another kind", Message(SyncAlert("203"))},
      {"a database longer than its field", Message(SyncAlert("200", std::string(40, 'd')))},
      {"a cut message", Message(SyncAlert()).substr(0, 200)},
      {"garbage", "<SyncML><<<>"},
      {"a message longer than the buffers", Message(SyncAlert() + "<!--" + std::string(70000, ' ') + "-->")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Forgets that a client source was saved, so each row begins as a new session whose header
    // source has yet to be accepted.
    btsmls_cb().client_source_saved = 0;
    EXPECT_EQ(Process(BTSMLS_STATE_PACKAGE_1, c.xml), BTSMLS_STATE_COMPLETE);
    EXPECT_EQ(btsmls_cb().result, static_cast<UINT32>(SYNC_ERR_NO_RESOURCES));
    EXPECT_EQ(ReceiveBytes(), 0);
    // Both results are dropped on purpose: the calls only clear out what this row queued or sent.
    Queued();
    TakeSent();
  }
}

TEST_F(SmlsCommands, AGoodPackage1IsAnswered) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  EXPECT_EQ(Process(BTSMLS_STATE_PACKAGE_1, Message(SyncAlert())), BTSMLS_STATE_PACKAGE_2);
  EXPECT_EQ(cb.abort, 0);
  EXPECT_EQ(ReceiveBytes(), 0) << "the receive buffer is emptied after each message";
  // The saved name has an underscore where the phone sent a colon, while the status below must
  // still quote the source as it was sent.
  EXPECT_STREQ(cb.client_sn, "IMEI_3540");
  EXPECT_STREQ(cb.client_did, "./contacts");
  EXPECT_STREQ(cb.device_next, "N1");
  const std::string reply = Reply();
  EXPECT_NE(reply.find("<SessionID>77</SessionID>"), std::string::npos) << reply;
  EXPECT_NE(reply.find("<Cmd>SyncHdr</Cmd><TargetRef>VE Rorad</TargetRef><SourceRef>IMEI:3540</SourceRef>"
                       "<Data>200</Data>"),
            std::string::npos)
      << reply;
  // The phone asked for a two-way sync (200). Status 508 tells it that a refresh is required, and
  // the server's own Alert then asks for a slow sync (201).
  EXPECT_NE(reply.find("<Cmd>Alert</Cmd><SourceRef>./contacts</SourceRef><Data>508</Data>"), std::string::npos)
      << reply;
  EXPECT_NE(reply.find("<Data>201</Data><Item><Target><LocURI>./contacts</LocURI>"), std::string::npos) << reply;
  EXPECT_NE(reply.find("./devinf11"), std::string::npos) << "a Get for the phone's device information";
}

// Package 3 commands and their statuses.
TEST_F(SmlsCommands, Package3Commands) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  // No package 1 runs in this test, so the client's identity is put in place by hand. It equals
  // the default source of Message.
  cb.client_source_saved = 1;
  std::strcpy(cb.client_target, "IMEI:3540");
  // An XML parser turns a literal CR LF into a single LF, so each CR is written as a character
  // reference to reach the vCard parser.
  const std::string card = "BEGIN:VCARD&#13;\nVERSION:2.1&#13;\nN:Zed&#13;\nEND:VCARD&#13;\n";
  // A LUID that is refused is left out of its status, so those two rows expect no SourceRef. For
  // chunks, 213 accepts a part, 411 asks for the missing size, and 424 reports a wrong size: the
  // last row of the three declares 12000 but delivers only the 5 bytes of BEGIN. Deleting an
  // unknown LUID counts as done, 200.
  const struct {
    const char* what;
    std::string body;
    std::string status;  // "Cmd:SourceRef:code" expected in the reply
  } cases[] = {
      {"an Add", AddCmd("7001", card), "<Cmd>Add</Cmd><SourceRef>7001</SourceRef><Data>201</Data>"},
      // SyncEvolution's XML messages carry each item's data in a CDATA section.
      {"an Add whose data is a CDATA section",
       AddCmd("7007", "<![CDATA[BEGIN:VCARD\r\nVERSION:2.1\r\nN:Yan\r\nEND:VCARD\r\n]]>"),
       "<Cmd>Add</Cmd><SourceRef>7007</SourceRef><Data>201</Data>"},
      {"a LUID with CR LF", AddCmd("70&#13;\n02", card), "<Cmd>Add</Cmd><Data>400</Data>"},
      {"a LUID longer than any table line", AddCmd(std::string(600, '7'), card), "<Cmd>Add</Cmd><Data>400</Data>"},
      {"an Add without data", AddCmd("7003", ""), "<SourceRef>7003</SourceRef><Data>400</Data>"},
      {"a first chunk of a known size",
       "<Add><CmdID>5</CmdID><Meta><Type xmlns='syncml:metinf'>text/x-vcard</Type><Size xmlns='syncml:metinf'>12000"
       "</Size></Meta><Item><Source><LocURI>7004</LocURI></Source><Data>BEGIN</Data><MoreData/></Item></Add>",
       "<SourceRef>7004</SourceRef><Data>213</Data>"},
      {"a first chunk of no size",
       "<Add><CmdID>5</CmdID><Meta><Type xmlns='syncml:metinf'>text/x-vcard</Type></Meta><Item><Source><LocURI>7005"
       "</LocURI></Source><Data>BEGIN</Data><MoreData/></Item></Add>",
       "<SourceRef>7005</SourceRef><Data>411</Data>"},
      {"a last chunk that does not make the size",
       "<Add><CmdID>5</CmdID><Meta><Type xmlns='syncml:metinf'>text/x-vcard</Type><Size xmlns='syncml:metinf'>12000"
       "</Size></Meta><Item><Source><LocURI>7006</LocURI></Source><Data>BEGIN</Data></Item></Add>",
       "<SourceRef>7006</SourceRef><Data>424</Data>"},
      {"a Delete of a LUID never seen",
       "<Delete><CmdID>6</CmdID><Item><Source><LocURI>9999</LocURI></Source></Item></Delete>",
       "<Cmd>Delete</Cmd><SourceRef>9999</SourceRef><Data>200</Data>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both flags go back to 0 for each row, so the server has not yet sent its last message. The
    // test below sets them to 1 to reach the opposite case.
    cb.sent_final = 0;
    cb.log_started = 0;
    Process(BTSMLS_STATE_PACKAGE_3, Message(c.body));
    EXPECT_EQ(cb.abort, 0);
    const std::string reply = Reply();
    EXPECT_NE(reply.find(c.status), std::string::npos) << reply;
  }
  // The two are LUIDs 7001 and 7007; the refused items and the incomplete chunks must leave
  // nothing in the store.
  EXPECT_EQ(FerrowItems(platform::hosts::OSIF_TYPE_CONTACTS).size(), 2u) << "only the two whole Adds were stored";
}

// Alert 222 asks for the next message. With sent_final and log_started both set there is none left
// to give, so the Alert is answered 400.
TEST_F(SmlsCommands, NextMessageAlertAfterTheLastMessage) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  cb.client_source_saved = 1;
  const std::string alert =
      "<Alert><CmdID>2</CmdID><Data>222</Data><Item><Target><LocURI>VE Rorad</LocURI></Target><Source><LocURI>"
      "IMEI:3540</LocURI></Source></Item></Alert>";
  cb.sent_final = 1;
  cb.log_started = 1;
  Process(BTSMLS_STATE_PACKAGE_3, Message(alert));
  EXPECT_NE(Reply().find("<Cmd>Alert</Cmd><TargetRef>VE Rorad</TargetRef><SourceRef>IMEI:3540</SourceRef>"
                         "<Data>400</Data>"),
            std::string::npos);
}

// A phone that sends no credentials while they are required: its header is answered 407 and
// every later command of the message 500.
TEST_F(SmlsCommands, MissingCredentialsSilenceTheMessage) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  cb.auth_required = 1;
  cb.auth_md5 = 1;
  std::strcpy(cb.local_nonce, "abcdefgh");
  Process(BTSMLS_STATE_PACKAGE_1, Message(SyncAlert()));
  const std::string reply = Reply();
  EXPECT_NE(reply.find("<Cmd>SyncHdr</Cmd>"), std::string::npos) << reply;
  EXPECT_NE(reply.find("<Cmd>SyncHdr</Cmd><TargetRef>VE Rorad</TargetRef><SourceRef>IMEI:3540</SourceRef><Chal>"),
            std::string::npos)
      << reply;
  EXPECT_NE(reply.find("</Chal><Data>407</Data>"), std::string::npos) << reply;
  // Unlike the status of an accepted Alert, this one carries no SourceRef.
  EXPECT_NE(reply.find("<Cmd>Alert</Cmd><Data>500</Data>"), std::string::npos) << reply;
  EXPECT_EQ(cb.keep_received, 0);
}

}  // namespace
}  // namespace tarnwell
