/*
 * Checks how the engine carries out a phone's changes against a store whose calls can be made to
 * fail. A test puts the LUID, command name and object file in place, calls the apply or analyse
 * function, then compares the status with the contacts, the sync table and the change log. The
 * state between these calls sits in the one context, so the order matters: PC edits come first,
 * then Changes(), then the phone's command. SmlsConflicts adds two mapped contacts to the plain
 * apply fixture.
 */
#include "tarnwell/sync/syncml_server/smls_conflicts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tarnwell/sync/syncml_server/smls_store_fixture.h"

namespace tarnwell {
namespace {

using namespace platform::hosts;
using testing::SmlsStoreTest;

class SmlsApply : public SmlsStoreTest {
 protected:
  SmlsApply() {
    OpenPim();
    btsmls_OpenSyncTable(true);
  }
  // The phone's object for a LUID, applied as an Add or Replace would apply it.
  std::string Apply(const std::string& luid, const std::string& object) {
    // btsmls_ApplyReceivedObject takes no arguments: it finds the LUID in the context and the
    // object in this file, so both must be set before the call.
    std::strcpy(btsmls_cb().luid, luid.c_str());
    Write(Path("osif.txt"), object);
    return btsmls_ApplyReceivedObject();
  }
};

TEST_F(SmlsApply, ThePhonesObjectsReachTheStore) {
  const std::string a = Add("Alpha");
  // The cases share one store, so their order matters and the counts build up: Alpha alone is 1,
  // Zeta makes 2, the next three add nothing, and Eta makes 3.
  const struct {
    const char* what;
    std::string luid, object, status;
    std::size_t items;  // contacts in the store after
  } cases[] = {
      {"a new contact", "2001", Card("Zeta"), "201", 2},
      {"an equal contact (no duplicate)", "2002", Card("Alpha"), "200", 2},
      {"the owner's card", "0", Card("Me"), "200", 2},
      {"a text no parser reads", "2003", "garbage", "500", 2},
      {"a LUID no table line can hold", "20\r\n04", Card("Eta"), "201", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Apply(c.luid, c.object), c.status);
    EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).size(), c.items);
  }
  const std::string table = Table();
  EXPECT_NE(table.find(":2001\r\n"), std::string::npos) << table;
  // The equal contact is not stored twice, but its LUID is still mapped, to the UID Alpha already
  // had.
  EXPECT_NE(table.find(a + ":2002\r\n"), std::string::npos) << table;
  EXPECT_EQ(table.find(":0\r\n"), std::string::npos) << table;
  EXPECT_EQ(table.find("2003"), std::string::npos) << table;
  // Only 2001 and 2002 have lines. Eta was stored and answered "201", yet its LUID holds a CR LF
  // that would split a table line, so it stays unmapped.
  EXPECT_EQ(Count(table, "\r\n"), 2) << table;
}

// A Replace for a contact deleted on the PC since the last session re-creates it.
TEST_F(SmlsApply, AReplaceOfAVanishedContactAddsItAgain) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  const std::string a = Add("Alpha");
  // The mapping outlives the contact deleted on the next line, so the Replace meets a UID that no
  // longer exists in the store.
  sync_AddProp(cb.sync_table, a.c_str(), "3001");
  ASSERT_TRUE(FerrowDeleteItem(OSIF_TYPE_CONTACTS, std::stoul(a)));
  EXPECT_EQ(Apply("3001", Card("Alpha2")), "201");
  ASSERT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).size(), 1u);
  EXPECT_NE(FerrowItems(OSIF_TYPE_CONTACTS)[0].find("Alpha2"), std::string::npos);
  const std::string table = Table();
  // A removed line is overwritten with dots at its old length, here four for "3001", and the new
  // mapping gets its own line. Searching with rfind from position 0 tests only the start of the
  // text.
  EXPECT_EQ(table.rfind(std::string(a.size(), '.') + ":....\r\n", 0), 0u) << table;
  EXPECT_NE(table.find(":3001\r\n"), std::string::npos) << table;
}

// A mapping written despite the failed add would name a UID the store never gave out.
TEST_F(SmlsApply, AStoreFailureAnswers500AndMapsNothing) {
  SetFerrowFailure("OSIF_AddObject", OSIF_FAILED);
  EXPECT_EQ(Apply("4001", Card("Theta")), "500");
  EXPECT_EQ(Table(), "");
  EXPECT_TRUE(FerrowItems(OSIF_TYPE_CONTACTS).empty());
}

TEST_F(SmlsApply, ABackupWritesFilesOnly) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  cb.backup = 1;
  btCreateFolder(u"C:\\Backup", nullptr);
  btsmls_CopyPath(cb.backup_folder, u"C:\\Backup");
  EXPECT_EQ(Apply("5001", Card("Iota")), "200");
  EXPECT_TRUE(FerrowItems(OSIF_TYPE_CONTACTS).empty());
  EXPECT_EQ(Table(), "");
  // The file is named after the contact, not after LUID 5001.
  EXPECT_NE(Read(u"C:\\Backup\\pb\\Iota.vcf"), "<none>");
}

// ---- Conflicts and deletes --------------------------------------------------------------------

UINT8 g_conflicts = 0;
// The callbacks are plain functions, so they record into globals. The fixture clears only the two
// counters; type and name are meaningful only once g_conflicts has risen.
BYTE g_type = 0;
std::string g_name;
void OnConflict(tSYNC_STORE_TYPE, const char* name, BYTE type, void*) {
  ++g_conflicts;
  g_type = type;
  g_name = name;
}
UINT8 g_delete_questions = 0;
void AskDelete(tSYNC_STORE_TYPE, const char*, BYTE) { ++g_delete_questions; }

// Alpha and Beta known to both sides; then (as the case says) changed on the PC.
class SmlsConflicts : public SmlsApply {
 protected:
  SmlsConflicts() {
    tBTSMLS_CONTEXT& cb = btsmls_cb();
    g_conflicts = g_delete_questions = 0;
    a_ = Add("Alpha");
    b_ = Add("Beta");
    sync_AddProp(cb.sync_table, a_.c_str(), "1001");
    sync_AddProp(cb.sync_table, b_.c_str(), "1002");
    // Taken after both adds, so that Alpha and Beta count as known and only later edits enter the
    // change log.
    EXPECT_EQ(sync_OSIF_CL_GetCurrentAnchor(cb.pim_handle, &cb.local_anchor), OSIF_OK);
    StartReply();
  }
  void Changes() { btsmls_BuildLocalChangeLog(); }
  // The reply's statuses, as "Cmd:SourceRef:code" texts in order.
  static std::string Statuses() {
    // This ends the reply and takes it away, so a test that goes on to another command must call
    // StartReply again.
    EXPECT_EQ(btsmls_EndMessage(btsmls_cb().send_id, true), SMLTK_OK);
    const std::string sent = TakeSent();
    std::string out;
    for (std::size_t at = sent.find("<Status>"); at != std::string::npos; at = sent.find("<Status>", at + 1)) {
      auto field = [&](const char* tag) {
        const std::string open = std::string("<") + tag + ">";
        const std::size_t from = sent.find(open, at), end = sent.find("</Status>", at);
        // A tag found beyond this status's end belongs to a later one, so the field counts as
        // missing and gives an empty text.
        if (from == std::string::npos || from > end) return std::string();
        return sent.substr(from + open.size(), sent.find('<', from + open.size()) - from - open.size());
      };
      out += field("Cmd") + ":" + field("SourceRef") + ":" + field("Data") + " ";
    }
    return out;
  }
  void Command(const char* name, const char* luid) {
    std::strcpy(btsmls_cb().cmd_name, name);
    std::strcpy(btsmls_cb().luid, luid);
  }
  std::string a_, b_;
};

TEST_F(SmlsConflicts, WithoutAQuestionThePcWins) {
  ASSERT_TRUE(FerrowModifyItem(OSIF_TYPE_CONTACTS, std::stoul(a_), Card("AlphaPC")));
  Changes();
  Command("Replace", "1001");
  Write(Path("osif.txt"), Card("AlphaPhone"));
  bool found = false;
  // False does not mean unanswered: the conflict path took over and, with no callback to ask,
  // wrote the "200" itself.
  EXPECT_FALSE(btsmls_AnalyzeChange(&found));
  EXPECT_TRUE(found);
  EXPECT_EQ(g_conflicts, 0);
  EXPECT_EQ(Statuses(), "Replace:1001:200 ");
  EXPECT_NE(FerrowItems(OSIF_TYPE_CONTACTS)[0].find("AlphaPC"), std::string::npos);
  EXPECT_EQ(ChangeLog().rfind("M:", 0), 0u) << "the PC's version is still to be sent";
}

TEST_F(SmlsConflicts, TheUserChoosesThePhonesVersion) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  cb.app.OnConflict = OnConflict;
  ASSERT_TRUE(FerrowModifyItem(OSIF_TYPE_CONTACTS, std::stoul(a_), Card("AlphaPC")));
  Changes();
  Command("Replace", "1001");
  Write(Path("osif.txt"), Card("AlphaPhone"));
  // Given a known value so that the test can see it parked in saved_state while the engine waits
  // for the user.
  cb.state = BTSMLS_STATE_PACKAGE_3;
  bool found = false;
  EXPECT_FALSE(btsmls_AnalyzeChange(&found));
  EXPECT_EQ(cb.state, BTSMLS_STATE_WAIT_UI);
  EXPECT_EQ(cb.saved_state, BTSMLS_STATE_PACKAGE_3);
  EXPECT_EQ(g_conflicts, 1);
  EXPECT_EQ(g_type, 1);
  EXPECT_EQ(g_name, "AlphaPC");
  btsmls_ProcessConflictDecision(SYNC_DECISION_USE_REMOTE);
  EXPECT_EQ(Statuses(), "Replace:1001:200 ");
  EXPECT_NE(FerrowItems(OSIF_TYPE_CONTACTS)[0].find("AlphaPhone"), std::string::npos);
  EXPECT_EQ(ChangeLog()[0], '.') << "nothing left to send for it";

  // Remembered for all: the next conflict of the store is answered at once.
  cb.conflict_decision = {SYNC_DECISION_USE_REMOTE, 1};
  ASSERT_TRUE(FerrowModifyItem(OSIF_TYPE_CONTACTS, std::stoul(b_), Card("BetaPC")));
  Changes();
  StartReply();
  Command("Replace", "1002");
  Write(Path("osif.txt"), Card("BetaPhone"));
  EXPECT_FALSE(btsmls_AnalyzeChange(&found));
  // Still 1: the remembered decision replaced the question, and the phone's version was applied
  // within the analysis.
  EXPECT_EQ(g_conflicts, 1);
  EXPECT_NE(FerrowItems(OSIF_TYPE_CONTACTS)[1].find("BetaPhone"), std::string::npos);
}

TEST_F(SmlsConflicts, DeletesOfThePhone) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  ASSERT_TRUE(FerrowDeleteItem(OSIF_TYPE_CONTACTS, std::stoul(b_)));
  Changes();
  // Deleted on both sides: no question, answered at once, nothing left of it.
  Command("Delete", "1002");
  EXPECT_TRUE(btsmls_AnalyzeDelete());
  EXPECT_EQ(ChangeLog()[0], '.');
  EXPECT_EQ(Table().find(":1002"), std::string::npos);
  // Deleted on the phone only, no question callback: the PC's copy goes too.
  Command("Delete", "1001");
  EXPECT_FALSE(btsmls_AnalyzeDelete());
  // Only 1001 is listed. For 1002 the analysis returned true and wrote no status, leaving that to
  // its caller.
  EXPECT_EQ(Statuses(), "Delete:1001:200 ");
  EXPECT_TRUE(FerrowItems(OSIF_TYPE_CONTACTS).empty());
  EXPECT_EQ(Table().find(":1001"), std::string::npos);
  EXPECT_EQ(cb.abort, 0);
}

// A local delete the store refuses is not answered as done: the phone hears 500, the mapping
// and the anchor stay, so the next session meets the object again.
TEST_F(SmlsConflicts, AFailedLocalDeleteAnswers500) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  Changes();
  // Copied after the change log is built, so that only the refused delete could account for a
  // difference.
  const tSYNC_ANCHOR before = cb.local_anchor;
  SetFerrowFailure("OSIF_DeleteObject", OSIF_FAILED);
  Command("Delete", "1001");
  EXPECT_FALSE(btsmls_AnalyzeDelete());
  EXPECT_EQ(Statuses(), "Delete:1001:500 ");
  EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).size(), 2u);
  EXPECT_NE(Table().find(a_ + ":1001"), std::string::npos);
  EXPECT_EQ(cb.local_anchor.changeCounter, before.changeCounter);
}

// For a delete, this answer keeps the PC's contact and logs it as modified, so that it is sent
// again. The mapping goes because LUID 1001 no longer names anything on the phone.
TEST_F(SmlsConflicts, ADeleteAnsweredCopySendsTheObjectBack) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  cb.app.OnDelete = AskDelete;
  Changes();
  Command("Delete", "1001");
  EXPECT_FALSE(btsmls_AnalyzeDelete());
  EXPECT_EQ(g_delete_questions, 1);
  EXPECT_EQ(cb.delete_side, 2);
  btsmls_ProcessDeleteDecision(SYNC_DECISION_USE_REMOTE);
  EXPECT_EQ(Statuses(), "Delete:1001:200 ");
  EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).size(), 2u);
  EXPECT_EQ(ChangeLog(), "M:::" + a_ + "\r\n");
  EXPECT_EQ(Table().find(":1001"), std::string::npos);
}

TEST_F(SmlsConflicts, AnAnswerForAnEntryGoneEndsTheSession) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  // No change log entry exists for this UID, so the decision has nothing to act on.
  std::strcpy(cb.conflict_uid, "999");
  btsmls_ProcessConflictDecision(SYNC_DECISION_USE_LOCAL);
  EXPECT_EQ(cb.result, static_cast<UINT32>(SYNC_ERR_NO_RESOURCES));
  EXPECT_EQ(cb.abort, 1);
}

}  // namespace
}  // namespace tarnwell
