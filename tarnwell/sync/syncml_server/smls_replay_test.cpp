// A whole session replayed from SyncEvolution's messages: the scripted phone answers each GET with
// the message SyncEvolution sent at that step of a live first (slow) synchronisation of its
// contacts in SyncML 1.1 WBXML, and the engine's answers must fit them as they did live.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tarnwell/sync/syncml_server/smls_session_fixture.h"

namespace tarnwell {
namespace {

using namespace smls_testing;

std::string Fixture(const char* name) {
  std::ifstream in(std::string(SYNCML_FIXTURES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Packages 1, 3 and 5 of SyncEvolution's session, in the order the engine asks for them.
std::string Replay(Phone& p) {
  static const char* const kMessages[] = {"slow11_package1.wbxml", "slow11_package3.wbxml", "slow11_package5.wbxml"};
  const int step = ++p.gets;
  return step <= 3 ? Fixture(kMessages[step - 1]) : std::string();
}

// An inline string of WBXML.
std::string Inline(const std::string& text) { return "\x03" + text + std::string(1, '\0'); }

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string Contact(const std::string& name, const std::string& tel) {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nFN:" + name + "\r\nTEL;HOME:" + tel + "\r\nEND:VCARD\r\n";
}

class SmlsReplay : public SmlsPhoneTest {
 protected:
  void SetUp() override {
    SmlsPhoneTest::SetUp();
    P().script = Replay;
  }
};

// The PC holds Ann and Cid, SyncEvolution Bea and Bob (its LUIDs 1 and 2): the engine answers in
// SyncEvolution's session (its SessionID 5, its device id as the target), adds Bea and Bob to the
// PIM (201 each), sends Ann and Cid under temporary ids, acknowledges the Map that names them, and
// writes its anchors.
TEST_F(SmlsReplay, SyncEvolutionsSlowSessionOfContacts) {
  ASSERT_FALSE(Fixture("slow11_package1.wbxml").empty());
  FerrowAddItem(OSIF_TYPE_CONTACTS, Contact("Ann", "101"));
  FerrowAddItem(OSIF_TYPE_CONTACTS, Contact("Cid", "102"));
  ASSERT_EQ(Start(), SYNC_ERR_NONE);
  WaitIdle();
  EXPECT_EQ(SeenCalls(), (std::vector<std::string>{"open:0:port", "close:0"}));

  std::vector<std::string> messages, types;
  {
    std::lock_guard<std::mutex> guard(P().lock);
    messages = P().messages;
    types = P().types;
  }
  ASSERT_EQ(messages.size(), 4u) << "packages 0, 2, 4 and 6";
  for (const std::string& type : types) EXPECT_EQ(type, "application/vnd.syncml+wbxml");
  const std::string session = "e" + Inline("5");
  const std::string device = Inline("syncevolution-4f5f656a-35dd-4396-88c3-615ab0f316e2");
  for (std::size_t i = 1; i < messages.size(); ++i) {
    SCOPED_TRACE("package " + std::to_string(2 * i));
    EXPECT_NE(messages[i].find(session), std::string::npos);
    EXPECT_NE(messages[i].find(device), std::string::npos);
    EXPECT_EQ(messages[i].find(Inline("400")), std::string::npos);
    EXPECT_EQ(messages[i].find(Inline("500")), std::string::npos);
  }
  EXPECT_NE(messages[1].find(Inline("./devinf11")), std::string::npos) << "the Results of its Get";
  EXPECT_EQ(Count(messages[2], Inline("201")), 2) << "Bea and Bob added";
  for (const char* part : {"N:Ann", "N:Cid"}) EXPECT_NE(messages[2].find(part), std::string::npos) << part;
  EXPECT_NE(messages[2].find(Inline("T0")), std::string::npos);
  EXPECT_NE(messages[2].find(Inline("T1")), std::string::npos);
  EXPECT_NE(messages[3].find(Inline("Map")), std::string::npos);
  EXPECT_NE(messages[3].find(Inline("200")), std::string::npos);

  const std::vector<std::string> items = FerrowItems(OSIF_TYPE_CONTACTS);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_NE(items[2].find("N:Bea"), std::string::npos) << items[2];
  EXPECT_NE(items[3].find("N:Bob"), std::string::npos) << items[3];
  const std::string table = File("unspecified_pb_sync.tbl");
  EXPECT_EQ(table.find(":T"), std::string::npos) << "every temporary id mapped: " << table;
  EXPECT_EQ(Count(table, "\r\n"), 4) << table;
  const std::string anchors = File("unspecified_pb_anchor.log");
  EXPECT_NE(anchors.find("LOCAL-ANCHOR:1\r\n"), std::string::npos) << anchors;
  EXPECT_EQ(anchors.find("DEVICE-ANCHOR:\r\n"), std::string::npos) << anchors;
  EXPECT_NE(anchors.find("DEVICE-ANCHOR:"), std::string::npos) << anchors;
}

}  // namespace
}  // namespace tarnwell
