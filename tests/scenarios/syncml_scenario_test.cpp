// PIM synchronisation over SyncML between two machines that run the shipped server: B plays the
// phone, its synchronisation service running the SyncML client engine; A's client program asks
// Tarnwell.BTSYNCApi for a synchronisation with B's SyncML class, and A's server engine connects
// to B once per store (contacts, then the calendar). A's security client answers the questions.
// Both PIMs are read back from their item files and compared by content; the anchor logs of both
// engines are read from their data folders. Real clock and real processes; every wait is for an
// event.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/hosts/ferrow_api.h"
#include "tarnwell/config/device_cfg.h"
#include "tests/scenarios/pim_sync_fixture.h"

namespace sync_scenario {
namespace {

// The SyncML client's service class 00000002-0000-1000-8000-0002EE000002, as the client reads it.
const std::string kSyncMlClass = "02:00:00:00:00:00:00:10:80:00:00:02:ee:00:00:02";

constexpr int kContacts = 200;  // each side's, the first kEqual of them the same on both
constexpr int kEvents = 100;
constexpr int kEqualContacts = 40;
constexpr int kEqualEvents = 20;

std::string Numbered(const char* prefix, int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%03d", prefix, n);
  return text;
}

// A side's PIM: the shared objects and its own ("A" or "B" before the number).
void Seed(const char* side) {
  for (int i = 0; i < kContacts; ++i) {
    const bool equal = i < kEqualContacts;
    platform::hosts::FerrowAddItem(OSIF_TYPE_CONTACTS, Contact(Numbered(equal ? "S" : side, i),
                                                               (equal ? "555" : side) + std::to_string(1000 + i)));
  }
  for (int i = 0; i < kEvents; ++i) {
    const bool equal = i < kEqualEvents;
    platform::hosts::FerrowAddItem(OSIF_TYPE_CALENDAR, Event(Numbered(equal ? "Meeting" : side, i),
                                                             "202701" + Numbered("", 10 + i % 18).substr(1)));
  }
}

// The anchor logs under a machine's C:\Sync, each as its file name and its NAME:VALUE lines.
using AnchorLogs = std::map<std::string, std::map<std::string, std::string>>;
AnchorLogs AnchorLogsOf(const platform::testing::TempMachine& machine) {
  AnchorLogs logs;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(machine.root() / "drive_c" / "Sync", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 11 || name.compare(name.size() - 11, 11, "_anchor.log") != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    auto& values = logs[name];
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) values[line.substr(0, colon)] = line.substr(colon + 1);
    }
  }
  return logs;
}

// Each store's anchors as both engines keep them after a run: A's log of the store
// ("unspecified_pb_anchor.log") and B's log for A ("<A's address>_unspecified_pb_anchor.log").
struct StoreAnchors {
  std::string alphaLocal, alphaDevice, bravoLocal, bravoDevice;
};
std::map<std::string, StoreAnchors> AnchorsOf(const platform::testing::TempMachine& alpha,
                                              const platform::testing::TempMachine& bravo) {
  std::map<std::string, StoreAnchors> stores;
  for (const auto& [name, values] : AnchorLogsOf(alpha)) {
    StoreAnchors& store = stores[name];
    store.alphaLocal = values.count("LOCAL-ANCHOR") ? values.at("LOCAL-ANCHOR") : "";
    store.alphaDevice = values.count("DEVICE-ANCHOR") ? values.at("DEVICE-ANCHOR") : "";
  }
  for (const auto& [name, values] : AnchorLogsOf(bravo)) {
    StoreAnchors& store = stores[name.substr(name.find('_') + 1)];
    store.bravoLocal = values.count("LOCAL-ANCHOR") ? values.at("LOCAL-ANCHOR") : "";
    store.bravoDevice = values.count("DEVICE-ANCHOR") ? values.at("DEVICE-ANCHOR") : "";
  }
  return stores;
}

// After a run: both stores' logs on both sides, each side's Next anchor the other's device anchor,
// and (with the logs of the run before) every anchor moved on.
void ExpectRotated(const std::map<std::string, StoreAnchors>& now, const std::map<std::string, StoreAnchors>& before) {
  EXPECT_EQ(now.size(), 2u);
  for (const auto& [name, anchors] : now) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(anchors.alphaLocal.empty());
    EXPECT_FALSE(anchors.bravoLocal.empty());
    EXPECT_EQ(anchors.alphaLocal, anchors.bravoDevice);
    EXPECT_EQ(anchors.bravoLocal, anchors.alphaDevice);
    if (before.empty()) continue;
    ASSERT_TRUE(before.count(name));
    const StoreAnchors& last = before.at(name);
    EXPECT_EQ(std::stoul(anchors.alphaLocal), std::stoul(last.alphaLocal) + 1);
    EXPECT_NE(anchors.bravoLocal, last.bravoLocal);
  }
}

// How many OnObject events the client has printed so far for the direction (0 from the phone,
// 1 to it): a run's objects are the difference.
std::size_t ObjectsSoFar(const platform::testing::ChildProcess& client, int direction) {
  const std::string output = client.Output();
  const std::string event = "event sync.OnObject=";
  std::size_t count = 0;
  for (std::size_t at = output.find(event); at != std::string::npos; at = output.find(event, at + 1)) {
    const std::string line = output.substr(at + event.size(), output.find('\n', at) - at - event.size());
    const std::vector<std::string> args = EventArgs(line);
    if (args.size() >= 3 && args[2] == std::to_string(direction)) ++count;
  }
  return count;
}

// A question's event line as its kind and the object's name ("Conflict S000"; a deletion on A
// names none). The name is the fifth argument, UTF-16 bytes.
std::string Question(const std::string& line) {
  const std::vector<std::string> args = EventArgs(line);
  std::string name;
  if (args.size() > 4 && args[4].find('=') != std::string::npos) {
    const std::vector<std::uint8_t> bytes = scenarios::HexToBytes(args[4].substr(args[4].find('=') + 1));
    for (std::size_t i = 0; i + 1 < bytes.size() && bytes[i] != 0; i += 2) name += static_cast<char>(bytes[i]);
  }
  return line.substr(0, line.find("EventCallback=")) + " " + name;
}

class SyncMlScenario : public PimSyncFixture {
 protected:
  // B with its SyncML client, A set to prefer SyncML for cards and calendar (notes would make it
  // take IrMC), B's security client saying yes to its server's questions.
  // The two machines, A's clients and B's authoriser (which goes first).
  struct Sides {
    Machines m;
    Bravo bravo;
    ClientProcess client, security;
    std::unique_ptr<scenarios::ServerAuthoriser> authoriser;
  };
  void Start(Sides& s) {
    ASSERT_NO_FATAL_FAILURE(StartBoth(s.m, s.bravo, s.client, s.security));
    s.authoriser = std::make_unique<scenarios::ServerAuthoriser>(*s.bravo.security, "Sync");
  }
  void StartBoth(Machines& m, Bravo& bravo, ClientProcess& client, ClientProcess& security) {
    ASSERT_NO_FATAL_FAILURE(StartMachines(m, bravo, client, security, [] { Seed("B"); }, [] { Seed("A"); },
                                          [](tarnwell::CBTSYNCAppCfg& app) {
                                            app.m_syncBusinessCards = app.m_syncCalendarItems = 1;
                                            app.m_syncNotes = app.m_syncEmailMessages = 0;
                                            app.m_preferredProfile = 1;
                                          }));
  }

  // A run as the user sees it: its result, the progress before it, and B's SyncML sessions (the
  // times each was opened and closed, from B's service state events).
  struct Run {
    Outcome outcome;
    std::vector<std::chrono::steady_clock::time_point> opened, closed;
    std::chrono::steady_clock::time_point firstEnded;  // A's engine done with the first store
  };

  // A run through its end; the questions on A's security client are answered as `answer` says
  // (from the question's event line: conflicts SYNC_ResolveConflict, deletes SYNC_DeleteConfirmation).
  Run SynchronizeAndWait(Machines& m, Bravo& bravo, ClientProcess& client, ClientProcess& security,
                         std::vector<std::string>* questions = nullptr) {
    Run run;
    const std::string ended = "BTSML: btsmls_DisconnectPackage6";
    const std::size_t endedBefore = trace_.Count(ended);
    Synchronize(m, client, kSyncMlClass);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 * kSyncWaitMs);
    for (;;) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no result" << client->Describe() << trace_.All();
        break;
      }
      // The user's questions, answered as they come (none expected unless `questions` is given).
      while (questions) {
        const auto asked = security->WaitLine("event sec.BTSync", 0);
        if (!asked) break;
        questions->push_back(*asked);
        const bool conflict = asked->rfind("ConflictEventCallback=", 0) == 0;
        const std::string call = conflict ? "call sync SYNC_ResolveConflict " + EventArgs(*asked).back() + " 3 0"
                                          : "call sync SYNC_DeleteConfirmation 2 0";
        EXPECT_EQ(Ask(*client, call, conflict ? "sync.SYNC_ResolveConflict=" : "sync.SYNC_DeleteConfirmation="),
                  "0x00000000");
      }
      if (run.firstEnded == std::chrono::steady_clock::time_point{} && trace_.Count(ended) > endedBefore)
        run.firstEnded = std::chrono::steady_clock::now();
      while (const auto state = bravo.ui->WaitLine("event gap.LocalServiceStateChange=", 0)) {
        (scenarios::ReadState(*state).state == 0 ? run.closed : run.opened).push_back(std::chrono::steady_clock::now());
      }
      const auto line = client->WaitLine("event sync.On", 100);
      if (!line) continue;
      if (line->rfind("Progress=", 0) == 0) run.outcome.progress.push_back(line->substr(9));
      if (line->rfind("Synchronize=", 0) == 0) {
        run.outcome.hr = EventArgs(line->substr(12)).back();
        break;
      }
    }
    return run;
  }
};

TEST_F(SyncMlScenario, ASlowRunThenAFastRunWithChangesThenARunWithNone) {
  Sides s;
  ASSERT_NO_FATAL_FAILURE(Start(s));
  auto& [m, bravo, client, security, authoriser] = s;
  // Each run: one session per store, contacts then calendar, the second one after A's engine ended
  // the first and its 4-tick timer ran out (the stack's ticks are whole seconds, the first one
  // partly gone: 3 to 4 s).
  auto expectSessions = [](const Run& run) {
    ASSERT_EQ(run.opened.size(), 2u);
    ASSERT_GE(run.closed.size(), 1u);
    EXPECT_LT(run.closed[0], run.opened[1]);
    EXPECT_GE(run.opened[1] - run.firstEnded, std::chrono::seconds(3));
  };

  // Run 1, slow: each side's own objects reach the other, the shared ones stay single.
  const Run slow = SynchronizeAndWait(m, bravo, client, security);
  ASSERT_EQ(slow.outcome.hr, "0") << trace_.All();
  expectSessions(slow);
  std::vector<std::string> contacts = PimOf(m.alphaMachine, OSIF_TYPE_CONTACTS);
  EXPECT_EQ(contacts.size(), static_cast<std::size_t>(2 * kContacts - kEqualContacts));
  EXPECT_EQ(PimOf(m.bravoMachine, OSIF_TYPE_CONTACTS), contacts);
  std::vector<std::string> events = PimOf(m.alphaMachine, OSIF_TYPE_CALENDAR);
  EXPECT_EQ(events.size(), static_cast<std::size_t>(2 * kEvents - kEqualEvents));
  EXPECT_EQ(PimOf(m.bravoMachine, OSIF_TYPE_CALENDAR), events);
  const auto anchors1 = AnchorsOf(m.alphaMachine, m.bravoMachine);
  ExpectRotated(anchors1, {});
  const std::size_t received1 = ObjectsSoFar(*client, 0), sent1 = ObjectsSoFar(*client, 1);
  EXPECT_EQ(sent1, static_cast<std::size_t>(kContacts + kEvents));
  EXPECT_EQ(received1, static_cast<std::size_t>(kContacts + kEvents));

  // Run 2, fast: each side changes, deletes and adds a contact and adds an event, and both change
  // a shared contact: the conflict is answered "the phone's version", the deletions "delete".
  ASSERT_TRUE(Edit(m.alphaMachine, "A100", Contact("A100", "777")));
  ASSERT_TRUE(Edit(m.alphaMachine, "A101"));
  ASSERT_TRUE(Add(m.alphaMachine, OSIF_TYPE_CONTACTS, Contact("Anew", "901")));
  ASSERT_TRUE(Edit(m.alphaMachine, "S000", Contact("S000", "a")));
  ASSERT_TRUE(Add(m.alphaMachine, OSIF_TYPE_CALENDAR, Event("Aevent", "20270201")));
  ASSERT_TRUE(Edit(m.bravoMachine, "B100", Contact("B100", "888")));
  ASSERT_TRUE(Edit(m.bravoMachine, "B101"));
  ASSERT_TRUE(Add(m.bravoMachine, OSIF_TYPE_CONTACTS, Contact("Bnew", "902")));
  ASSERT_TRUE(Edit(m.bravoMachine, "S000", Contact("S000", "b")));
  ASSERT_TRUE(Add(m.bravoMachine, OSIF_TYPE_CALENDAR, Event("Bevent", "20270202")));
  std::vector<std::string> questions;
  const Run fast = SynchronizeAndWait(m, bravo, client, security, &questions);
  ASSERT_EQ(fast.outcome.hr, "0") << trace_.All();
  expectSessions(fast);
  std::vector<std::string> asked;
  for (const std::string& question : questions) asked.push_back(Question(question));
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"Conflict S000", "Delete ", "Delete B101"}));
  contacts.erase(std::remove_if(contacts.begin(), contacts.end(),
                                [](const std::string& c) {
                                  return c.rfind("A100=", 0) == 0 || c.rfind("A101=", 0) == 0 ||
                                         c.rfind("B100=", 0) == 0 || c.rfind("B101=", 0) == 0 ||
                                         c.rfind("S000=", 0) == 0;
                                }),
                 contacts.end());
  for (const char* added : {"A100=777", "B100=888", "S000=b", "Anew=901", "Bnew=902"}) contacts.push_back(added);
  std::sort(contacts.begin(), contacts.end());
  EXPECT_EQ(PimOf(m.alphaMachine, OSIF_TYPE_CONTACTS), contacts);
  EXPECT_EQ(PimOf(m.bravoMachine, OSIF_TYPE_CONTACTS), contacts);
  events.push_back("Aevent");
  events.push_back("Bevent");
  std::sort(events.begin(), events.end());
  EXPECT_EQ(PimOf(m.alphaMachine, OSIF_TYPE_CALENDAR), events);
  EXPECT_EQ(PimOf(m.bravoMachine, OSIF_TYPE_CALENDAR), events);
  const auto anchors2 = AnchorsOf(m.alphaMachine, m.bravoMachine);
  ExpectRotated(anchors2, anchors1);
  // From the phone B100, Bnew, Bevent and its S000; to it A100, Anew and Aevent.
  const std::size_t received2 = ObjectsSoFar(*client, 0), sent2 = ObjectsSoFar(*client, 1);
  EXPECT_EQ(received2 - received1, 4u);
  EXPECT_EQ(sent2 - sent1, 3u);

  // Run 3: nothing changed, nothing travels.
  const Run none = SynchronizeAndWait(m, bravo, client, security);
  ASSERT_EQ(none.outcome.hr, "0") << trace_.All();
  expectSessions(none);
  EXPECT_EQ(ObjectsSoFar(*client, 0), received2);
  EXPECT_EQ(ObjectsSoFar(*client, 1), sent2);
  EXPECT_EQ(PimOf(m.alphaMachine, OSIF_TYPE_CONTACTS), contacts);
  EXPECT_EQ(PimOf(m.bravoMachine, OSIF_TYPE_CONTACTS), contacts);
  EXPECT_EQ(PimOf(m.bravoMachine, OSIF_TYPE_CALENDAR), events);
  ExpectRotated(AnchorsOf(m.alphaMachine, m.bravoMachine), anchors2);

  authoriser.reset();
  ASSERT_NO_FATAL_FAILURE(End(m, bravo, client, security));
}

// The phone's anchor log asks for authentication and each machine keeps the other's OBEX user and
// password: B asks its user (answered from what it keeps) and, with A's reply to its package 1
// carrying no credentials, answers A's header 407; A asks its user, replays B's package 1 and
// sends its reply again with credentials. Both sides accept (212) and the run completes; the log
// is written back without the demand.
TEST_F(SyncMlScenario, CredentialsThePhoneDemandsAreGivenByA) {
  Sides s;
  ASSERT_NO_FATAL_FAILURE(Start(s));
  auto& [m, bravo, client, security, authoriser] = s;
  ASSERT_EQ(SynchronizeAndWait(m, bravo, client, security).outcome.hr, "0") << trace_.All();
  for (const auto& [machine, peer] :
       {std::pair{&m.bravoMachine, m.alphaAddr}, std::pair{&m.alphaMachine, m.bravoAddr}}) {
    platform::SetMachineRoot(machine->root());
    tarnwell::CBTDevPerUserCfg kept(HexBytes(peer).c_str());
    kept.Read();
    kept.m_obexUserId = "phoneuser";
    kept.m_obexPassword = "secret";
    ASSERT_EQ(kept.Save(), ERROR_SUCCESS);
  }
  std::filesystem::path phoneLog;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(m.bravoMachine.root() / "drive_c" / "Sync", ec))
    if (entry.path().filename().string().find("_pb_anchor.log") != std::string::npos) phoneLog = entry.path();
  ASSERT_FALSE(phoneLog.empty());
  auto readLog = [&] {
    std::ifstream in(phoneLog, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  std::string text = readLog();
  ASSERT_NE(text.find("AUTH-REQUIRED:no"), std::string::npos) << text;
  text.replace(text.find("AUTH-REQUIRED:no"), 16, "AUTH-REQUIRED:yes");
  std::ofstream(phoneLog, std::ios::binary) << text;

  const std::size_t demanded = trace_.Count("BTSML: btsmlc_SendCmdStatus(SyncHdr,407)");
  const std::size_t phonePassed = trace_.Count("BTSML: btsmlc_CheckCredData(PASS)");
  const std::size_t pcPassed = trace_.Count("BTSML: btsmls_CheckCredData(PASS)");
  EXPECT_EQ(SynchronizeAndWait(m, bravo, client, security).outcome.hr, "0") << trace_.All();
  EXPECT_GT(trace_.Count("BTSML: btsmlc_SendCmdStatus(SyncHdr,407)"), demanded);
  EXPECT_GT(trace_.Count("BTSML: btsmlc_CheckCredData(PASS)"), phonePassed);
  EXPECT_GT(trace_.Count("BTSML: btsmls_CheckCredData(PASS)"), pcPassed);
  EXPECT_NE(readLog().find("AUTH-REQUIRED:no"), std::string::npos);

  authoriser.reset();
  ASSERT_NO_FATAL_FAILURE(End(m, bravo, client, security));
}

}  // namespace
}  // namespace sync_scenario
