/*
 * Runs the change log, the sync table, the fast-or-slow decision and the sending of changes
 * against a contact store that the tests fill, edit and reset. A typical test opens the PIM, sets
 * the anchor and table in the shared context, builds the log, starts a reply and then sends.
 * Results are read back from the context's counters, the queued messages and the text of the table
 * file. The order matters: edits count as changes only if they come after the anchor was taken,
 * and the log must exist before it is sent.
 */
#include "tarnwell/sync/syncml_server/smls_changes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tarnwell/sync/syncml_server/smls_conflicts.h"
#include "tarnwell/sync/syncml_server/smls_store_fixture.h"

namespace tarnwell {
namespace {

using namespace platform::hosts;
using testing::SmlsStoreTest;

class SmlsChanges : public SmlsStoreTest {};

// A first synchronisation: no device anchor, so slow; every contact goes out as an Add with a
// temporary id, and the phone's Map turns each into its LUID.
TEST_F(SmlsChanges, AFirstSyncSendsEverythingAndMapsIt) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  const std::string a = Add("Alpha"), b = Add("Beta");
  OpenPim();
  EXPECT_FALSE(btsmls_CheckSynchType());
  EXPECT_EQ(Read(btsmls_StoreFile("_DBTable.txt")), "IMEI_3540:./contacts\r\n");
  EXPECT_EQ(btsmls_BuildLocalChangeLog(), 2u);
  // The local anchor stands at zero here, so both contacts count as changed. The second field is
  // the change counter and the last one the local id.
  EXPECT_EQ(ChangeLog(), "M:1::" + a + "\r\nM:2::" + b + "\r\n");

  StartReply();
  EXPECT_EQ(btsmls_ProcessLocalChangeLog(true), BTSMLS_STATE_PACKAGE_4);
  EXPECT_EQ(cb.final_sync_sent, 1);
  const std::vector<std::string> sent = Queued();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Count(sent[0], "<Add>"), 2) << sent[0];
  EXPECT_NE(sent[0].find("<Target><LocURI>./contacts</LocURI></Target><Source><LocURI>Contacts</LocURI>"),
            std::string::npos)
      << sent[0];
  EXPECT_NE(sent[0].find("<LocURI>T0</LocURI>"), std::string::npos);
  EXPECT_NE(sent[0].find("N:Alpha"), std::string::npos);
  EXPECT_NE(sent[0].find("<Final"), std::string::npos);
  EXPECT_EQ(Table(), a + ":T0\r\n" + b + ":T1\r\n");

  EXPECT_TRUE(btsmls_SaveMapping("1001", "T0"));
  EXPECT_TRUE(btsmls_SaveMapping("1002", "T1"));
  // One target was never handed out; the other rows try a line end inside the LUID, 600 characters
  // and an empty LUID. None may alter the table, which the next comparison shows.
  const struct {
    std::string source, target;
  } refused[] = {{"1003", "T7"}, {"10\r\n04", "T0"}, {std::string(600, '9'), "T0"}, {"", "T0"}};
  for (const auto& r : refused) EXPECT_FALSE(btsmls_SaveMapping(r.source.c_str(), r.target.c_str())) << r.source;
  // An entry is overwritten by dots of the same length, so "T0" becomes ".." and the lines behind
  // it keep their offsets. The mapped pair is appended as a new line, and the dotted lines go only
  // with the purge.
  const std::string dots_a(a.size(), '.'), dots_b(b.size(), '.');
  EXPECT_EQ(Table(), dots_a + ":..\r\n" + dots_b + ":..\r\n" + a + ":1001\r\n" + b + ":1002\r\n");
  btsmls_PurgeSyncTable();
  EXPECT_EQ(Table(), a + ":1001\r\n" + b + ":1002\r\n");
}

TEST_F(SmlsChanges, TheSyncTypeFollowsTheDatabasesAndAnchors) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  Add("Alpha");
  OpenPim();
  char pim_did[OSIF_DATABASE_ID_SIZE] = {};
  sync_OSIF_CL_GetDatabaseId(cb.pim_handle, pim_did);
  std::strcpy(cb.device_last, "20261217T120000Z");
  // A counter other than zero makes the reset visible: a slow result must set it to 0, a fast one
  // must leave it at 5.
  cb.local_anchor.changeCounter = 5;

  EXPECT_FALSE(btsmls_CheckSynchType()) << "a phone database never seen";
  EXPECT_EQ(cb.local_anchor.changeCounter, 0u);
  EXPECT_STREQ(cb.local_did, pim_did);
  cb.local_anchor.changeCounter = 5;
  EXPECT_TRUE(btsmls_CheckSynchType());
  EXPECT_EQ(cb.local_anchor.changeCounter, 5u);

  std::strcpy(cb.client_did, "./other");
  // A slow result also records the new database, so the same call repeated just below is fast.
  // That is why each condition is changed on its own and the state put back before the next one.
  EXPECT_FALSE(btsmls_CheckSynchType()) << "another database of the phone";
  EXPECT_EQ(Read(btsmls_StoreFile("_DBTable.txt")), "IMEI_3540:./other\r\n");
  EXPECT_TRUE(btsmls_CheckSynchType());

  cb.device_last[0] = 0;
  EXPECT_FALSE(btsmls_CheckSynchType()) << "no device anchor";
  std::strcpy(cb.device_last, "x");
  cb.pim_changed = 1;
  EXPECT_FALSE(btsmls_CheckSynchType()) << "the PIM folder changed";
  cb.pim_changed = 0;
  FerrowResetStore(OSIF_TYPE_CONTACTS);
  EXPECT_FALSE(btsmls_CheckSynchType()) << "the PIM's database was replaced";
}

// A fast synchronisation sends what changed since the anchor: a Replace for a mapped contact,
// a Delete for a mapped one deleted on the PC (the application has no question callback), an
// Add for a new one; a deletion the phone never had sends nothing.
TEST_F(SmlsChanges, AFastSyncSendsTheChangesSinceTheAnchor) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  const std::string a = Add("Alpha"), b = Add("Beta"), c = Add("Gamma");
  OpenPim();
  // With the anchor taken after three contacts were added, only the four later edits reach the
  // log: one add, one modify and two deletes.
  ASSERT_EQ(sync_OSIF_CL_GetCurrentAnchor(cb.pim_handle, &cb.local_anchor), OSIF_OK);
  const UINT32 start = cb.local_anchor.changeCounter;
  btsmls_OpenSyncTable(true);
  sync_AddProp(cb.sync_table, a.c_str(), "1001");
  // Gamma gets no entry here, so its deletion finds no LUID to name to the phone.
  sync_AddProp(cb.sync_table, b.c_str(), "1002");
  const std::string d = Add("Delta");
  ASSERT_TRUE(FerrowModifyItem(OSIF_TYPE_CONTACTS, std::stoul(a), Card("Alpha2")));
  ASSERT_TRUE(FerrowDeleteItem(OSIF_TYPE_CONTACTS, std::stoul(b)));
  ASSERT_TRUE(FerrowDeleteItem(OSIF_TYPE_CONTACTS, std::stoul(c)));
  EXPECT_EQ(btsmls_BuildLocalChangeLog(), 4u);

  StartReply();
  EXPECT_EQ(btsmls_ProcessLocalChangeLog(true), BTSMLS_STATE_PACKAGE_4);
  const std::vector<std::string> sent = Queued();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("<Replace><CmdID>"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("<Target><LocURI>1001</LocURI></Target>"), std::string::npos);
  EXPECT_NE(sent[0].find("N:Alpha2"), std::string::npos);
  EXPECT_NE(sent[0].find("<Delete><CmdID>"), std::string::npos);
  EXPECT_NE(sent[0].find("<Target><LocURI>1002</LocURI></Target>"), std::string::npos);
  EXPECT_EQ(Count(sent[0], "<Add>"), 1);
  EXPECT_NE(sent[0].find("<Source><LocURI>T0</LocURI>"), std::string::npos);
  // All four log lines count as done, including Gamma's deletion, for which nothing was sent. The
  // anchor moves by the same four.
  EXPECT_EQ(cb.changes_done, 4u);
  EXPECT_EQ(cb.local_anchor.changeCounter, start + 4);
  // Beta's entry was dotted when its Delete was sent: four dots stand for "1002". Delta was new
  // and holds a temporary id until the phone maps it.
  EXPECT_EQ(Table(), a + ":1001\r\n" + std::string(b.size(), '.') + ":....\r\n" + d + ":T0\r\n");
}

UINT8 g_deletes = 0;
BYTE g_side = 0;
void OnDelete(tSYNC_STORE_TYPE, const char*, BYTE side) {
  ++g_deletes;
  g_side = side;
}

// A contact deleted on the PC is confirmed first: the sending stops at it and goes on from the
// next change after the answer; "copy" synchronises the store again slowly.
TEST_F(SmlsChanges, ALocalDeleteAsksFirst) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  g_deletes = 0;
  cb.app.OnDelete = OnDelete;
  const std::string a = Add("Alpha"), b = Add("Beta");
  OpenPim();
  ASSERT_EQ(sync_OSIF_CL_GetCurrentAnchor(cb.pim_handle, &cb.local_anchor), OSIF_OK);
  btsmls_OpenSyncTable(true);
  // Only Alpha is paired with a LUID. Beta's modification therefore goes out as an Add, as the
  // phone has no contact to replace.
  sync_AddProp(cb.sync_table, a.c_str(), "1001");
  ASSERT_TRUE(FerrowDeleteItem(OSIF_TYPE_CONTACTS, std::stoul(a)));
  ASSERT_TRUE(FerrowModifyItem(OSIF_TYPE_CONTACTS, std::stoul(b), Card("Beta2")));
  btsmls_BuildLocalChangeLog();
  StartReply();
  cb.state = BTSMLS_STATE_PACKAGE_4;
  EXPECT_EQ(btsmls_ProcessLocalChangeLog(true), BTSMLS_STATE_WAIT_UI);
  EXPECT_EQ(g_deletes, 1);
  EXPECT_EQ(g_side, 1);
  // The deletion is counted as done before the answer arrives. The later call with false goes on
  // behind it and reaches 2.
  EXPECT_EQ(cb.changes_done, 1u);
  btsmls_ProcessDeleteDecision(SYNC_DECISION_USE_REMOTE);
  EXPECT_EQ(cb.force_slow_sync, 1);
  EXPECT_EQ(btsmls_ProcessLocalChangeLog(false), BTSMLS_STATE_PACKAGE_4);
  EXPECT_EQ(cb.changes_done, 2u);

  const std::vector<std::string> sent = Queued();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].find("<Delete>"), std::string::npos) << sent[0];
  EXPECT_EQ(Count(sent[0], "<Add>"), 1) << sent[0];
}

// A session that ends early takes back the temporary ids it handed out.
TEST_F(SmlsChanges, AnUnfinishedSessionTakesItsTemporaryIdsBack) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  const std::string a = Add("Alpha"), b = Add("Beta");
  OpenPim();
  btsmls_OpenSyncTable(true);
  sync_AddProp(cb.sync_table, "77", "T3");  // a previous session's
  // The session's own ids start at 5, so two contacts take T5 and T6 and the next free number is
  // 7. T3 lies below the start and must survive.
  cb.temp_guid_first = cb.temp_guid_next = 5;
  btsmls_BuildLocalChangeLog();
  StartReply();
  btsmls_ProcessLocalChangeLog(true);
  EXPECT_EQ(cb.temp_guid_next, 7u);
  // Both purges are needed: the first takes back this session's temporary ids, the second drops
  // the dotted lines they leave in the table.
  btsmls_PurgeTempGUIDs();
  btsmls_PurgeSyncTable();
  EXPECT_EQ(Table(), "77:T3\r\n");
}

// A large reply is split: the message fills up, the rest follows in the next one.
TEST_F(SmlsChanges, AFullReplyIsContinuedInTheNextMessage) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  std::string padding(400, 'x');
  // Twelve contacts of more than 400 characters each need over 4800 bytes, far beyond the 2000
  // allowed for one message.
  for (int i = 0; i < 12; ++i) Add("Name" + std::to_string(i) + padding);
  OpenPim();
  btsmls_OpenSyncTable(true);
  btsmls_BuildLocalChangeLog();
  cb.received_final = 1;
  btsmls_SetMaxMessageSize(2000);
  int messages = 0;
  int adds = 0;
  do {
    // The limit ends the test if final_sync_sent is never set.
    ASSERT_LT(++messages, 20);
    StartReply();
    ASSERT_EQ(btsmls_ProcessLocalChangeLog(true), BTSMLS_STATE_PACKAGE_4);
    for (const std::string& m : Queued()) {  // each message leaves with its PUT
      adds += Count(m, "<Add>");
      EXPECT_LE(m.size(), 2000u + 600u);
    }
  } while (!cb.final_sync_sent);
  // Exactly twelve Adds over all messages show that no contact was lost or sent twice where a
  // message was split.
  EXPECT_EQ(adds, 12);
  EXPECT_GT(messages, 3);
}

}  // namespace
}  // namespace tarnwell
