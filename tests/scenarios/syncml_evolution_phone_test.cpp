// Debian's SyncEvolution 2.0 as the phone (a SyncML server and OBEX client) against machine A's
// SyncML client: A runs the shipped server with its synchronisation service and a security client
// saying yes to its questions; SyncEvolution, with HOME and XDG_* in the test's folder and its
// contacts in a folder of files, reaches A's SyncML client record through the RFCOMM preload
// library and an outward bridge. Each side's cards are read back with python3-vobject: the
// phone's folder and A's PIM (the object-store stand-in's item files). Real processes on the real
// clock; every wait is for an event.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "platform/base/machine.h"
#include "platform/files/files.h"
#include "platform/files/path_map.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/ferrow_store.h"
#include "platform/radio/sdp/sdp_pdu.h"
#include "platform/radio/sdp/uuid.h"
#include "platform/radio/service/bridged_peers.h"
#include "platform/testing/poll_until.h"
#include "tarnwell/automation/client/client_process.h"
#include "tarnwell/config/service_cfg.h"
#include "tests/scenarios/pim_sync_fixture.h"
#include "tests/scenarios/radio_scenario_fixture.h"
#include "tests/scenarios/record_channel.h"
#include "tests/scenarios/security_clients.h"
#include "tests/scenarios/syncevolution_peer.h"

namespace syncml_phone {

namespace fs = std::filesystem;
using platform::hosts::OSIF_TYPE_CALENDAR;
using platform::hosts::OSIF_TYPE_CONTACTS;
using scenarios::ClientProcess;
using tarnwell::automation::testing::Ask;

constexpr DWORD kWaitMs = 120000;

// A's cards (vCard 2.1, as its PIM keeps them) and the phone's (vCard 3.0, one file each).
std::string PcCard(const std::string& name, const std::string& tel) {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nFN:" + name + "\r\nTEL;HOME:" + tel + "\r\nEND:VCARD\r\n";
}
std::string PhoneCard(const std::string& name, const std::string& tel) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + name + ";;;;\r\nFN:" + name + "\r\nTEL;TYPE=HOME:" + tel +
         "\r\nEND:VCARD\r\n";
}

// The characters of a UTF-8 text.
std::size_t Characters(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The cards of a folder as python3-vobject reads them: "FN|N's family name|TEL", with "|" and the
// NOTE's length when there is one, sorted.
std::vector<std::string> CardsIn(const fs::path& folder) {
  std::vector<std::string> rows;
  for (const syncml_interop::PimItem& item : syncml_interop::PimItemsIn(folder)) {
    if (!item.error.empty()) {
      rows.push_back("unreadable " + item.file + ": " + item.error);
    } else if (!item.event) {
      rows.push_back(item.fn + "|" + item.family + "|" + item.tel +
                     (item.note.empty() ? "" : "|" + std::to_string(Characters(item.note))));
    }
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The events of a folder's calendars as python3-vobject reads them (vCalendar 1.0 or iCalendar):
// "SUMMARY|DTSTART", sorted.
std::vector<std::string> EventsIn(const fs::path& folder) {
  std::vector<std::string> rows;
  for (const syncml_interop::PimItem& item : syncml_interop::PimItemsIn(folder)) {
    if (!item.error.empty()) {
      rows.push_back("unreadable " + item.file + ": " + item.error);
    } else if (item.event) {
      rows.push_back(item.summary + "|" + item.start);
    }
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The host folder of a machine's items of a type.
fs::path PimFolder(const platform::testing::TempMachine& machine, DWORD type = OSIF_TYPE_CONTACTS) {
  platform::SetMachineRoot(machine.root());
  platform::files::HostPath folder;
  EXPECT_EQ(platform::files::ResolvePath(platform::hosts::FerrowFolder(type),
                                         platform::files::PathUse::kFile, &folder),
            static_cast<DWORD>(ERROR_SUCCESS));
  return folder.host;
}

// The item id of an item A's PIM holds ("...\00000012.vcf": 12).
DWORD AddToPim(const platform::testing::TempMachine& machine, const std::string& text, DWORD type) {
  platform::SetMachineRoot(machine.root());
  const std::u16string file = platform::hosts::FerrowAddItem(type, text);
  const std::size_t slash = file.rfind(u'\\');
  std::string digits;
  for (std::size_t at = slash == std::u16string::npos ? 0 : slash + 1; at < file.size() && file[at] != u'.'; ++at)
    digits.push_back(static_cast<char>(file[at]));
  return static_cast<DWORD>(std::stoul(digits));
}

// The row of SyncEvolution's report of the changes a session applied: "NEW MOD DEL" on its side,
// then on the peer's ("0 1 1 0 1 1").
std::string Applied(const std::string& output) {
  const std::size_t row = output.find("|   addressbook |");
  if (row == std::string::npos) return "";
  std::string counts;
  int column = 0;
  for (std::size_t at = row + 17; at < output.size() && output[at] != '\n'; ++at) {
    if (output[at] == '|') {
      ++column;
    } else if (output[at] != ' ' && column != 3 && column < 7) {  // errors and conflicts left out
      if (!counts.empty() && output[at - 1] == ' ') counts += ' ';
      counts += output[at];
    }
  }
  return counts;
}

// What A's anchor logs of its SyncML sessions hold, joined.
std::string AnchorLogs(const platform::testing::TempMachine& machine) {
  platform::SetMachineRoot(machine.root());
  platform::files::HostPath folder;
  if (platform::files::ResolvePath(u"C:\\Sync\\client_SyncML", platform::files::PathUse::kFile, &folder) !=
      ERROR_SUCCESS)
    return "";
  std::string logs;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder.host, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 11 && name.compare(name.size() - 11, 11, "_anchor.log") == 0)
      logs += syncml_interop::ReadHost(entry.path());
  }
  return logs;
}

// A's security client as the user: yes to every link authorisation, and to each question for the
// phone's credentials the next answer given (a cancel once none is left).
class User {
 public:
  struct Credentials {
    std::string user, password;
  };
  explicit User(platform::testing::ChildProcess& security) : security_(security) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto event = security_.WaitLine("event sec.", 200);
        if (!event) continue;
        const std::vector<std::string> args = scenarios::EventArgs(event->substr(event->find('=') + 1));
        if (event->rfind("BTAuthorizeRequest=", 0) == 0 && !args.empty()) {
          Ask(security_,
              "call sec BTAuthorizeRequestCallback " + args[0].substr(args[0].find('=') + 1) + " 00:00:00 00:00 0u 0u 1",
              "sec.BTAuthorizeRequestCallback=");
        } else if (event->rfind("BTOAPPAuthenticationEventCallback=", 0) == 0 && args.size() >= 7) {
          // (event, device, class, name, user id wanted, read only, reference, ...)
          std::optional<Credentials> given;
          {
            std::lock_guard<std::mutex> guard(lock_);
            ++questions_;
            if (!answers_.empty()) {
              given = answers_.front();
              answers_.pop_front();
            }
          }
          const std::string answer =
              given ? "1 \"" + given->user + "\" \"" + given->password + "\"" : std::string("2 \"\" \"\"");
          Ask(security_, "call sec OAPP_AuthenticateAuthentication " + args[6] + " " + args[0] + " " + answer,
              "sec.OAPP_AuthenticateAuthentication=");
        }
      }
    });
  }
  ~User() {
    stop_ = true;
    thread_.join();
  }
  User(const User&) = delete;
  User& operator=(const User&) = delete;

  void Answers(std::deque<Credentials> answers) {
    std::lock_guard<std::mutex> guard(lock_);
    answers_ = std::move(answers);
  }
  int questions() {
    std::lock_guard<std::mutex> guard(lock_);
    return questions_;
  }

 private:
  platform::testing::ChildProcess& security_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::deque<Credentials> answers_;
  int questions_ = 0;
};

class SyncEvolutionPhone : public scenarios::RadioScenarioFixture {
 protected:
  void SetUp() override {
    RadioScenarioFixture::SetUp();
    folder_ = platform::testing::MakeTempDir("evolution-phone");
    home_ = folder_ / "home";
    phoneCards_ = folder_ / "phone-cards";
    fs::create_directories(phoneCards_);
  }
  void TearDown() override {
    outward_.process.reset();
    RadioScenarioFixture::TearDown();
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(folder_, ec);
  }

  // A with its PIM's cards and events, its synchronisation service started and a security client saying yes;
  // B's radio finds A's SyncML client record, and an outward bridge leads to its channel.
  void StartA(const std::vector<std::string>& cards, const std::vector<std::string>& events = {}) {
    ASSERT_NO_FATAL_FAILURE(StartServerAndClients(m_, tarnwell::testing::MachineRadio::kOwnStack, 1, {&ui_}, [&] {
      for (const std::string& card : cards) pcItems_.push_back(AddToPim(m_.alphaMachine, card, OSIF_TYPE_CONTACTS));
      for (const std::string& event : events) AddToPim(m_.alphaMachine, event, OSIF_TYPE_CALENDAR);
    }));
    platform::SetMachineRoot(m_.alphaMachine.root());
    ASSERT_NO_FATAL_FAILURE(sync_scenario::StartSyncService(ui_));
    security_ = scenarios::StartSecurityClient(AUTOMATION_CLIENT);
    ASSERT_TRUE(security_);
    user_ = std::make_unique<User>(*security_);

    ASSERT_NO_FATAL_FAILURE(OpenBravo(m_));
    const std::uint8_t syncMlClient[16] = {0, 0, 0, 2, 0, 0, 0x10, 0, 0x80, 0, 0, 2, 0xEE, 0, 0, 2};
    channel_ =
        scenarios::RecordChannel(*m_.bravo, m_.alphaAddr, *platform::radio::sdp::Uuid::FromBytes(syncMlClient), kWaitMs);
    ASSERT_NE(channel_, 0) << trace_.All();
    std::string error;
    outward_ = platform::radio::bridged::StartOutwardBridge(m_.alphaAddr, channel_, &error);
    ASSERT_TRUE(outward_.process) << error;
  }

  // SyncEvolution's "phone" configuration: its folder of files as datastore "addressbook", of
  // contacts unless `datastore` names other properties, with the sync properties given more.
  void ConfigurePhone(const std::vector<std::string>& more = {},
                      std::vector<std::string> datastore = {"databaseFormat=text/vcard", "uri=Contacts"}) {
    std::vector<std::string> arguments{"--configure", "--template", "none", "keyring=no", "PeerIsClient=1",
                                       "SyncMLVersion=1.2", "loglevel=5", "deviceId=syncevolution-fixture",
                                       "syncURL=obex-bt://" + m_.alphaAddr.ToString() + "+" + std::to_string(channel_)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    datastore.insert(datastore.end(), {"backend=file", "database=file://" + phoneCards_.string()});
    for (const std::string& property : datastore) arguments.insert(arguments.end(), {"--datastore-property", property});
    arguments.insert(arguments.end(), {"phone", "addressbook"});
    ASSERT_NO_FATAL_FAILURE(syncml_interop::RunSyncEvolution(arguments, syncml_interop::SyncEvolutionEnvironment(home_)));
  }

  // One session that SyncEvolution starts, to its end with the exit status expected; its output.
  std::string Synchronise(int expectedExit = 0) {
    std::string error;
    auto child = platform::testing::ChildProcess::Start(
        {"syncevolution", "--daemon=no", "phone"},
        syncml_interop::SyncEvolutionEnvironment(
            home_, {{"LD_PRELOAD", RFCOMM_OVER_TCP}, {"RFCOMM_TCP_PORT", std::to_string(outward_.tcpPort)}}),
        &error);
    EXPECT_TRUE(child) << error;
    if (!child) return "";
    const auto status = child->WaitExit(kWaitMs);
    child->WaitOutputEnd(platform::testing::kReadyMs);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == expectedExit) << child->Describe()
                                                                                      << trace_.All();
    return child->Output();
  }

  void WritePhoneCard(const std::string& file, const std::string& text) {
    std::ofstream(phoneCards_ / file, std::ios::binary) << text;
  }

  void End() {
    user_.reset();
    platform::SetMachineRoot(m_.alphaMachine.root());
    ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({ui_.get(), security_.get()}, m_.server));
  }

  Machines m_;
  ClientProcess ui_, security_;
  std::unique_ptr<User> user_;
  std::vector<DWORD> pcItems_;
  std::uint8_t channel_ = 0;
  platform::radio::bridged::OutwardBridge outward_;
  fs::path folder_, home_, phoneCards_;  // SyncEvolution's HOME and its contacts
};

TEST_F(SyncEvolutionPhone, ASlowSessionThenAFastOneMoveEachSidesCards) {
  ASSERT_NO_FATAL_FAILURE(StartA({PcCard("Ann", "101"), PcCard("Cid", "102")}));
  WritePhoneCard("1", PhoneCard("Bea", "201"));
  WritePhoneCard("2", PhoneCard("Bob", "202"));
  WritePhoneCard("3", PhoneCard("Eve", "203"));
  ASSERT_NO_FATAL_FAILURE(ConfigurePhone());

  const std::string slow = Synchronise();
  const std::vector<std::string> all{"Ann|Ann|101", "Bea|Bea|201", "Bob|Bob|202", "Cid|Cid|102", "Eve|Eve|203"};
  EXPECT_EQ(CardsIn(phoneCards_), all) << slow;
  EXPECT_EQ(CardsIn(PimFolder(m_.alphaMachine)), all) << trace_.All();
  EXPECT_EQ(Applied(slow), "2 0 0 3 0 0") << slow;
  EXPECT_GE(trace_.Count("       Status 200 for Map"), 1u) << trace_.All();
  const std::string anchors = AnchorLogs(m_.alphaMachine);
  EXPECT_NE(anchors.find("DEVICE-ANCHOR:2"), std::string::npos) << anchors;  // the phone's time stamp

  // Each side changes one card and deletes another: only those travel, in a fast session.
  WritePhoneCard("1", PhoneCard("Bea", "211"));
  fs::remove(phoneCards_ / "2");
  platform::SetMachineRoot(m_.alphaMachine.root());
  ASSERT_TRUE(platform::hosts::FerrowModifyItem(OSIF_TYPE_CONTACTS, pcItems_[0], PcCard("Ann", "111")));
  ASSERT_TRUE(platform::hosts::FerrowDeleteItem(OSIF_TYPE_CONTACTS, pcItems_[1]));
  const std::string fast = Synchronise();
  const std::vector<std::string> changed{"Ann|Ann|111", "Bea|Bea|211", "Eve|Eve|203"};
  EXPECT_EQ(CardsIn(phoneCards_), changed) << fast;
  EXPECT_EQ(CardsIn(PimFolder(m_.alphaMachine)), changed) << trace_.All();
  EXPECT_EQ(Applied(fast), "0 1 1 0 1 1") << fast;
  EXPECT_GE(trace_.Count("       Alert from server (FASTSYNC)"), 1u) << trace_.All();

  ASSERT_NO_FATAL_FAILURE(End());
}

// A 20 KB card each way, in chunks: SyncEvolution's in pieces within A's message size, each
// answered 213 until the last; A's in pieces of its own chunk size.
TEST_F(SyncEvolutionPhone, LargeCardsTravelInChunksBothWays) {
  const std::string pcNote(20000, 'p'), phoneNote(20000, 'q');
  ASSERT_NO_FATAL_FAILURE(StartA({"BEGIN:VCARD\r\nVERSION:2.1\r\nN:Ann\r\nFN:Ann\r\nTEL;HOME:101\r\nNOTE:" + pcNote +
                                  "\r\nEND:VCARD\r\n"}));
  WritePhoneCard("1", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Bea;;;;\r\nFN:Bea\r\nTEL;TYPE=HOME:201\r\nNOTE:" + phoneNote +
                          "\r\nEND:VCARD\r\n");
  ASSERT_NO_FATAL_FAILURE(ConfigurePhone());
  const std::string output = Synchronise();
  const std::vector<std::string> both{"Ann|Ann|101|20000", "Bea|Bea|201|20000"};
  EXPECT_EQ(CardsIn(phoneCards_), both) << output;
  EXPECT_EQ(CardsIn(PimFolder(m_.alphaMachine)), both) << trace_.All();
  EXPECT_GE(trace_.Count("BTSML: btsmlc_SendCmdStatus(Add,213)"), 2u) << trace_.All();
  EXPECT_GE(trace_.Count("       Status 213 for Replace"), 2u) << trace_.All();
  ASSERT_NO_FATAL_FAILURE(End());
}

// A calendar run: SyncEvolution's iCalendar events as vCalendar 1.0, which A's client takes.
TEST_F(SyncEvolutionPhone, ACalendarRunMovesEachSidesEvents) {
  ASSERT_NO_FATAL_FAILURE(StartA({}, {"BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:Lunch\r\n"
                                       "DTSTART:20261218T120000Z\r\nDTEND:20261218T130000Z\r\nEND:VEVENT\r\n"
                                       "END:VCALENDAR\r\n"}));
  WritePhoneCard("1", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:dentist-1\r\n"
                      "DTSTAMP:20261201T000000Z\r\nSUMMARY:Dentist\r\nDTSTART:20261220T090000Z\r\n"
                      "DTEND:20261220T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  ASSERT_NO_FATAL_FAILURE(ConfigurePhone({}, {"databaseFormat=text/calendar", "syncFormat=text/x-vcalendar",
                                              "forceSyncFormat=1", "uri=Calendar"}));
  const std::string output = Synchronise();
  const std::vector<std::string> both{"Dentist|20261220T0900", "Lunch|20261218T1200"};
  EXPECT_EQ(EventsIn(phoneCards_), both) << output;
  EXPECT_EQ(EventsIn(PimFolder(m_.alphaMachine, OSIF_TYPE_CALENDAR)), both) << trace_.All();
  ASSERT_NO_FATAL_FAILURE(End());
}

// SyncEvolution answers a client's package 1 without credentials with 407 only when its engine is
// told to want them: with a user name and password in its configuration alone, a Bluetooth session
// wants none ("ignoring username ..., it is not needed"). An engine rule file in its own XML folder
// (HOME/.config/syncevolution-xml extends its engine configuration) asks for MD5 credentials.
// Having sent the 407 its engine ends the session and hangs up ("Message not authorized, ignore msg
// and terminate session"), so A's replayed package 1 finds nobody: the session ends with the
// anchors unchanged, and the next one, with no credentials wanted, is slow and moves every card.
// A user who cancels the question has A refuse the PUT that brought the 407 (Forbidden), which
// SyncEvolution reports as a transport failure and ends with exit status 1.
class SyncEvolutionPhoneWantingCredentials : public SyncEvolutionPhone {
 protected:
  // Sessions SyncEvolution refuses with 407, one question each, A's user answering with the next
  // of `answers` (credentials replayed) or cancelling once none is left; each session ends with
  // its exit status of `refusedExits`. Then one with no credentials wanted, which moves both cards.
  void RefusedThenOpenSession(std::deque<User::Credentials> answers, const std::vector<int>& refusedExits) {
    ASSERT_NO_FATAL_FAILURE(StartA({PcCard("Ann", "101")}));
    WritePhoneCard("1", PhoneCard("Bea", "201"));
    ASSERT_NO_FATAL_FAILURE(ConfigurePhone({"username=phoneuser", "password=secret"}));
    const fs::path rules = home_ / ".config" / "syncevolution-xml" / "remoterules" / "server";
    fs::create_directories(rules);
    std::ofstream(rules / "99_credentials.xml")
        << "<requestedauth>md5</requestedauth>\n<requiredauth>md5</requiredauth>\n";
    const bool replayedWithCredentials = !answers.empty();
    user_->Answers(std::move(answers));

    for (std::size_t session = 0; session < refusedExits.size(); ++session) {
      SCOPED_TRACE("refused session " + std::to_string(session + 1));
      const std::string refused = Synchronise(refusedExits[session]);
      if (refusedExits[session] != 0) {
        EXPECT_NE(refused.find("got a failed response Forbidden"), std::string::npos) << refused;
      }
      EXPECT_EQ(user_->questions(), static_cast<int>(session) + 1) << trace_.All();
      EXPECT_EQ(CardsIn(phoneCards_), std::vector<std::string>{"Bea|Bea|201"}) << refused;
      EXPECT_EQ(CardsIn(PimFolder(m_.alphaMachine)), std::vector<std::string>{"Ann|Ann|101"}) << trace_.All();
      EXPECT_EQ(AnchorLogs(m_.alphaMachine), "");
    }
    EXPECT_GE(trace_.Count("       Status 407 for SyncHdr"), refusedExits.size()) << trace_.All();
    EXPECT_GE(trace_.Count("SyncApp::OnAuthCB()"), refusedExits.size()) << trace_.All();
    EXPECT_EQ(trace_.Count("  SyncHdr.cred.meta.type[syncml:auth-md5]") >= 1u, replayedWithCredentials)
        << trace_.All();

    fs::remove(rules / "99_credentials.xml");
    const std::string next = Synchronise();
    const std::vector<std::string> both{"Ann|Ann|101", "Bea|Bea|201"};
    EXPECT_EQ(CardsIn(phoneCards_), both) << next;
    EXPECT_EQ(CardsIn(PimFolder(m_.alphaMachine)), both) << trace_.All();
    EXPECT_EQ(Applied(next), "1 0 0 1 0 0") << next;
    EXPECT_EQ(user_->questions(), static_cast<int>(refusedExits.size()));
    ASSERT_NO_FATAL_FAILURE(End());
  }
};

TEST_F(SyncEvolutionPhoneWantingCredentials, TheUsersCredentialsAreReplayedWithTheNotification) {
  RefusedThenOpenSession({{"phoneuser", "secret"}}, {0});
}

TEST_F(SyncEvolutionPhoneWantingCredentials, ACancelledQuestionEndsTheSessionWithAnchorsUnchanged) {
  RefusedThenOpenSession({}, {1});
}

// A wrong password replayed finds SyncEvolution gone, as the right one does (it never reaches the
// 401 of a wrong one); its next session asks again, and that question cancelled.
TEST_F(SyncEvolutionPhoneWantingCredentials, AWrongPasswordThenACancelledQuestionLeaveTheAnchorsUnchanged) {
  RefusedThenOpenSession({{"phoneuser", "wrong"}}, {0, 1});
}

}  // namespace syncml_phone
