// The main road of the Outlook Express stores, each step a process of its own on a machine with
// the mail program: the control program files messages that Python's email package made and
// contacts into the stores, the exchange program runs the library's calling order, and Python's
// email and python3-vobject read what it reports.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "application/library/quillet/exchange_runner.h"
#include "application/library/quillet/sync_folders.h"
#include "platform/base/calendar.h"
#include "platform/base/clock.h"
#include "platform/base/time_zone.h"
#include "platform/base/version.h"
#include "platform/hosts/contact_files_check.h"
#include "platform/hosts/contact_folder.h"
#include "platform/hosts/control_program_runner.h"
#include "platform/hosts/mail_store.h"
#include "platform/hosts/mail_store_library.h"
#include "platform/testing/temp_machine.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::AnchorNow;
using testing::Slurp;
using testing::WaitForTheNextSecond;

// The peer's output and exit status.
std::pair<std::string, int> Peer(const std::string& arguments) {
  // Error output is merged in, so a Python traceback shows up in the failure text. The arguments
  // pass through the shell unquoted, so paths must not contain blanks.
  const std::string command = "/usr/bin/python3 " QUILLET_INTEROP_DIR "/mail_store_peer.py " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {"no peer", -1};
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  // This is the wait status from pclose, not a bare exit code; it is 0 only when the peer ended
  // normally with success.
  return {text, pclose(pipe)};
}

std::string ContactXml(const std::string& id, const std::string& given, const std::string& family,
                       const std::string& phone) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<c:contact xmlns:c=\"http://schemas.microsoft.com/Contact\">"
         "<c:ContactIDCollection><c:ContactID><c:Value>" + id + "</c:Value></c:ContactID></c:ContactIDCollection>"
         "<c:NameCollection><c:Name><c:FormattedName>" + given + " " + family + "</c:FormattedName><c:GivenName>" +
         given + "</c:GivenName><c:FamilyName>" + family + "</c:FamilyName></c:Name></c:NameCollection>"
         "<c:EmailAddressCollection><c:EmailAddress><c:Address>" + given + "@example.org</c:Address>"
         "</c:EmailAddress></c:EmailAddressCollection><c:PhoneNumberCollection><c:PhoneNumber><c:Number>" + phone +
         "</c:Number><c:LabelCollection><c:Label>Cellular</c:Label></c:LabelCollection></c:PhoneNumber>"
         "</c:PhoneNumberCollection><c:PhysicalAddressCollection><c:PhysicalAddress><c:Street>1 Main St</c:Street>"
         "<c:Locality>Bonn</c:Locality><c:PostalCode>53111</c:PostalCode><c:Country>Germany</c:Country>"
         "<c:LabelCollection><c:Label>Personal</c:Label></c:LabelCollection></c:PhysicalAddress>"
         "</c:PhysicalAddressCollection></c:contact>\n";
}

// Gives each test a temporary machine with the peer's messages already made, and helpers to file
// data, run an exchange and collect its reports. All runs of one test share the item directory, so
// what a test hands in with Receive stays there until the test removes it.
class MailExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembered before the test body picks a mail program, so that TearDown can put the version
    // back afterwards.
    version_ = platform::version::Machine();
    fs::create_directories(peer_);
    const auto [made, status] = Peer("make " + peer_.string());
    ASSERT_EQ(status, 0) << made;
  }
  void TearDown() override { platform::version::SetMachine(version_); }

  static std::string Control(std::vector<std::string> args) {
    return platform::hosts::testing::RunControlProgram(MAIL_STORE_CONTROL, std::move(args));
  }
  // Files a message that the peer made into a folder; its item ID.
  std::string File(int folder, const std::string& name) {
    const std::string added = Control({"add", std::to_string(folder), (peer_ / (name + ".eml")).string()});
    EXPECT_EQ(added.rfind("id ", 0), 0u) << added;
    // The ID is kept in the signed spelling that the exchange program reports: 2147483653 turns
    // into -2147483643. Tests later look it up in ids_ by the message's name.
    const std::string id = std::to_string(static_cast<int>(std::stoul(added.substr(3))));
    ids_[name] = id;
    return id;
  }
  std::string AddContact(const std::string& id, const std::string& given, const std::string& phone) {
    const fs::path file = peer_ / (id + ".contact.xml");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // control program opens it.
    std::ofstream(file, std::ios::binary) << ContactXml(id, given, "Doe", phone);
    return Control({"contact-add", file.string()});
  }
  // The reported items of a kind: "state-id" to the reported text.
  std::map<std::string, std::string> Reported(int kind) const {
    std::map<std::string, std::string> reported;
    const fs::path folder = items_ / ("out-" + std::to_string(kind));
    // A missing directory counts as nothing reported and gives an empty map, so callers check for
    // a key before using at() where a clear failure matters.
    if (!fs::is_directory(folder)) return reported;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // Only the part up to the first hyphen is cut off, because IDs can contain hyphens
      // themselves, as in 1-c-ben.
      reported[name.substr(name.find('-') + 1)] = Slurp(entry.path());
    }
    return reported;
  }
  std::string Exchange(const std::vector<std::string>& arguments) {
    // Reports of an earlier run would otherwise mix with those of this one and make Reported see
    // both. The in- directories are left alone on purpose of the tests, which remove them when a
    // run should receive nothing old.
    fs::remove_all(items_ / "out-1");
    fs::remove_all(items_ / "out-2");
    fs::remove_all(items_ / "out-4");
    fs::remove_all(items_ / "out-8");
    return runner_.Run(arguments);
  }
  // Checks that a reported vMessage carries the original message whole, without dispositions.
  void ExpectSameMessage(const std::string& name, const std::string& vmsg) const {
    // The text is written next to the original .eml so that the peer can parse both files and name
    // the differences; its output becomes the failure message.
    const fs::path reported = peer_ / (name + ".vmsg");
    std::ofstream(reported, std::ios::binary) << vmsg;
    const auto [problems, status] = Peer("same " + (peer_ / (name + ".eml")).string() + " " + reported.string());
    EXPECT_EQ(status, 0) << name << ": " << problems;
  }

  // The order of these members matters: peer_ and items_ are computed from the machine's root and
  // runner_ from items_, so machine_ has to be constructed first and destroyed last.
  platform::testing::TempMachine machine_;
  platform::version::WindowsVersion version_;
  const fs::path peer_ = machine_.root() / "peer";
  const fs::path items_ = machine_.root() / "items";
  const testing::ExchangeRunner runner_{items_};
  std::map<std::string, std::string> ids_;
};

// These are the store's folder numbers, not the kinds given to the exchange program. There,
// contacts are kind 1, the inbox 2, the outbox 4 and the sent folder 8, so folder 3 is reported
// under out-8.
constexpr int kInbox = 1, kOutbox = 2, kSent = 3;

// Three runs with one partner build on each other: a full report, a report of changes since an
// anchor, and a run that takes in the phone's changes. The IDs collected in ids_ tie the steps
// together, so the order of the blocks cannot be changed.
TEST_F(MailExchange, MessagesAndContactsTravelWholeBothWays) {
  platform::hosts::SetUpMailProgram(platform::hosts::MailProgram::kWindowsMail);
  for (const char* name : {"plain", "alternative", "mixed"}) File(kInbox, name);
  File(kOutbox, "utf8");
  // The next message gets an ID with its top bit set. As a signed 32-bit number 0x80000005 is
  // -2147483643, which checks that such IDs survive filing, listing and reporting.
  ASSERT_EQ(Control({"next-id", "0x80000005"}), "");
  EXPECT_EQ(File(kSent, "high"), "-2147483643");
  // Adding 2 to the literal skips "c-", so the contact c-anna gets the given name anna.
  for (const auto& [id, phone] : {std::pair{"c-anna", "+49 1"}, {"c-ben", "+49 2"}, {"c-cleo", "+49 3"}})
    ASSERT_EQ(AddContact(id, id + 2, phone), std::string("contact ") + id);

  // First run: everything is new.
  WaitForTheNextSecond();
  const std::string first = Exchange({"\\PHONE1", "1", "2", "4", "8"});
  EXPECT_NE(first.find("get 1 0 c-anna,c-ben,c-cleo\n"), std::string::npos) << first;
  EXPECT_NE(first.find("get 2 0 " + ids_["plain"] + "," + ids_["alternative"] + "," + ids_["mixed"] + "\n"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("get 4 0 " + ids_["utf8"] + "\n"), std::string::npos) << first;
  EXPECT_NE(first.find("get 8 0 -2147483643\n"), std::string::npos) << first;
  const auto inbox = Reported(2);
  for (const char* name : {"plain", "alternative", "mixed"}) {
    // The digit in front of the ID is the state: 1 for new, 0 for changed and 2 for deleted.
    // Incoming items use the same form.
    ASSERT_TRUE(inbox.contains("1-" + ids_[name])) << name;
    ExpectSameMessage(name, inbox.at("1-" + ids_[name]));
  }
  ExpectSameMessage("utf8", Reported(4).at("1-" + ids_["utf8"]));
  // The second hyphen is the minus sign of the ID.
  ExpectSameMessage("high", Reported(8).at("1--2147483643"));
  const auto contacts = Reported(1);
  ASSERT_EQ(contacts.size(), 3u);
  const fs::path card = peer_ / "ben.vcf";
  std::ofstream(card, std::ios::binary) << contacts.at("1-c-ben");
  EXPECT_EQ(Peer("vcard " + card.string()).first,
            "[\"N\", [\"Doe\", \"ben\"]]\n[\"FN\", \"ben Doe\"]\n[\"TEL\", \"+49 2\"]\n"
            "[\"EMAIL\", \"ben@example.org\"]\n[\"ADR\", [\"1 Main St\", \"Bonn\", \"53111\", \"Germany\"]]\n");

  // Second run, anchored at the first one's end: one deletion, one new message, one changed contact.
  WaitForTheNextSecond();
  // The wait before this puts the anchor in a later second than the first filings, so the second
  // run does not list them again.
  const std::string anchor = AnchorNow();
  ASSERT_EQ(Control({"delete", std::to_string(kInbox), ids_["plain"]}), "");
  File(kInbox, "later");
  const fs::path changed = peer_ / "changed.xml";
  // The contact ID stays c-ben while the name and number change, so the run must report a change
  // and not a new contact.
  std::ofstream(changed, std::ios::binary) << ContactXml("c-ben", "benjamin", "Doe", "+49 22");
  ASSERT_EQ(Control({"contact-replace", "c-ben", changed.string()}), "");
  const std::string second = Exchange({"\\PHONE1", "anchor=" + anchor, "1", "2", "4", "8"});
  EXPECT_NE(second.find("get 1 0 c-ben\n"), std::string::npos) << second;
  // New and deleted messages share one line, the new one first; only the state in the reported
  // file's name tells them apart.
  EXPECT_NE(second.find("get 2 0 " + ids_["later"] + "," + ids_["plain"] + "\n"), std::string::npos) << second;
  // A folder without changes still gets its line, with an empty list after the blank.
  EXPECT_NE(second.find("get 4 0 \n"), std::string::npos) << second;
  EXPECT_NE(second.find("get 8 0 \n"), std::string::npos) << second;
  EXPECT_TRUE(Reported(1).contains("0-c-ben"));
  EXPECT_TRUE(Reported(2).contains("2-" + ids_["plain"]));

  // Incoming: the phone sends the mixed message back as new, shortens one and deletes another.
  runner_.Receive(2, "1-p1", inbox.at("1-" + ids_["mixed"]));
  // The envelope is written by hand to make the stored bytes predictable: a header, an empty line
  // and a body of one letter.
  runner_.Receive(2, "0-" + ids_["alternative"],
                  "BEGIN:VMSG\r\nVERSION:1.0\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\nSubject: short\r\n\r\nx\r\n"
                  "END:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n");
  runner_.Receive(2, "2-" + ids_["later"], "");
  const std::string third = Exchange({"\\PHONE1", "2"});
  // The received items in file-name order: the changed one, the new one, the deleted one.
  const std::string setLine = "set 2 0 " + ids_["alternative"] + ",";
  const auto set = third.find(setLine);
  ASSERT_NE(set, std::string::npos) << third;
  const std::size_t newAt = set + setLine.size();
  const std::string newId = third.substr(newAt, third.find(',', newAt) - newAt);
  HRESULT hr = E_FAIL;
  // Opened in the test's own process, so the checks read what the exchange program left in the
  // store and do not rely on its report.
  auto store = platform::hosts::mail::MailStore::Open(&hr);
  ASSERT_TRUE(store);
  std::string bytes;
  ASSERT_EQ(store->ReadMessage(kInbox, static_cast<MESSAGEID>(std::stol(newId)), &bytes), S_OK);
  const fs::path stored = peer_ / "stored.eml";
  std::ofstream(stored, std::ios::binary) << bytes;
  EXPECT_EQ(Peer("parts " + stored.string()).first,
            "[\"text/plain\", null, null, 16]\n[\"application/pdf\", \"attachment\", null, 2064]\n");
  // GMime reads the same file as a second, independent parser, and has to find the same two parts
  // with the same sizes as Python did.
  FILE* gmime = popen((std::string(GMIME_PARTS) + " " + stored.string()).c_str(), "r");
  ASSERT_NE(gmime, nullptr);
  std::string parts;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, gmime)) parts += buffer;
  EXPECT_EQ(pclose(gmime), 0);
  EXPECT_EQ(parts, "text/plain - - 16\napplication/pdf attachment - 2064\n");
  ASSERT_EQ(store->ReadMessage(kInbox, static_cast<MESSAGEID>(std::stol(ids_["alternative"])), &bytes), S_OK);
  EXPECT_EQ(bytes, "Subject: short\r\n\r\nx");  // the line end before END:VBODY is the envelope's
  EXPECT_EQ(store->ReadMessage(kInbox, static_cast<MESSAGEID>(std::stol(ids_["later"])), &bytes), E_INVALIDARG);
  // The phone sent this message back as a new one, so the original must still be there beside the
  // copy.
  EXPECT_EQ(store->ReadMessage(kInbox, static_cast<MESSAGEID>(std::stol(ids_["mixed"])), &bytes), S_OK);
}

// Kills the exchange program in the middle of a batch and then checks the store twice: directly,
// message by message, and through a further run.
TEST_F(MailExchange, ARunKilledWhileStoringLeavesEveryMessageWholeOrAbsent) {
  platform::hosts::SetUpMailProgram(platform::hosts::MailProgram::kWindowsMail);
  const std::string before = File(kInbox, "mixed");
  const std::string vmsg = "BEGIN:VMSG\r\nVERSION:1.0\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\n" + Slurp(peer_ / "mixed.eml") +
                           "\r\nEND:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n";
  // Three hundred copies make the batch long enough to be interrupted. Counting from 100 keeps the
  // numbers at three digits, so the file names sort in numeric order.
  for (int i = 100; i < 400; ++i) runner_.Receive(2, "1-p" + std::to_string(i), vmsg);
  HRESULT hr = E_FAIL;
  auto store = platform::hosts::mail::MailStore::Open(&hr);
  ASSERT_TRUE(store);

  // Killed once it has stored a message of the batch.
  std::string error;
  auto program = runner_.Start({"\\PHONE1", "2"}, &error);
  ASSERT_TRUE(program) << error;
  ASSERT_TRUE(program->WaitLine("get 2 0", platform::testing::kReadyMs)) << program->Describe();
  // The count starts at 1 for the message filed above, so 2 means that the first received one has
  // been stored. WaitExit(5) paces the polling and also ends the loop if the program stops by
  // itself.
  while (store->MessageCount(kInbox) < 2 && !program->WaitExit(5)) {
  }
  ::kill(program->pid(), SIGKILL);
  program->WaitExit(platform::testing::kReadyMs);
  // The "set 2" line would mean the batch had already finished. The test then fails instead of
  // passing without having interrupted anything.
  ASSERT_EQ(program->Output().find("set 2"), std::string::npos) << "not killed inside SetModifiedItem";

  // Each message is the one that was there or a whole stored copy of the received one.
  std::string original, stored;
  ASSERT_EQ(store->ReadMessage(kInbox, static_cast<MESSAGEID>(std::stol(before)), &original), S_OK);
  EXPECT_EQ(original, Slurp(peer_ / "mixed.eml"));
  // Kept for the end of the test, where the next run must report exactly this many messages.
  const DWORD count = store->MessageCount(kInbox);
  EXPECT_GE(count, 2u);
  std::vector<std::string> reportedIds;
  // Each step asks for the message after the last ID; the walk starts with no ID and ends when
  // none is returned.
  for (auto message = store->NextMessage(kInbox, std::nullopt); message;
       message = store->NextMessage(kInbox, message->id)) {
    if (message->id == static_cast<MESSAGEID>(std::stol(before))) continue;
    std::string bytes;
    ASSERT_EQ(store->ReadMessage(kInbox, message->id, &bytes), S_OK);
    // The first received copy serves as the reference for the rest, so a single cut-off message
    // among them shows up as a difference.
    if (stored.empty()) stored = bytes;
    EXPECT_EQ(bytes, stored);
  }
  EXPECT_EQ(stored, original);  // its part already names its disposition: nothing is added

  // The next run finds the store as the killed one left it.
  fs::remove_all(items_ / "in-2");
  // No anchor is given and in-2 is gone, so the run takes in nothing, which leaves the "set" list
  // empty, and reports every message in the inbox.
  const std::string next = Exchange({"\\PHONE1", "2"});
  EXPECT_NE(next.find("set 2 0 \nupdate 2 0\n"), std::string::npos) << next;
  EXPECT_EQ(Reported(2).size(), count);
}

TEST_F(MailExchange, OutlookExpressOnWindowsXp) {
  platform::hosts::SetUpMailProgram(platform::hosts::MailProgram::kOutlookExpress);
  File(kInbox, "mixed");
  // An entry ID beyond ASCII travels in the ANSI code page.
  ASSERT_EQ(AddContact("c-j\xC3\xBCrgen", "anna", "+49 1"), "contact c-j\xC3\xBCrgen");
  const std::string run = Exchange({"\\PHONE1", "1", "2"});
  EXPECT_NE(run.find("favourite 1 "), std::string::npos) << run;
  // The letter is the two bytes C3 BC in the UTF-8 passed to the control program and the single
  // byte FC in this report.
  EXPECT_NE(run.find("get 1 0 c-j\xFCrgen\n"), std::string::npos) << run;
  EXPECT_NE(run.find("get 2 0 " + ids_["mixed"] + "\n"), std::string::npos) << run;
  ExpectSameMessage("mixed", Reported(2).at("1-" + ids_["mixed"]));
}

// The IDs after "set 1 <result> " in a run's report, and the result.
std::pair<int, std::vector<std::string>> SetLine(const std::string& run) {
  // Without such a line the result is -1, which no check accepts. "set 1 0 a,b" gives 0 and the
  // list a, b; the IDs are read as one word, so they must not contain blanks.
  const auto at = run.find("set 1 ");
  if (at == std::string::npos) return {-1, {}};
  std::istringstream line(run.substr(at + 6, run.find('\n', at) - at - 6));
  int result = -1;
  std::string ids, id;
  line >> result >> ids;
  std::vector<std::string> list;
  std::istringstream split(ids);
  while (std::getline(split, id, ',')) list.push_back(id);
  return {result, list};
}

// Follows contacts from the phone's cards into contact files and back out to a second partner,
// with forced component errors in between. The number of files is checked after each stage, so a
// stray or lost file is noticed where it happens.
TEST_F(MailExchange, PhoneContactsBecomeContactFilesThatReadBackTheSame) {
  platform::hosts::SetUpMailProgram(platform::hosts::MailProgram::kWindowsMail);
  const auto [made, status] = Peer("phone-vcards " + peer_.string());
  ASSERT_EQ(status, 0) << made;
  // On the PC: Ben with a second e-mail address and a telex number, and two entries of one ID.
  const fs::path ben = peer_ / "ben.contact.xml";
  std::string benXml = ContactXml("c-ben", "ben", "Doe", "+49 2");
  // A replaced length of 0 makes this an insertion in front of the closing tag, which leaves the
  // first address in place.
  benXml.replace(benXml.find("</c:EmailAddressCollection>"), 0,
                 "<c:EmailAddress><c:Address>ben@work.org</c:Address></c:EmailAddress>");
  benXml.replace(benXml.find("</c:PhoneNumberCollection>"), 0,
                 "<c:PhoneNumber><c:Number>555 1</c:Number><c:LabelCollection><c:Label>Telex</c:Label>"
                 "</c:LabelCollection></c:PhoneNumber>");
  std::ofstream(ben, std::ios::binary) << benXml;
  ASSERT_EQ(Control({"contact-add", ben.string()}), "contact c-ben");
  ASSERT_EQ(AddContact("c-twin", "tom", "+49 3"), "contact c-twin");
  HRESULT hr = E_FAIL;
  auto folder = platform::hosts::contacts::ContactFolder::Open(&hr);
  ASSERT_TRUE(folder);
  // The copy keeps its contact ID, so two files now answer to c-twin. Its own name lets the test
  // tell later which of them was deleted.
  const fs::path twin = folder->Files().at(1).parent_path() / "00000099.contact";
  fs::copy_file(folder->Files().at(1), twin);

  // The phone's changes; the component answers collisions with the description alone.
  ASSERT_EQ(Control({"fault", "contacts-collision", "description"}), "");
  runner_.Receive(1, "0-c-ben", Slurp(peer_ / "ben.vcf"));
  runner_.Receive(1, "1-p-anna", Slurp(peer_ / "anna.vcf"));
  runner_.Receive(1, "1-p-sam1", Slurp(peer_ / "sam.vcf"));
  // The same card a second time forces a name collision, which is settled by the "(0)" expected
  // further down.
  runner_.Receive(1, "1-p-sam2", Slurp(peer_ / "sam.vcf"));
  runner_.Receive(1, "2-c-twin", "");
  const std::string first = Exchange({"\\PHONE1", "1"});
  const auto [result, ids] = SetLine(first);
  EXPECT_EQ(result, 0) << first;
  // One ID for each received item, in the order of the file names: c-ben, then Anna and the two
  // Sams under newly given IDs, then c-twin.
  ASSERT_EQ(ids.size(), 5u) << first;
  EXPECT_EQ(ids[0], "c-ben");
  EXPECT_EQ(ids[4], "c-twin");
  const std::string annaId = ids[1];
  const auto stored = [&](const std::string& id) {
    const auto file = folder->Find(id);
    return file ? folder->Load(*file) : nullptr;
  };
  using platform::hosts::contacts::ContactField;
  const ContactField formatted{"NameCollection", "Name", "FormattedName", {}, 0};
  EXPECT_EQ(stored(ids[2])->Value(formatted), "Sam Same");
  EXPECT_EQ(stored(ids[3])->Value(formatted), "Sam Same(0)");
  // The update kept what the phone cannot carry; the deletion took the first twin only.
  const auto benStored = stored("c-ben");
  EXPECT_EQ(benStored->Value({"PhoneNumberCollection", "PhoneNumber", "Number", {"Cellular"}, 0}), "+49 170 2");
  // The last number counts matching entries from 0, so 1 asks for the second address, the one
  // added on the PC.
  EXPECT_EQ(benStored->Value({"EmailAddressCollection", "EmailAddress", "Address", {}, 1}), "ben@work.org");
  EXPECT_EQ(benStored->Value({"PhoneNumberCollection", "PhoneNumber", "Number", {"Telex"}, 0}), "555 1");
  // Two contacts and the copied twin make three files, Anna and the two Sams make six, and the
  // deletion leaves five.
  EXPECT_EQ(folder->Files().size(), 5u);
  EXPECT_TRUE(fs::exists(twin));
  platform::hosts::testing::ExpectContactFilesPassTheSchema();

  // A collision that never ends, and an abort on a row: each item skipped, nothing stored.
  ASSERT_EQ(Control({"fault", "contacts-collide-always", "on"}), "");
  fs::remove_all(items_ / "in-1");
  runner_.Receive(1, "1-p-sam3", Slurp(peer_ / "sam.vcf"));
  // The run reports 2 where the successful one above reported 0.
  EXPECT_EQ(SetLine(Exchange({"\\PHONE1", "1"})).first, 2);
  ASSERT_EQ(Control({"fault", "contacts-collide-always", "off"}), "");
  // The code is E_ABORT, returned from the call that stores the company.
  ASSERT_EQ(Control({"fault", "contacts-call", "put_Company", "0x80004004"}), "");
  fs::remove_all(items_ / "in-1");
  runner_.Receive(1, "1-p-acme", Slurp(peer_ / "acme.vcf"));
  EXPECT_EQ(SetLine(Exchange({"\\PHONE1", "1"})).first, 2);
  ASSERT_EQ(Control({"fault", "contacts-call", "off"}), "");
  EXPECT_EQ(folder->Files().size(), 5u);

  // A new partner is given every contact; the phone's card reads back with its values.
  fs::remove_all(items_ / "in-1");
  const std::string all = Exchange({"\\PHONE2", "1"});
  EXPECT_EQ(Reported(1).size(), 5u) << all;
  const fs::path card = peer_ / "anna-back.vcf";
  // Uses the ID given to Anna in the first run, since the phone's own p-anna is not what the store
  // reports.
  std::ofstream(card, std::ios::binary) << Reported(1).at("1-" + annaId);
  // The birthday and the web address came only from the phone's card, so their return shows that
  // they were kept in the contact file.
  EXPECT_EQ(Peer("vcard " + card.string()).first,
            "[\"N\", [\"Doe\", \"Anna\"]]\n[\"FN\", \"Anna Doe\"]\n[\"TEL\", \"+49 30 1\"]\n[\"TEL\", \"+49 170 1\"]\n"
            "[\"EMAIL\", \"anna@example.org\"]\n[\"ADR\", [\"1 Main St\", \"Bonn\", \"53111\", \"Germany\"]]\n"
            "[\"BDAY\", \"19800517\"]\n[\"URL\", \"https://example.org/anna\"]\n");
  platform::hosts::testing::ExpectContactFilesPassTheSchema();
}

}  // namespace
}  // namespace quillet
