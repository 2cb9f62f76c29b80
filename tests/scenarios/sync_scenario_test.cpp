// PIM synchronisation between two machines that run the shipped server over IrMC: B plays the
// phone with its synchronisation service started at the server's start and its own PIM (the
// object-store stand-in); A's client program synchronises A's PIM with B through
// Tarnwell.BTSYNCApi, and A's security client answers the conflict and deletion questions. Both
// PIMs are read back from their item files. Real clock and real processes; every wait is for an
// event.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/radio/sdp/sdp_pdu.h"
#include "platform/radio/sdp/uuid.h"
#include "platform/testing/poll_until.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/ferrow_store.h"
#include "tests/scenarios/object_push_requests.h"
#include "tests/scenarios/pim_sync_fixture.h"

namespace sync_scenario {

class SyncScenario : public PimSyncFixture {
 protected:
  // B's PIM, the phone's.
  static void SeedPhone() {
    platform::hosts::FerrowAddItem(OSIF_TYPE_CONTACTS, Contact("Bea", "201"));
    platform::hosts::FerrowAddItem(OSIF_TYPE_CONTACTS, Contact("Bob", "202"));
    platform::hosts::FerrowAddItem(OSIF_TYPE_CALENDAR, Event("Dentist", "20261220"));
    platform::hosts::FerrowAddItem(OSIF_TYPE_NOTES, Note("Phone note"));
  }

  // B and A with their PIMs; A synchronises cards, calendar and notes.
  void Start(Machines& m, Bravo& bravo, ClientProcess& client, ClientProcess& security) {
    ASSERT_NO_FATAL_FAILURE(StartMachines(
        m, bravo, client, security, SeedPhone,
        [] {
          platform::hosts::FerrowAddItem(OSIF_TYPE_CONTACTS, Contact("Ann", "101"));
          platform::hosts::FerrowAddItem(OSIF_TYPE_CONTACTS, Contact("Cid", "102"));
          platform::hosts::FerrowAddItem(OSIF_TYPE_CONTACTS, Contact("Dan", "103"));
          platform::hosts::FerrowAddItem(OSIF_TYPE_CALENDAR, Event("Lunch", "20261218"));
          platform::hosts::FerrowAddItem(OSIF_TYPE_CALENDAR, Event("Review", "20261219"));
          platform::hosts::FerrowAddItem(OSIF_TYPE_NOTES, Note("PC note"));
        },
        [](tarnwell::CBTSYNCAppCfg& app) { app.m_syncBusinessCards = app.m_syncCalendarItems = app.m_syncNotes = 1; }));
  }

  // Start, B's security client saying yes to its server's questions, and a first (slow)
  // synchronisation that succeeds.
  void StartSynchronised(Machines& m, Bravo& bravo, ClientProcess& client, ClientProcess& security,
                         std::unique_ptr<scenarios::ServerAuthoriser>& authoriser) {
    ASSERT_NO_FATAL_FAILURE(Start(m, bravo, client, security));
    authoriser = std::make_unique<scenarios::ServerAuthoriser>(*bravo.security, "Sync");
    ASSERT_NO_FATAL_FAILURE(Synchronize(m, client));
    ASSERT_EQ(WaitResult(client).hr, "0") << trace_.All();
  }
};

TEST_F(SyncScenario, ASlowSyncThenAFastSyncMoveEachSidesObjects) {
  Machines m;
  Bravo bravo;
  ClientProcess client, security;
  ASSERT_NO_FATAL_FAILURE(Start(m, bravo, client, security));
  scenarios::ServerAuthoriser authoriser(*bravo.security, "Sync");

  ASSERT_NO_FATAL_FAILURE(Synchronize(m, client));
  const auto opened = bravo.ui->WaitLine("event gap.LocalServiceStateChange=", kSyncWaitMs);
  ASSERT_TRUE(opened) << bravo.ui->Describe() << trace_.All();
  EXPECT_EQ(scenarios::ReadState(*opened).state, 2u) << *opened;
  Outcome slow = WaitResult(client);
  EXPECT_EQ(slow.hr, "0") << trace_.All();
  const auto closed = bravo.ui->WaitLine("event gap.LocalServiceStateChange=", kSyncWaitMs);
  ASSERT_TRUE(closed) << bravo.ui->Describe();
  EXPECT_EQ(scenarios::ReadState(*closed).state, 0u) << *closed;

  const std::vector<std::string> contacts{"Ann=101", "Bea=201", "Bob=202", "Cid=102", "Dan=103"};
  const std::vector<std::string> events{"Dentist", "Lunch", "Review"};
  const std::vector<std::string> notes{"PC note", "Phone note"};
  EXPECT_EQ(PimOf(m.alphaMachine, OSIF_TYPE_CONTACTS), contacts);
  EXPECT_EQ(PimOf(m.bravoMachine, OSIF_TYPE_CONTACTS), contacts);
  EXPECT_EQ(PimOf(m.alphaMachine, OSIF_TYPE_CALENDAR), events);
  EXPECT_EQ(PimOf(m.bravoMachine, OSIF_TYPE_CALENDAR), events);
  EXPECT_EQ(PimOf(m.alphaMachine, OSIF_TYPE_NOTES), notes);
  EXPECT_EQ(PimOf(m.bravoMachine, OSIF_TYPE_NOTES), notes);
  // Each store's objects counted one by one up to the store's total: 5 contacts, 3 events, 2 notes.
  EXPECT_EQ(Counted(slow), (std::map<std::string, std::set<std::string>>{{"0", {"1/5", "2/5", "3/5", "4/5", "5/5"}},
                                                                         {"1", {"1/3", "2/3", "3/3"}},
                                                                         {"2", {"1/2", "2/2"}}}))
      << trace_.All();


  // A changes Ann's number; B changes Bea's and adds Eve: only those three travel.
  ASSERT_TRUE(Edit(m.alphaMachine, "Ann", Contact("Ann", "111")));
  ASSERT_TRUE(Edit(m.bravoMachine, "Bea", Contact("Bea", "222")));
  ASSERT_TRUE(Add(m.bravoMachine, OSIF_TYPE_CONTACTS, Contact("Eve", "203")));
  ASSERT_NO_FATAL_FAILURE(Synchronize(m, client));
  const Outcome fast = WaitResult(client);
  EXPECT_EQ(fast.hr, "0") << trace_.All();
  const std::vector<std::string> changed{"Ann=111", "Bea=222", "Bob=202", "Cid=102", "Dan=103", "Eve=203"};
  EXPECT_EQ(PimOf(m.alphaMachine, OSIF_TYPE_CONTACTS), changed);
  EXPECT_EQ(PimOf(m.bravoMachine, OSIF_TYPE_CONTACTS), changed);
  EXPECT_EQ(PimOf(m.bravoMachine, OSIF_TYPE_CALENDAR), events);
  EXPECT_EQ(Counted(fast), (std::map<std::string, std::set<std::string>>{{"0", {"1/3", "2/3", "3/3"}}}))
      << trace_.All();

  ASSERT_NO_FATAL_FAILURE(End(m, bravo, client, security));
}

// Both sides change the same contacts: the user is asked on A's security client and decides for
// each (A's version, B's, B's for all) or cancels the run; a second synchronisation meanwhile is
// refused. Then a contact B deleted is asked about and copied back.
TEST_F(SyncScenario, TheUserDecidesConflictsAndPhoneDeletions) {
  Machines m;
  Bravo bravo;
  ClientProcess client, security;
  std::unique_ptr<scenarios::ServerAuthoriser> authoriser;
  ASSERT_NO_FATAL_FAILURE(StartSynchronised(m, bravo, client, security, authoriser));

  struct Answer {
    int decision;  // 1 cancel, 2 A's version, 3 B's version
    int applyToAll;
  };
  struct Case {
    const char* what;
    std::vector<Answer> answers;  // one per question asked
    std::string hr;
    const char* annTel;  // what both sides hold afterwards (none after a cancel)
    const char* cidTel;
  };
  const Case cases[] = {
      {"use local", {{2, 0}, {2, 0}}, "0", "a", "a"},
      {"use remote", {{3, 0}, {2, 0}}, "0", "b", "a"},
      {"apply to all", {{3, 1}}, "0", "b", "b"},
      {"cancel", {{1, 0}}, kAborted, nullptr, nullptr},
  };
  int round = 0;
  std::size_t questions = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++round;
    const std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round);
    for (const char* name : {"Ann", "Cid"}) {
      ASSERT_TRUE(Edit(m.alphaMachine, name, Contact(name, a)));
      ASSERT_TRUE(Edit(m.bravoMachine, name, Contact(name, b)));
    }
    ASSERT_NO_FATAL_FAILURE(Synchronize(m, client));
    for (const Answer& answer : c.answers) {
      const auto asked = security->WaitLine("event sec.BTSyncConflictEventCallback=", kSyncWaitMs);
      ASSERT_TRUE(asked) << security->Describe() << trace_.All();
      const std::vector<std::string> args = EventArgs(*asked);
      ASSERT_EQ(args.size(), 7u) << *asked;
      if (round == 1 && &answer == &c.answers.front()) {
        // A run is waiting for the user: a second one is refused.
        EXPECT_EQ(Ask(*client,
                      "call sync SYNC_Synchronize " + HexBytes(m.bravoAddr) + " " + scenarios::ClassGuidHex(0x1104) +
                          " \"PIM Item Synchronization\"",
                      "sync.SYNC_Synchronize="),
                  "0x81000161");
      }
      EXPECT_EQ(Ask(*client,
                    "call sync SYNC_ResolveConflict " + args[6] + " " + std::to_string(answer.decision) + " " +
                        std::to_string(answer.applyToAll),
                    "sync.SYNC_ResolveConflict="),
                "0x00000000");
    }
    EXPECT_EQ(WaitResult(client).hr, c.hr) << trace_.All();
    questions += c.answers.size();
    EXPECT_EQ(scenarios::EventsSoFar(*security, "event sec.BTSyncConflictEventCallback="), questions)
        << security->Describe();
    if (!c.annTel) continue;
    const std::vector<std::string> held = PimOf(m.alphaMachine, OSIF_TYPE_CONTACTS);
    EXPECT_EQ(PimOf(m.bravoMachine, OSIF_TYPE_CONTACTS), held);
    EXPECT_NE(std::find(held.begin(), held.end(), std::string("Ann=") + c.annTel + std::to_string(round)), held.end())
        << ::testing::PrintToString(held);
    EXPECT_NE(std::find(held.begin(), held.end(), std::string("Cid=") + c.cidTel + std::to_string(round)), held.end())
        << ::testing::PrintToString(held);
  }

  // B deletes Bob; the user has him copied back. The cancelled conflicts come first, asked again:
  // A's versions for all.
  ASSERT_TRUE(Edit(m.bravoMachine, "Bob"));
  ASSERT_NO_FATAL_FAILURE(Synchronize(m, client));
  const auto again = security->WaitLine("event sec.BTSyncConflictEventCallback=", kSyncWaitMs);
  ASSERT_TRUE(again) << security->Describe() << trace_.All();
  EXPECT_EQ(Ask(*client, "call sync SYNC_ResolveConflict " + EventArgs(*again).back() + " 2 1",
                "sync.SYNC_ResolveConflict="),
            "0x00000000");
  const auto asked = security->WaitLine("event sec.BTSyncDeleteEventCallback=", kSyncWaitMs);
  ASSERT_TRUE(asked) << security->Describe() << trace_.All();
  EXPECT_EQ(Ask(*client, "call sync SYNC_DeleteConfirmation 3 0", "sync.SYNC_DeleteConfirmation="), "0x00000000");
  EXPECT_EQ(WaitResult(client).hr, "0") << trace_.All();
  const std::vector<std::string> held = PimOf(m.alphaMachine, OSIF_TYPE_CONTACTS);
  EXPECT_EQ(held, (std::vector<std::string>{"Ann=a4", "Bea=201", "Bob=202", "Cid=a4", "Dan=103"}));
  EXPECT_EQ(PimOf(m.bravoMachine, OSIF_TYPE_CONTACTS), held);

  ASSERT_NO_FATAL_FAILURE(End(m, bravo, client, security));
}

// A's PIM reset (a new database) makes the next run a slow one: every contact goes through again.
// Then a backup of B's phone book writes each card as a file in A's folder, names cleaned and
// numbered on a clash, without touching A's PIM or B's.
TEST_F(SyncScenario, APimResetForcesASlowSyncAndABackupWritesFilesOnly) {
  Machines m;
  Bravo bravo;
  ClientProcess client, security;
  std::unique_ptr<scenarios::ServerAuthoriser> authoriser;
  ASSERT_NO_FATAL_FAILURE(StartSynchronised(m, bravo, client, security, authoriser));

  platform::SetMachineRoot(m.alphaMachine.root());
  ASSERT_TRUE(platform::hosts::FerrowResetStore(OSIF_TYPE_CONTACTS));
  ASSERT_NO_FATAL_FAILURE(Synchronize(m, client));
  const Outcome reset = WaitResult(client);
  EXPECT_EQ(reset.hr, "0") << trace_.All();
  // Slow: each side's five contacts are compared again (a fast run with no change counts none).
  const std::set<std::string> all{"1/10", "2/10", "3/10", "4/10", "5/10", "6/10", "7/10", "8/10", "9/10", "10/10"};
  EXPECT_EQ(Counted(reset)["0"], all) << trace_.All();
  EXPECT_GE(trace_.Count("SYNC:  Local database changed, force slow sync"), 1u);
  const std::vector<std::string> contacts{"Ann=101", "Bea=201", "Bob=202", "Cid=102", "Dan=103"};
  EXPECT_EQ(PimOf(m.alphaMachine, OSIF_TYPE_CONTACTS), contacts);
  EXPECT_EQ(PimOf(m.bravoMachine, OSIF_TYPE_CONTACTS), contacts);

  ASSERT_TRUE(Add(m.bravoMachine, OSIF_TYPE_CONTACTS, Contact("a/b:c", "204")));
  ASSERT_TRUE(Add(m.bravoMachine, OSIF_TYPE_CONTACTS, Contact("Sam", "205")));
  ASSERT_TRUE(Add(m.bravoMachine, OSIF_TYPE_CONTACTS, Contact("Sam", "206")));
  const std::vector<std::string> bravoBefore = PimOf(m.bravoMachine, OSIF_TYPE_CONTACTS);
  platform::SetMachineRoot(m.alphaMachine.root());
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Backup", nullptr));  // the folder the user picks
  ASSERT_EQ(Ask(*client,
                "call sync SYNC_Backup " + HexBytes(m.bravoAddr) + " " + scenarios::ClassGuidHex(0x1104) +
                    " 1 \"C:\\Backup\"",
                "sync.SYNC_Backup="),
            "0x00000000")
      << client->Describe();
  EXPECT_EQ(WaitResult(client).hr, "0") << trace_.All();
  std::set<std::string> files;
  std::error_code ec;
  const std::filesystem::path backup = m.alphaMachine.root() / "drive_c" / "Backup" / "pb";
  for (const auto& entry : std::filesystem::directory_iterator(backup, ec)) files.insert(entry.path().filename());
  EXPECT_EQ(files, (std::set<std::string>{"Ann.vcf", "Bea.vcf", "Bob.vcf", "Cid.vcf", "Dan.vcf", "a b c.vcf",
                                          "Sam.vcf", "Sam(1).vcf"}))
      << ec.message() << trace_.All();
  std::ifstream cleaned(backup / "a b c.vcf", std::ios::binary);
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(cleaned), std::istreambuf_iterator<char>()).find("N:a/b:c"),
            std::string::npos);
  EXPECT_EQ(PimOf(m.alphaMachine, OSIF_TYPE_CONTACTS), contacts);
  EXPECT_EQ(PimOf(m.bravoMachine, OSIF_TYPE_CONTACTS), bravoBefore);

  ASSERT_NO_FATAL_FAILURE(End(m, bravo, client, security));
}

// B's records as a search from A's radio finds them: the IrMC record with the data stores B
// offers (cards 1, calendar 3, notes 5: no messages), the sync command record on the same
// channel, and the SyncML client record on a channel of its own.
TEST_F(SyncScenario, ASearchFromAnotherMachineFindsTheServicesRecords) {
  Machines m;
  Bravo bravo;
  ASSERT_NO_FATAL_FAILURE(PimSyncFixture::StartPhone(m, bravo, SeedPhone));
  const auto radio = scenarios::OpenRadio(m.alphaMachine, &m.alphaAddr);
  ASSERT_TRUE(radio);
  // The hex of the records of the class that the search finds, "" when none.
  auto search = [&](const platform::radio::sdp::Uuid& serviceClass) {
    std::string hex;
    platform::testing::PollUntil(
        [&] {
          std::uint8_t status = 0xFF;
          std::vector<std::uint8_t> raw;
          if (radio->SdpSearchAttributes(m.bravoAddr, {serviceClass}, {platform::radio::sdp::kAllAttributes}, &status,
                                         &raw) != ERROR_SUCCESS)
            return false;
          hex = scenarios::HexOf(raw.data(), raw.size());
          return !raw.empty();
        },
        kSyncWaitMs, 50);
    return hex;
  };
  // The RFCOMM channel of a record's protocol list (19 00 03 08 CH), "" when none.
  auto channel = [](const std::string& hex) {
    const std::size_t at = hex.find("19:00:03:08:");
    return at == std::string::npos ? std::string() : hex.substr(at + 12, 2);
  };
  const std::string irmc = search(platform::radio::sdp::Uuid::From16(0x1104));
  EXPECT_NE(irmc.find("09:03:01:35:06:08:01:08:03:08:05"), std::string::npos) << irmc;
  EXPECT_NE(channel(irmc), "") << irmc;
  const std::string command = search(platform::radio::sdp::Uuid::From16(0x1107));
  EXPECT_EQ(channel(command), channel(irmc)) << command;
  EXPECT_NE(command.find(scenarios::HexText("Sync Command Service")), std::string::npos) << command;
  const std::uint8_t syncMlClient[16] = {0, 0, 0, 2, 0, 0, 0x10, 0, 0x80, 0, 0, 2, 0xEE, 0, 0, 2};
  const std::string syncMl = search(*platform::radio::sdp::Uuid::FromBytes(syncMlClient));
  EXPECT_NE(channel(syncMl), "") << syncMl;
  EXPECT_NE(channel(syncMl), channel(irmc)) << syncMl;

  platform::SetMachineRoot(m.bravoMachine.root());
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({bravo.ui.get(), bravo.security.get()}, bravo.server));
}

}  // namespace sync_scenario
