// Debian's SyncEvolution 2.0 as the SyncML client of A's server engine. A runs the shipped server
// with its synchronisation service; its client calls SYNC_Synchronize for B, which is the OBEX/HTTP
// bridge (tarnwell/sync/interop/syncml_http_bridge.py) behind platform_radio_bridge offering the
// SyncML client record. A's engine connects and puts its package 0; at that event SyncEvolution runs
// its sync over HTTP (through the curl callbacks shim), and the bridge joins its POSTs to the
// engine's GETs and PUTs. Both sides' items are read back with python3-vobject. Real clock and real
// processes; every wait is for an event; every connection is to 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/text.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/ferrow_store.h"
#include "platform/radio/service/bridged_peers.h"
#include "tarnwell/automation/client/client_process.h"
#include "tarnwell/config/app_cfg.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/sync/md5.h"
#include "tests/scenarios/radio_scenario_fixture.h"
#include "tests/scenarios/security_clients.h"
#include "tests/scenarios/syncevolution_peer.h"

namespace syncml_evolution_server {

namespace fs = std::filesystem;
using platform::hosts::OSIF_TYPE_CALENDAR;
using platform::hosts::OSIF_TYPE_CONTACTS;
using scenarios::ClassGuidHex;
using scenarios::ClientProcess;
using scenarios::EventArgs;
using scenarios::HexBytes;
using tarnwell::automation::testing::Ask;

constexpr DWORD kSyncWaitMs = 120000;

std::string Contact(const std::string& name, const std::string& tel) {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nFN:" + name + "\r\nTEL;HOME:" + tel + "\r\nEND:VCARD\r\n";
}

// The answers to one large object's chunks: 213 for each but the last, then 201 (added).
void ExpectChunksThenAdded(const std::vector<std::string>& answers) {
  ASSERT_GE(answers.size(), 3u) << ::testing::PrintToString(answers);
  EXPECT_EQ(answers.back(), "201");
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "213"), static_cast<long>(answers.size() - 1))
      << ::testing::PrintToString(answers);
}

// The items of a folder of vCard or vCalendar files (SyncEvolution's file datastore), each card as
// "N=TEL" (and " note=SIZE:MD5" with a note, its white space left out, and " photo=SIZE:MD5" with a
// photo, its decoded bytes), each event as its SUMMARY, sorted, as python3-vobject reads them; a
// line "error ..." for a file it cannot read.
std::vector<std::string> ItemsIn(const fs::path& folder) {
  std::vector<std::string> rows;
  for (const syncml_interop::PimItem& item : syncml_interop::PimItemsIn(folder)) {
    if (!item.error.empty()) {
      rows.push_back("error " + item.file + " " + item.error);
    } else if (item.event) {
      rows.push_back(item.summary);
    } else {
      rows.push_back(item.family + "=" + item.tel);
      if (item.compactNoteLength > 0)
        rows.back() += " note=" + std::to_string(item.compactNoteLength) + ":" + item.compactNoteMd5;
      if (!item.photo.empty()) {
        BYTE digest[tarnwell::MD5_DIGEST_LEN];
        tarnwell::MD5_Digest(digest, reinterpret_cast<const BYTE*>(item.photo.data()),
                             static_cast<tarnwell::UINT32>(item.photo.size()));
        rows.back() += " photo=" + std::to_string(item.photo.size()) + ":" + scenarios::HexOf(digest, sizeof digest);
      }
    }
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// A card with a NOTE of `size` characters (words of the seed's letters).
std::string CardWithNote(const std::string& name, const std::string& tel, std::size_t size, unsigned seed) {
  std::string note(size, ' ');
  for (std::size_t i = 0; i < size; ++i)
    if (i % 8 != 7) note[i] = static_cast<char>('a' + (i * 7 + seed + i / 97) % 26);
  note.back() = 'z';
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nFN:" + name + "\r\nTEL;HOME:" + tel + "\r\nNOTE:" + note +
         "\r\nEND:VCARD\r\n";
}

class SyncMlEvolutionServer : public scenarios::RadioScenarioFixture {
 protected:
  void SetUp() override {
    RadioScenarioFixture::SetUp();
    folder_ = platform::testing::MakeTempDir("syncml-evolution-server");
    home_ = folder_ / "home";
    fs::create_directories(folder_ / "pb");
    fs::create_directories(folder_ / "messages");
  }
  void TearDown() override {
    bridge_.Stop();
    inward_.process.reset();
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(folder_, ec);
    RadioScenarioFixture::TearDown();
  }

  // B: the bridge behind a radio machine offering the SyncML client record. A: the shipped server
  // with `items` of the store in its PIM, its synchronisation application set to the store, a
  // client whose "sync" object is a Tarnwell.BTSYNCApi and a security client for the user's
  // questions.
  void Start(Machines& m, const std::vector<std::string>& items, std::vector<std::string> bridgeOptions = {}) {
    fs::create_directories(folder_ / store_.folder);
    ASSERT_TRUE(bridge_.Start(folder_ / "messages", std::move(bridgeOptions)));
    std::string error;
    inward_ = platform::radio::bridged::StartInwardBridge("syncml", static_cast<std::uint16_t>(bridge_.obexPort()),
                                                          &error);
    ASSERT_TRUE(inward_.process) << error;
    ASSERT_NO_FATAL_FAILURE(StartServerAndClients(m, tarnwell::testing::MachineRadio::kOwnStack, 1, {&client_}, [&] {
      for (const std::string& card : items) {
        // The item's id is its file's number ("...\\00000012.vcf": 12).
        const std::string path = platform::text::Utf16ToUtf8(platform::hosts::FerrowAddItem(store_.type, card));
        alphaItems_.push_back(static_cast<DWORD>(std::stoul(path.substr(path.rfind('\\') + 1))));
      }
    }));
    ASSERT_TRUE(syncml_interop::SetSyncApplication(store_.type));
    ASSERT_TRUE(scenarios::CreateWithEvents(*client_, "sync", "Tarnwell.BTSYNCApi")) << client_->Describe();
    security_ = scenarios::StartSecurityClient(AUTOMATION_CLIENT);
    ASSERT_TRUE(security_);
  }

  // SyncEvolution's configuration of the peer "phone" with the store's datastore, `more` added as
  // -y settings.
  void ConfigureSyncEvolution(const std::string& version = "1.1", const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments{"-c",
                                       "-l",
                                       "SyncEvolution",
                                       "-y",
                                       "syncURL=http://127.0.0.1:" + std::to_string(bridge_.httpPort()) + "/sync",
                                       "-y",
                                       "username=phoneuser",
                                       "-y",
                                       "password=secret",
                                       "-y",
                                       "keyring=no",
                                       "-y",
                                       "SyncMLVersion=" + version,
                                       "-y",
                                       "RetryInterval=0",
                                       "-y",
                                       "preventSlowSync=0"};
    for (const std::string& setting : more) arguments.insert(arguments.end(), {"-y", setting});
    arguments.insert(arguments.end(), {"-z", "backend=file", "-z", "sync=two-way", "-z",
                                       std::string("databaseFormat=") + store_.format, "-z",
                                       "database=file://" + (folder_ / store_.folder).string(), "-z",
                                       std::string("uri=") + store_.uri, "phone", store_.datastore});
    ASSERT_NO_FATAL_FAILURE(
        syncml_interop::RunSyncEvolution(arguments, syncml_interop::SyncEvolutionEnvironment(home_)));
  }

  // A's run to B: SYNC_Synchronize accepted, the engine's package 0 at the bridge, SyncEvolution's
  // sync of its contacts to its end (0); the hr of OnSynchronize.
  std::string Synchronize() {
    if (StartRun().empty()) return "no package 0";
    std::string described;
    EXPECT_EQ(RunEvolution(&described), 0) << described;
    return WaitResult();
  }

  // SYNC_Synchronize accepted and the engine's package 0 at the bridge: the bridge's event, empty
  // when none came.
  std::string StartRun() {
    EXPECT_EQ(Ask(*client_,
                  "call sync SYNC_Synchronize " + HexBytes(inward_.address) + " " + ClassGuidHex(0x1104) +
                      " \"PIM Item Synchronization\"",
                  "sync.SYNC_Synchronize="),
              "0x00000000")
        << client_->Describe();
    return bridge_.Event("package0 ", client_.get());
  }

  // SyncEvolution's sync of its contacts, to its end; its status.
  int RunEvolution(std::string* described) {
    return syncml_interop::RunSyncEvolutionStatus(
        {"phone", store_.datastore},
        syncml_interop::SyncEvolutionEnvironment(home_, {{"LD_PRELOAD", CURL_CALLBACKS_SHIM}}), described);
  }

  std::string WaitResult() {
    const auto line = client_->WaitLine("event sync.OnSynchronize=", kSyncWaitMs);
    EXPECT_TRUE(line) << client_->Describe() << trace_.All() << bridge_.process()->Describe();
    return line ? EventArgs(*line).back() : "none";
  }

  // B's address as text: its bytes in hex, upper case without separators or lower case with ':'.
  std::string BravoText(bool upper) const {
    std::string text;
    char part[4];
    for (const auto byte : inward_.address.bytes) {
      std::snprintf(part, sizeof part, upper ? "%02X" : "%02x", byte);
      text += upper || text.empty() ? part : std::string(":") + part;
    }
    return text;
  }

  // A's working folder for B's SyncML runs, on the host.
  fs::path AlphaWorkFolder(Machines& m) const {
    return m.alphaMachine.root() / "drive_c" / "Sync" / "server" / (BravoText(true) + "_SyncML");
  }

  // A's items of the store written to a folder of their own, one file each, to be read as
  // SyncEvolution's are; the folder.
  fs::path AlphaCopy(Machines& m) {
    platform::SetMachineRoot(m.alphaMachine.root());
    const fs::path copy = folder_ / "alpha-cards";
    std::error_code ec;
    fs::remove_all(copy, ec);
    fs::create_directories(copy);
    int n = 0;
    for (const std::string& text : platform::hosts::FerrowItems(store_.type))
      std::ofstream(copy / (std::to_string(++n) + ".vcf"), std::ios::binary) << text;
    return copy;
  }
  std::vector<std::string> AlphaItems(Machines& m) { return ItemsIn(AlphaCopy(m)); }

  // The Data of the Statuses for Add commands in the bridge's saved WBXML messages whose file names
  // end with `kind` ("-post.bin" SyncEvolution's, "-put.bin" A's), in the order they went.
  std::vector<std::string> AddStatuses(const std::string& kind) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder_ / "messages")) {
      const std::string name = entry.path().filename().string();
      if (name.size() > kind.size() && name.compare(name.size() - kind.size(), kind.size(), kind) == 0)
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> codes;
    const fs::path xml = folder_ / "message.xml";
    for (const fs::path& file : files) {
      EXPECT_TRUE(syncml_interop::RunTool({"wbxml2xml", "-o", xml.string(), file.string()}).first) << file;
      const std::string text = syncml_interop::ReadHost(xml);
      for (std::size_t at = text.find("<Status>"); at != std::string::npos; at = text.find("<Status>", at + 1)) {
        const std::string status = text.substr(at, text.find("</Status>", at) - at);
        const std::size_t data = status.rfind("<Data>");
        if (status.find(">Add<") != std::string::npos && data != std::string::npos)
          codes.push_back(status.substr(data + 6, status.find('<', data + 6) - data - 6));
      }
    }
    return codes;
  }

  // A's anchor log of the store for B: its NAME:VALUE lines.
  std::map<std::string, std::string> AnchorLog(Machines& m) const {
    std::map<std::string, std::string> values;
    std::istringstream lines(syncml_interop::ReadHost(AlphaWorkFolder(m) / "unspecified_pb_anchor.log"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) values[line.substr(0, colon)] = line.substr(colon + 1);
    }
    return values;
  }

  // SyncEvolution's file of a card it was sent, whose family name is `name`; empty when none.
  fs::path EvolutionCardOf(const std::string& name) const {
    for (const auto& entry : fs::directory_iterator(folder_ / store_.folder))
      if (syncml_interop::ReadHost(entry.path()).find("\nN:" + name + ";") != std::string::npos) return entry.path();
    return {};
  }

  void End(Machines& m) {
    platform::SetMachineRoot(m.alphaMachine.root());
    ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({client_.get(), security_.get()}, m.server));
  }

  // The store a test syncs: A's PIM type, SyncEvolution's format, folder, the uri it alerts and its
  // datastore's name.
  struct Store {
    DWORD type;
    const char* format;
    const char* folder;
    const char* uri;
    const char* datastore;
  };
  Store store_{OSIF_TYPE_CONTACTS, "text/x-vcard", "pb", "Contacts", "addressbook"};
  fs::path folder_, home_;
  syncml_interop::SyncMlHttpBridge bridge_;
  platform::radio::bridged::InwardBridge inward_;
  ClientProcess client_, security_;
  std::vector<DWORD> alphaItems_;  // the item ids of the items A's PIM started with
};

// SyncEvolution's user writes a card of its folder; the file's time moves on, as its changes are
// found by that time (to the second).
void WriteCard(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(5));
}

// A slow first sync puts A's cards into SyncEvolution's folder and SyncEvolution's into A's PIM;
// a fast one then carries a change and an add made on each side.
TEST_F(SyncMlEvolutionServer, WbxmlSlowThenFastSyncOfContacts) {
  Machines m;
  ASSERT_NO_FATAL_FAILURE(Start(m, {Contact("Ann", "101"), Contact("Cid", "102")}));
  std::ofstream(folder_ / "pb" / "1", std::ios::binary) << Contact("Bea", "201");
  std::ofstream(folder_ / "pb" / "2", std::ios::binary) << Contact("Bob", "202");
  ASSERT_NO_FATAL_FAILURE(ConfigureSyncEvolution());

  EXPECT_EQ(Synchronize(), "0") << trace_.All();
  const std::vector<std::string> all{"Ann=101", "Bea=201", "Bob=202", "Cid=102"};
  EXPECT_EQ(ItemsIn(folder_ / "pb"), all);
  EXPECT_EQ(AlphaItems(m), all);
  // (The engine reports its choice twice: at the check of the sync type and at the alert's answer.)
  EXPECT_GE(trace_.Count("       fastSync   - FALSE"), 1u) << trace_.All();
  EXPECT_EQ(trace_.Count("       fastSync   - TRUE"), 0u);

  // A changes Ann and adds Dan; SyncEvolution's user changes Bea and adds Eve.
  platform::SetMachineRoot(m.alphaMachine.root());
  ASSERT_TRUE(platform::hosts::FerrowModifyItem(OSIF_TYPE_CONTACTS, alphaItems_[0], Contact("Ann", "111")));
  ASSERT_FALSE(platform::hosts::FerrowAddItem(OSIF_TYPE_CONTACTS, Contact("Dan", "103")).empty());
  WriteCard(folder_ / "pb" / "1", Contact("Bea", "222"));
  WriteCard(folder_ / "pb" / "20", Contact("Eve", "203"));
  EXPECT_EQ(Synchronize(), "0") << trace_.All();
  const std::vector<std::string> changed{"Ann=111", "Bea=222", "Bob=202", "Cid=102", "Dan=103", "Eve=203"};
  EXPECT_EQ(ItemsIn(folder_ / "pb"), changed);
  EXPECT_EQ(AlphaItems(m), changed);
  EXPECT_GE(trace_.Count("       fastSync   - TRUE"), 1u) << trace_.All();

  ASSERT_NO_FATAL_FAILURE(End(m));
}

// With "AUTH-REQUIRED" "yes" in A's anchor log, the engine asks for SyncEvolution's credentials and
// checks them against those A keeps for B: phoneuser/secret is accepted and the cards travel; with
// a wrong password every try is answered 401 until SyncEvolution gives up and goes, and nothing
// new is stored on either side.
TEST_F(SyncMlEvolutionServer, ClientCredentialsAreCheckedWhenAuthenticationIsRequired) {
  Machines m;
  ASSERT_NO_FATAL_FAILURE(Start(m, {Contact("Ann", "101")}));
  std::ofstream(folder_ / "pb" / "1", std::ios::binary) << Contact("Bea", "201");
  {
    platform::SetMachineRoot(m.alphaMachine.root());
    tarnwell::CBTDevPerUserCfg device(BravoText(false).c_str());
    device.Read();
    device.m_obexUserId = "phoneuser";
    device.m_obexPassword = "secret";
    ASSERT_EQ(device.Save(), ERROR_SUCCESS);
  }
  // (A run that succeeds writes "no" again.)
  const auto requireAuthentication = [&] {
    fs::create_directories(AlphaWorkFolder(m));
    std::ofstream(AlphaWorkFolder(m) / "unspecified_pb_anchor.log", std::ios::binary)
        << "AUTH-REQUIRED:yes\r\nAUTH-TYPE:auth-md5\r\n";
  };

  requireAuthentication();
  ASSERT_NO_FATAL_FAILURE(ConfigureSyncEvolution());
  EXPECT_EQ(Synchronize(), "0") << trace_.All();
  const std::vector<std::string> both{"Ann=101", "Bea=201"};
  EXPECT_EQ(ItemsIn(folder_ / "pb"), both);
  EXPECT_EQ(AlphaItems(m), both);
  // Its first credentials, made without our nonce, are answered 401 with a challenge; the next are
  // accepted (212), and its later messages, without credentials, are not asked again.
  EXPECT_EQ(trace_.Count("BTSML: btsmls_SendCmdStatus(SyncHdr,401)"), 1u) << trace_.All();
  EXPECT_EQ(trace_.Count("BTSML: btsmls_CheckCredData(PASS)"), 1u);
  EXPECT_GE(trace_.Count("BTSML: btsmls_SendCmdStatus(SyncHdr,212)"), 1u);
  EXPECT_EQ(trace_.Count("BTSML: btsmls_SendCmdStatus(SyncHdr,407)"), 0u);

  platform::SetMachineRoot(m.alphaMachine.root());
  ASSERT_FALSE(platform::hosts::FerrowAddItem(OSIF_TYPE_CONTACTS, Contact("Cid", "102")).empty());
  WriteCard(folder_ / "pb" / "20", Contact("Dan", "203"));
  requireAuthentication();
  ASSERT_NO_FATAL_FAILURE(ConfigureSyncEvolution("1.1", {"password=wrong"}));
  ASSERT_FALSE(StartRun().empty());
  std::string described;
  EXPECT_NE(RunEvolution(&described), 0) << described;
  EXPECT_GE(trace_.Count("BTSML: btsmls_SendCmdStatus(SyncHdr,401)"), 3u) << trace_.All();
  EXPECT_EQ(trace_.Count("BTSML: btsmls_CheckCredData(PASS)"), 1u);
  // SyncEvolution has given up; the phone's link goes with the bridge.
  bridge_.Stop();
  EXPECT_NE(WaitResult(), "0") << trace_.All();
  EXPECT_EQ(ItemsIn(folder_ / "pb"), (std::vector<std::string>{"Ann=101", "Bea=201", "Dan=203"}));
  EXPECT_EQ(AlphaItems(m), (std::vector<std::string>{"Ann=101", "Bea=201", "Cid=102"}));

  ASSERT_NO_FATAL_FAILURE(End(m));
}

// SyncEvolution at 1.2, with A's client_info.log saying "ver12", confirmed: A's package 0 is a
// server alerted notification whose digest is checked here with hashlib, and the sync goes on at
// 1.2, keeping SyncEvolution's DevInf.
TEST_F(SyncMlEvolutionServer, AConfirmedVersion12RunBeginsWithANotification) {
  Machines m;
  ASSERT_NO_FATAL_FAILURE(Start(m, {Contact("Ann", "101")}));
  std::ofstream(folder_ / "pb" / "1", std::ios::binary) << Contact("Bea", "201");
  ASSERT_NO_FATAL_FAILURE(ConfigureSyncEvolution("1.2"));
  fs::create_directories(AlphaWorkFolder(m));
  std::ofstream(AlphaWorkFolder(m) / "client_info.log", std::ios::binary)
      << "SYNC-VERSION:ver12\r\nVERSION-CONFIRMED:yes\r\n";

  const std::string package0 = StartRun();
  ASSERT_FALSE(package0.empty());
  const fs::path san = folder_ / "package0.bin";
  std::ofstream(san, std::ios::binary) << bridge_.Saved(package0);
  std::string described;
  EXPECT_EQ(RunEvolution(&described), 0) << described;
  EXPECT_EQ(WaitResult(), "0") << trace_.All();
  const std::vector<std::string> both{"Ann=101", "Bea=201"};
  EXPECT_EQ(ItemsIn(folder_ / "pb"), both);
  EXPECT_EQ(AlphaItems(m), both);

  // The digest: MD5(B64(MD5("VE Rorad:")) ":" nonce ":" B64(MD5(the notification past the
  // digest))), the server's password and the nonce empty; version 1.2 in the bits after it.
  static const char kCheck[] =
      "import base64, hashlib, sys\n"
      "san = open(sys.argv[1], 'rb').read()\n"
      "b64md5 = lambda b: base64.b64encode(hashlib.md5(b).digest())\n"
      "digest = hashlib.md5(b64md5(b'VE Rorad:') + b'::' + b64md5(san[16:])).digest()\n"
      "print('version', ((san[16] << 8 | san[17]) >> 6))\n"
      "print('digest', 'ok' if digest == san[:16] else 'wrong')\n";
  const auto [ok, checked] = syncml_interop::RunTool({"/usr/bin/python3", "-c", kCheck, san.string()});
  EXPECT_TRUE(ok) << checked;
  EXPECT_EQ(checked, "version 12\ndigest ok\n") << package0;
  EXPECT_NE(syncml_interop::ReadHost(AlphaWorkFolder(m) / "client_info.log").find("SYNC-VERSION:ver12"),
            std::string::npos);
  // SyncEvolution's DevInf (some 13 KB as XML), kept for the next runs.
  const std::string devinf = syncml_interop::ReadHost(AlphaWorkFolder(m) / "ver12_pb_client.xml");
  EXPECT_GT(devinf.size(), 12000u);
  EXPECT_NE(devinf.find("./addressbook"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(End(m));
}

// A phone that refuses A's first two package 0s (service unavailable): A falls back from its 1.1
// alert to a 1.2 notification, tries again, and the third is taken; SyncEvolution at 1.2 sends XML,
// its item data in CDATA sections, and each side's card reaches the other.
TEST_F(SyncMlEvolutionServer, RefusedPackageZerosFallBackAndAnXmlClientSyncs) {
  Machines m;
  ASSERT_NO_FATAL_FAILURE(Start(m, {Contact("Ann", "101")}, {"--refuse-package0", "2"}));
  std::ofstream(folder_ / "pb" / "1", std::ios::binary) << Contact("Bea", "201");
  ASSERT_NO_FATAL_FAILURE(ConfigureSyncEvolution("1.2", {"enableWBXML=0"}));

  const std::string first = StartRun();
  EXPECT_NE(first.find(" refused"), std::string::npos) << first;
  const std::string second = bridge_.Event("package0 ", client_.get());
  EXPECT_NE(second.find(" refused"), std::string::npos) << second;
  const std::string third = bridge_.Event("package0 ", client_.get());
  ASSERT_FALSE(third.empty());
  EXPECT_EQ(third.find(" refused"), std::string::npos) << third;
  std::string described;
  EXPECT_EQ(RunEvolution(&described), 0) << described;
  EXPECT_EQ(WaitResult(), "0") << trace_.All();
  EXPECT_NE(bridge_.process()->Output().find("application/vnd.syncml+xml"), std::string::npos)
      << "SyncEvolution's messages in XML";
  const std::vector<std::string> both{"Ann=101", "Bea=201"};
  EXPECT_EQ(ItemsIn(folder_ / "pb"), both);
  EXPECT_EQ(AlphaItems(m), both);

  ASSERT_NO_FATAL_FAILURE(End(m));
}

// Through OBEX packets of 255 bytes, a slow sync carries A's card with a 20 KB note to
// SyncEvolution in chunks (MoreData: A's messages hold at most 8000 bytes), each answered 213 until
// the last, and SyncEvolution's card to A.
TEST_F(SyncMlEvolutionServer, SmallPacketsAndALargeCardInChunks) {
  Machines m;
  ASSERT_NO_FATAL_FAILURE(Start(m, {CardWithNote("Ann", "101", 20000, 1)}, {"--max-packet", "255"}));
  std::ofstream(folder_ / "pb" / "1", std::ios::binary) << CardWithNote("Bea", "201", 2000, 2);
  const std::vector<std::string> before = ItemsIn(folder_ / "pb");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_NE(before[0].find(" note=1751:"), std::string::npos) << before[0];
  ASSERT_NO_FATAL_FAILURE(ConfigureSyncEvolution());
  EXPECT_EQ(Synchronize(), "0") << trace_.All();
  const std::vector<std::string> alpha = AlphaItems(m);
  ASSERT_EQ(alpha.size(), 2u);
  EXPECT_EQ(ItemsIn(folder_ / "pb"), alpha);
  EXPECT_EQ(alpha[1], before[0]);
  EXPECT_EQ(alpha[0].rfind("Ann=101 note=17501:", 0), 0u) << alpha[0];
  // The chunks' answers, as the bridge saw them: 213 twice, then 201.
  EXPECT_EQ(AddStatuses("-post.bin"), (std::vector<std::string>{"213", "213", "201"}));

  ASSERT_NO_FATAL_FAILURE(End(m));
}

// After a slow run the same card is changed on both sides. In the fast run SyncEvolution's change
// meets A's: A's user is asked while SyncEvolution waits for the answer to its message, and each
// side ends with the version the answer chose, the phone's ("remote") and then A's ("local", sent to
// SyncEvolution as a Replace). Nothing else changes; each run moves A's anchors on and the next one
// is fast again, so SyncEvolution's moved too.
TEST_F(SyncMlEvolutionServer, AConflictEndsWithTheVersionTheUserChose) {
  Machines m;
  ASSERT_NO_FATAL_FAILURE(Start(m, {Contact("Ann", "101")}));
  std::ofstream(folder_ / "pb" / "1", std::ios::binary) << Contact("Bea", "201");
  ASSERT_NO_FATAL_FAILURE(ConfigureSyncEvolution());
  EXPECT_EQ(Synchronize(), "0") << trace_.All();
  ASSERT_EQ(ItemsIn(folder_ / "pb"), (std::vector<std::string>{"Ann=101", "Bea=201"}));
  const fs::path annFile = EvolutionCardOf("Ann");
  ASSERT_FALSE(annFile.empty());

  struct Case {
    const char* what;
    int decision;
    char winner;  // 'a' A's version, 'e' SyncEvolution's
    const char* decided;
  };
  const Case cases[] = {
      {"remote", 3, 'e', "       Conflict Decision Remote - Local Modify, Remote Modify"},
      {"local", 2, 'a', "       Conflict Decision Local - Local Modify, Remote Modify"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++round;
    const std::map<std::string, std::string> anchors = AnchorLog(m);
    const std::size_t fastBefore = trace_.Count("       fastSync   - TRUE");
    platform::SetMachineRoot(m.alphaMachine.root());
    ASSERT_TRUE(
        platform::hosts::FerrowModifyItem(OSIF_TYPE_CONTACTS, alphaItems_[0], Contact("Ann", "a" + std::to_string(round))));
    WriteCard(annFile, Contact("Ann", "e" + std::to_string(round)));

    ASSERT_FALSE(StartRun().empty());
    const auto evolution = syncml_interop::StartSyncEvolution(
        {"phone", store_.datastore},
        syncml_interop::SyncEvolutionEnvironment(home_, {{"LD_PRELOAD", CURL_CALLBACKS_SHIM}}));
    ASSERT_TRUE(evolution);
    const auto asked = security_->WaitLine("event sec.BTSyncConflictEventCallback=", kSyncWaitMs);
    ASSERT_TRUE(asked) << security_->Describe() << evolution->Describe() << trace_.All();
    const std::vector<std::string> args = EventArgs(*asked);
    ASSERT_EQ(args.size(), 7u) << *asked;
    EXPECT_EQ(args[4].rfind("bytes248=41:00:6e:00:6e:00:00:00:", 0), 0u) << *asked;  // "Ann", UTF-16
    EXPECT_EQ(args[5], "1") << *asked;  // modified on both sides
    EXPECT_EQ(Ask(*client_,
                  "call sync SYNC_ResolveConflict " + args.back() + " " + std::to_string(c.decision) + " 0",
                  "sync.SYNC_ResolveConflict="),
              "0x00000000");
    const auto status = evolution->WaitExit(syncml_interop::kMessageMs);
    evolution->WaitOutputEnd(syncml_interop::kMessageMs);
    EXPECT_EQ(status, std::optional<int>(0)) << evolution->Describe();
    EXPECT_EQ(WaitResult(), "0") << trace_.All();

    const std::vector<std::string> expected{"Ann=" + std::string(1, c.winner) + std::to_string(round), "Bea=201"};
    EXPECT_EQ(ItemsIn(folder_ / "pb"), expected);
    EXPECT_EQ(AlphaItems(m), expected);
    EXPECT_EQ(trace_.Count(c.decided), 1u) << trace_.All();
    EXPECT_EQ(trace_.Count("       fastSync   - TRUE") - fastBefore, 2u);
    const std::map<std::string, std::string> after = AnchorLog(m);
    EXPECT_EQ(after.at("LOCAL-ANCHOR"), std::to_string(std::stoul(anchors.at("LOCAL-ANCHOR")) + 1));
    EXPECT_NE(after.at("DEVICE-ANCHOR"), anchors.at("DEVICE-ANCHOR"));
  }
  EXPECT_EQ(scenarios::EventsSoFar(*security_, "event sec.BTSyncConflictEventCallback="), 2u);
  EXPECT_EQ(trace_.Count("Anchor mismatch"), 0u);

  ASSERT_NO_FATAL_FAILURE(End(m));
}

// SyncEvolution's card with a 20 KB note reaches A whole in a slow sync: A's DevInf says A takes
// large objects, so SyncEvolution sends the card in chunks (MoreData) instead of ending the session
// 512, and A answers each chunk 213 until the last, 201.
TEST_F(SyncMlEvolutionServer, ALargeCardFromSyncEvolutionInChunks) {
  Machines m;
  ASSERT_NO_FATAL_FAILURE(Start(m, {Contact("Ann", "101")}));
  std::ofstream(folder_ / "pb" / "1", std::ios::binary) << CardWithNote("Bea", "201", 20000, 2);
  const std::vector<std::string> before = ItemsIn(folder_ / "pb");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(before[0].rfind("Bea=201 note=17501:", 0), 0u) << before[0];
  ASSERT_NO_FATAL_FAILURE(ConfigureSyncEvolution());
  EXPECT_EQ(Synchronize(), "0") << trace_.All();
  const std::vector<std::string> both{"Ann=101", before[0]};
  EXPECT_EQ(ItemsIn(folder_ / "pb"), both);
  EXPECT_EQ(AlphaItems(m), both);
  // A's answers to the chunks: 213 for each but the last, then 201 (added).
  ExpectChunksThenAdded(AddStatuses("-put.bin"));

  ASSERT_NO_FATAL_FAILURE(End(m));
}

// A card with a PHOTO of `bytes` bytes (BASE64, vCard 2.1 folding) written to `file` by Python.
void WritePhotoCard(const fs::path& file, const std::string& name, int bytes) {
  static const char kScript[] =
      "import base64, sys\n"
      "data = bytes((i * 7 + i // 251) & 0xff for i in range(int(sys.argv[3])))\n"
      "b = base64.b64encode(data).decode()\n"
      "lines = [b[i:i + 76] for i in range(0, len(b), 76)]\n"
      "name = sys.argv[2]\n"
      "card = 'BEGIN:VCARD\\r\\nVERSION:2.1\\r\\nN:%s\\r\\nFN:%s\\r\\nTEL;HOME:201\\r\\n' % (name, name)\n"
      "card += 'PHOTO;ENCODING=BASE64;TYPE=JPEG:' + '\\r\\n '.join(lines) + '\\r\\n\\r\\nEND:VCARD\\r\\n'\n"
      "open(sys.argv[1], 'wb').write(card.encode())\n";
  const auto [ok, out] =
      syncml_interop::RunTool({"/usr/bin/python3", "-c", kScript, file.string(), name, std::to_string(bytes)});
  ASSERT_TRUE(ok) << out;
}

// A card with a 20 KB PHOTO each way: A's DevInf names PHOTO, so SyncEvolution keeps A's and sends
// its own, in chunks answered 213 until the last, 201; both reach the other side whole.
TEST_F(SyncMlEvolutionServer, ALargePhotoEachWay) {
  Machines m;
  const fs::path alphaCard = folder_ / "alpha-photo.vcf";
  ASSERT_NO_FATAL_FAILURE(WritePhotoCard(alphaCard, "Cyd", 20000));
  ASSERT_NO_FATAL_FAILURE(Start(m, {Contact("Ann", "101"), syncml_interop::ReadHost(alphaCard)}));
  fs::remove(alphaCard);
  ASSERT_NO_FATAL_FAILURE(WritePhotoCard(folder_ / "pb" / "1", "Bea", 20000));
  const std::vector<std::string> bea = ItemsIn(folder_ / "pb");
  const std::vector<std::string> alpha = AlphaItems(m);
  ASSERT_EQ(bea.size(), 1u);
  ASSERT_EQ(bea[0].rfind("Bea=201 photo=20000:", 0), 0u) << bea[0];
  ASSERT_EQ(alpha.size(), 2u);
  ASSERT_EQ(alpha[0], "Ann=101");
  ASSERT_EQ(alpha[1].rfind("Cyd=201 photo=20000:", 0), 0u) << alpha[1];
  ASSERT_NO_FATAL_FAILURE(ConfigureSyncEvolution());
  EXPECT_EQ(Synchronize(), "0") << trace_.All();
  // The PHOTOs compared as decoded bytes.
  const std::vector<std::string> all{alpha[0], bea[0], alpha[1]};
  EXPECT_EQ(ItemsIn(folder_ / "pb"), all);
  EXPECT_EQ(AlphaItems(m), all);
  ExpectChunksThenAdded(AddStatuses("-put.bin"));

  ASSERT_NO_FATAL_FAILURE(End(m));
}

// The calendar: a slow sync moves each side's vCalendar events to the other.
TEST_F(SyncMlEvolutionServer, CalendarSlowSync) {
  store_ = {OSIF_TYPE_CALENDAR, "text/x-vcalendar", "cal", "Calendar", "calendar"};
  const auto event = [](const std::string& summary, const std::string& day) {
    return "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:" + summary + "\r\nDTSTART:" + day +
           "T090000Z\r\nDTEND:" + day + "T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  Machines m;
  ASSERT_NO_FATAL_FAILURE(Start(m, {event("Lunch", "20261218"), event("Review", "20261219")}));
  std::ofstream(folder_ / "cal" / "1", std::ios::binary) << event("Dentist", "20261220");
  ASSERT_NO_FATAL_FAILURE(ConfigureSyncEvolution());
  EXPECT_EQ(Synchronize(), "0") << trace_.All();
  const std::vector<std::string> all{"Dentist", "Lunch", "Review"};
  EXPECT_EQ(ItemsIn(folder_ / "cal"), all) << trace_.All();
  EXPECT_EQ(AlphaItems(m), all);

  ASSERT_NO_FATAL_FAILURE(End(m));
}

}  // namespace syncml_evolution_server
