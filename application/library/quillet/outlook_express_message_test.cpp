// The Outlook Express message store over the mail program's store library of this machine
// (platform/hosts, the real store on disk), and its date and item-ID readers.
#include "application/library/quillet/outlook_express_message.h"

#include <gtest/gtest.h>

#include <map>

#include "application/library/quillet/file_bytes.h"
#include "application/library/quillet/library_state.h"
#include "application/library/quillet/message_item.h"
#include "application/library/quillet/sync_folders.h"
#include "application/library/quillet/test_support.h"
#include "application/library/quillet/mail_program_machine.h"
#include "platform/base/machine.h"
#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/hosts/mail_store.h"
#include "platform/testing/child_process.h"

namespace quillet {
namespace {

using platform::hosts::mail::MailStore;
using platform::hosts::mail::MailStoreFaults;
using testing::Date;

TEST(ParseMessageDate, ReadsTheDateAsWrittenWithoutItsZone) {
  const testing::ZoneScope zone(testing::kTwoHoursEast);
  struct Case {
    const char* text;
    DATE expected;
  };
  const DATE at = Date(2026, 12, 15, 4, 7, 36);
  const Case cases[] = {
      {"Tue, 15 Dec 2026 04:07:36 +0800", at},
      {"Tue, 15 Dec 2026 04:07:36 -0500", at},
      {"Tue, 15 Dec 2026 04:07:36 EST", at},
      {"Tue, 15 Dec 2026 04:07:36 GMT (comment)", at},
      {"Tue, 15 Dec 2026 04:07:36", at},
      {"15 Dec 2026 04:07:36 +0000", at},
      {"Tue, 15 dec 2026 04:07", Date(2026, 12, 15, 4, 7)},
      {"Tue, 15 Dec 2026", Date(2026, 12, 15)},
      {"", 0},
      {"yesterday", 0},
      {"Tue, 45 Dec 2026 04:07:36 +0800", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseMessageDate(c.text), c.expected) << c.text;
}

TEST(MessageIdOfText, TakesOnlyWhole32BitNumbers) {
  struct Case {
    const char* text;
    std::optional<MESSAGEID> expected;
  };
  const Case cases[] = {
      {"12", 12u},           {"0", 0u},           {"-2147483647", 0x80000001u}, {"2147483647", 0x7FFFFFFFu},
      {"12abc", std::nullopt}, {"-1", std::nullopt}, {"4294967295", std::nullopt}, {"2147483648", std::nullopt},
      {"", std::nullopt},    {"abc", std::nullopt}, {" 12", std::nullopt},       {"+12", std::nullopt},
      {"-", std::nullopt},   {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageIdOfText(c.text), c.expected) << c.text;
  EXPECT_EQ(MessageIdOfText(nullptr), std::nullopt);
}

std::string VMessage(const std::string& source) {
  return "BEGIN:VMSG\r\nVERSION:1.0\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\n" + source + "\r\nEND:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n";
}

const std::string kPlain = "From: a@example.org\r\nDate: Tue, 15 Dec 2026 04:07:36 +0800\r\nSubject: one\r\n\r\nHello\r\n";
const std::string kWithPdf =
    "From: b@example.org\r\nDate: Wed, 16 Dec 2026 10:00:00 -0500\r\n"
    "Content-Type: multipart/mixed; boundary=\"==b==\"\r\n\r\n--==b==\r\n"
    "Content-Type: text/plain\r\n\r\nsee attached\r\n--==b==\r\n"
    "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment;\r\n\tfilename=\"a.pdf\"\r\n\r\nJVBERi0=\r\n--==b==--\r\n";
const std::string kWithPdfRead =
    "From: b@example.org\r\nDate: Wed, 16 Dec 2026 10:00:00 -0500\r\n"
    "Content-Type: multipart/mixed; boundary=\"==b==\"\r\n\r\n--==b==\r\n"
    "Content-Type: text/plain\r\n\r\nsee attached\r\n--==b==\r\n"
    "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--==b==--\r\n";

class OutlookExpressMessageStore : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = E_FAIL;
    mail_ = MailStore::Open(&hr);
    ASSERT_TRUE(mail_) << std::hex << hr;
    for (auto folder = mail_->NextSubFolder(0, std::nullopt); folder; folder = mail_->NextSubFolder(0, folder->id))
      folders_.emplace(folder->type, folder->id);
    Reset();
  }
  void TearDown() override { Reset(); }
  static void Reset() {
    AddedItems().clear();
    ModifiedItems().clear();
    DeletedItems().clear();
    g_abortFlag = 0;
  }

  MESSAGEID Add(int type, const std::string& source) {
    MESSAGEID id = 0;
    EXPECT_EQ(mail_->ReserveId(&id), S_OK);
    EXPECT_EQ(mail_->AddMessage(folders_.at(type), id, source), S_OK);
    return id;
  }
  std::string Stored(int type, MESSAGEID id) {
    std::string bytes;
    return SUCCEEDED(mail_->ReadMessage(folders_.at(type), id, &bytes)) ? bytes : "<absent>";
  }
  static std::string Text(MESSAGEID id) { return std::to_string(static_cast<int>(id)); }
  static void SetFault(const std::string& call, HRESULT result = E_FAIL) {
    MailStoreFaults faults;
    faults.failingCall = call;
    faults.failingResult = result;
    platform::hosts::mail::WriteFaults(faults);
  }

  testing::MailProgramMachine machine_;
  std::unique_ptr<MailStore> mail_;
  std::map<int, STOREFOLDERID> folders_;
};

TEST_F(OutlookExpressMessageStore, EachKindServesItsSpecialFolderAndSnapshot) {
  struct Case {
    int kind;
    int type;
    std::u16string_view snap;
  };
  const Case cases[] = {{2, FOLDER_INBOX, u"oemessageinbox.snap"},
                        {4, FOLDER_OUTBOX, u"oemessageoutbox.snap"},
                        {8, FOLDER_SENT, u"oemessagesendbox.snap"},
                        {16, FOLDER_INBOX, u"oemessageinbox.snap"}};
  Add(FOLDER_OUTBOX, kPlain);
  for (const auto& c : cases) {
    OutlookExpressMessage store(c.kind);
    EXPECT_TRUE(store.storeOpen());
    EXPECT_EQ(store.folderId(), folders_.at(c.type)) << c.kind;
    EXPECT_EQ(store.GetCount(), c.type == FOLDER_OUTBOX ? 1 : 0) << c.kind;
    EXPECT_EQ(store.GetItemCount(), store.GetCount());
    ASSERT_TRUE(store.GetSnapFile()->IsOpen());
    EXPECT_EQ(store.GetSnapFile()->path(), GetSaveFilePrefix() + WString(c.snap));
  }
}

TEST_F(OutlookExpressMessageStore, TheFirstFolderOfItsTypeAmongTheRootsOwnIsTaken) {
  STOREFOLDERID second = 0, nested = 0;
  ASSERT_EQ(mail_->AddFolder(0, FOLDER_INBOX, "Inbox 2", &second), S_OK);
  ASSERT_EQ(mail_->AddFolder(folders_.at(FOLDER_SENT), FOLDER_OUTBOX, "Nested", &nested), S_OK);
  EXPECT_EQ(OutlookExpressMessage(2).folderId(), folders_.at(FOLDER_INBOX));
  EXPECT_EQ(OutlookExpressMessage(4).folderId(), folders_.at(FOLDER_OUTBOX));

  // A root without sub-folders: folder 0, which does not open; the store holds no folder.
  MailStoreFaults faults;
  faults.emptyRoot = true;
  platform::hosts::mail::WriteFaults(faults);
  Add(FOLDER_INBOX, kPlain);
  OutlookExpressMessage store(2);
  EXPECT_TRUE(store.storeOpen());
  EXPECT_EQ(store.folderId(), 0u);
  EXPECT_EQ(store.GetCount(), 0);
  EXPECT_EQ(store.DeleteItem("1"), 1);
  EXPECT_TRUE(store.GetFirstItemSnap().Id().empty());
  void* record = nullptr;
  EXPECT_TRUE(store.ReadItem(0, &record).empty());
  EXPECT_EQ(record, nullptr);
}

TEST_F(OutlookExpressMessageStore, WithoutTheMailProgramsStoreTheStoreIsInert) {
  const auto check = [&](const char* name) {
    Add(FOLDER_INBOX, kPlain);
    OutlookExpressMessage store(2);
    EXPECT_FALSE(store.storeOpen()) << name;
    EXPECT_EQ(store.GetCount(), 0) << name;
    EXPECT_EQ(store.DeleteItem("1"), 1) << name;
    EXPECT_FALSE(store.GetSnapFile()->IsOpen()) << name;
    EXPECT_FALSE(ReadFileBytes(GetSaveFilePrefix() + u"oemessageinbox.snap")) << name;
    PortableItemList out;
    EXPECT_EQ(store.GetModifiedItem(nullptr, 1, out), kStoreStopped) << name;
    void* record = reinterpret_cast<void*>(1);
    EXPECT_TRUE(store.ReadItem(0, &record).empty()) << name;
    EXPECT_EQ(record, nullptr);
    MessageItem item;
    item.sourceText = kPlain;
    EXPECT_TRUE(store.WriteItem(&item, nullptr, nullptr).empty()) << name;
  };
  MailStoreFaults faults;
  faults.absent = true;
  platform::hosts::mail::WriteFaults(faults);
  check("class absent");
  faults = {};
  faults.initialize = E_ABORT;
  platform::hosts::mail::WriteFaults(faults);
  check("Initialize fails");
}

TEST_F(OutlookExpressMessageStore, ASnapshotHeldElsewhereLeavesTheStoreWithoutOne) {
  Add(FOLDER_INBOX, kPlain);
  const WString path = GetSaveFilePrefix() + u"oemessageinbox.snap";
  // Held unshared by another process, as that process's store would hold it.
  const HANDLE made = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);
  platform::testing::ChildOptions options;
  options.environment.push_back({"PLATFORM_ROOT", platform::MachineRoot().string()});
  std::string error;
  auto holder = platform::testing::ChildProcess::Start(
      {SHARE_HOLDER, platform::text::Utf16ToUtf8(path), "c0000000", "0"}, options, &error);
  ASSERT_TRUE(holder) << error;
  ASSERT_EQ(holder->WaitLine("", platform::testing::kReadyMs).value_or(""), "held") << holder->Describe();
  {
    OutlookExpressMessage store(2);
    EXPECT_FALSE(store.GetSnapFile()->IsOpen());
    PortableItemList out;
    EXPECT_EQ(store.GetModifiedItem(nullptr, 1, out), kStoreStopped);
    EXPECT_EQ(store.UpdateTimestamp(), kStoreStopped);
    // The messages themselves are still there to read.
    void* record = nullptr;
    EXPECT_FALSE(store.ReadItem(0, &record).empty());
    store.FreeItem(record);
  }
  holder->Stop();
}

TEST_F(OutlookExpressMessageStore, FirstExchangeReportsEveryMessageWholeWithoutAttachmentDispositions) {
  ASSERT_EQ(mail_->SetNextId(0x80000001u), S_OK);
  const MESSAGEID plain = Add(FOLDER_INBOX, kPlain);
  const MESSAGEID pdf = Add(FOLDER_INBOX, kWithPdf);
  Add(FOLDER_SENT, kPlain);
  OutlookExpressMessage store(2);
  PortableItemList out;
  ASSERT_EQ(store.GetModifiedItem(nullptr, 1, out), kStoreDone);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].itemId, "-2147483647");
  EXPECT_EQ(out[0].itemId, Text(plain));
  EXPECT_EQ(out[0].state, kItemAdded);
  EXPECT_EQ(out[0].text, VMessage(kPlain));
  EXPECT_EQ(out[1].itemId, Text(pdf));
  EXPECT_EQ(out[1].text, VMessage(kWithPdfRead));
  ASSERT_EQ(store.UpdateTimestamp(), kStoreDone);

  // The snapshot holds the Date headers as written and keeps each message's first created time.
  const auto snap = SplitRecords<ItemSnap>(store.GetSnapFile()->ReadAll().value());
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[0].Id(), Text(plain));
  EXPECT_EQ(snap[0].modifiedTime, Date(2026, 12, 15, 4, 7, 36));
  EXPECT_EQ(snap[1].modifiedTime, Date(2026, 12, 16, 10, 0, 0));
  EXPECT_EQ(snap[1].createdTime, snap[1].modifiedTime);
  ASSERT_EQ(mail_->ReplaceMessage(folders_.at(FOLDER_INBOX), plain,
                                  "Date: Thu, 17 Dec 2026 08:00:00 +0100\r\n\r\nchanged\r\n"),
            S_OK);
  ASSERT_EQ(store.UpdateTimestamp(), kStoreDone);
  const auto again = SplitRecords<ItemSnap>(store.GetSnapFile()->ReadAll().value());
  EXPECT_EQ(again[0].modifiedTime, Date(2026, 12, 17, 8, 0, 0));
  EXPECT_EQ(again[0].createdTime, Date(2026, 12, 15, 4, 7, 36));
}

TEST_F(OutlookExpressMessageStore, ReceivedMessagesAreStoredNewChangedAndDeleted) {
  const MESSAGEID keep = Add(FOLDER_OUTBOX, kPlain);
  const MESSAGEID change = Add(FOLDER_OUTBOX, kWithPdf);
  const MESSAGEID gone = Add(FOLDER_OUTBOX, kPlain);
  OutlookExpressMessage store(4);
  const std::string shorter = "Subject: short\r\n\r\nx\r\n";
  PortableItemList items{{kItemAdded, VMessage(kWithPdfRead), "phone-1"},
                         {kItemModified, VMessage(shorter), Text(change)},
                         {kItemDeleted, "", Text(gone)}};
  ASSERT_EQ(store.SetModifiedItem(items), kStoreDone);
  ASSERT_EQ(items.size(), 2u);
  const std::optional<MESSAGEID> added = MessageIdOfText(items[0].itemId.c_str());
  ASSERT_TRUE(added);
  // The file part is marked again, the text stays inline; no zero byte is stored.
  const std::string marked = Stored(FOLDER_OUTBOX, *added);
  EXPECT_NE(marked.find("Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment\r\n\r\nJVBERi0="),
            std::string::npos)
      << marked;
  EXPECT_EQ(marked.find("Content-Type: text/plain\r\nContent-Disposition"), std::string::npos);
  EXPECT_EQ(marked.find('\0'), std::string::npos);
  EXPECT_EQ(items[1].itemId, Text(change));
  EXPECT_EQ(Stored(FOLDER_OUTBOX, change), shorter);
  EXPECT_EQ(Stored(FOLDER_OUTBOX, gone), "<absent>");
  EXPECT_EQ(Stored(FOLDER_OUTBOX, keep), kPlain);
}

TEST_F(OutlookExpressMessageStore, ItemsThatCannotBeAppliedAreSkippedAndTouchNothing) {
  const MESSAGEID twelve = Add(FOLDER_INBOX, kPlain);
  const std::string id = Text(twelve);
  OutlookExpressMessage store(2);
  EXPECT_EQ(store.DeleteItem((id + "abc").c_str()), 1);
  EXPECT_EQ(store.DeleteItem("-1"), 1);
  EXPECT_EQ(store.DeleteItem("4294967295"), 1);
  PortableItemList items{{kItemModified, VMessage("x\r\n"), id + "abc"},
                         {kItemAdded, "no message body here", "p1"},
                         {kItemDeleted, "", id + "abc"},
                         {kItemAdded, VMessage(kPlain), "p2"}};
  EXPECT_EQ(store.SetModifiedItem(items), kStoreSkipped);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].state, kItemAdded);
  EXPECT_EQ(Stored(FOLDER_INBOX, twelve), kPlain);
  EXPECT_EQ(store.GetCount(), 2);
}

TEST_F(OutlookExpressMessageStore, AChangedMessageThatCannotBeWrittenIsNotReportedAsWritten) {
  const MESSAGEID id = Add(FOLDER_INBOX, kPlain);
  OutlookExpressMessage store(2);
  for (const char* call : {"OpenMessage", "IStream::Write", "IStream::Commit"}) {
    SetFault(call);
    MessageItem item;
    item.sourceKind = 1;
    item.sourceText = "Subject: new\r\n\r\nnew\r\n";
    EXPECT_TRUE(store.WriteItem(&item, nullptr, Text(id).c_str()).empty()) << call;
    EXPECT_EQ(Stored(FOLDER_INBOX, id), kPlain) << call;
  }
  platform::hosts::mail::WriteFaults({});
  // A message that is not there is left alone; its ID comes back as the Part's callers expect.
  MessageItem item;
  item.sourceText = "x";
  EXPECT_EQ(store.WriteItem(&item, nullptr, "77"), u"77");
  EXPECT_EQ(store.GetCount(), 1);
  SetFault("CommitStream");
  EXPECT_TRUE(store.WriteItem(&item, nullptr, nullptr).empty());
  EXPECT_TRUE(item.entryID.empty());
}

TEST_F(OutlookExpressMessageStore, ReadingFollowsTheFolderOrderAtAnyPosition) {
  Add(FOLDER_INBOX, kPlain);
  const MESSAGEID second = Add(FOLDER_INBOX, std::string("Subject: z\r\n\r\nab\0cd", 20));
  OutlookExpressMessage store(2);
  struct Case {
    int position;
    std::u16string id;
    std::string source;
  };
  const Case cases[] = {{1, Ascii(Text(second)), "Subject: z\r\n\r\nab"}, {2, u"", ""}, {-1, u"", ""}};
  for (const auto& c : cases) {
    void* record = nullptr;
    EXPECT_EQ(store.ReadItem(c.position, &record), c.id) << c.position;
    EXPECT_EQ(record != nullptr, !c.id.empty());
    if (record) {
      EXPECT_EQ(static_cast<MessageItem*>(record)->sourceText, c.source);
    }
    store.FreeItem(record);
  }
  // A message that does not open still gives its record and ID, without text.
  SetFault("OpenMessage");
  void* record = nullptr;
  EXPECT_EQ(store.ReadItem(1, &record), Ascii(Text(second)));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(static_cast<MessageItem*>(record)->sourceText, "");
  EXPECT_EQ(static_cast<MessageItem*>(record)->sourceKind, 1);
  store.FreeItem(record);
}

TEST_F(OutlookExpressMessageStore, EachWalkClosesTheOneBeforeIt) {
  Add(FOLDER_INBOX, kPlain);
  Add(FOLDER_INBOX, kPlain);
  const long before = platform::hosts::OpenStoreEnumerations();
  {
    OutlookExpressMessage store(2);
    for (int pass = 0; pass < 3; ++pass) {
      EXPECT_FALSE(store.GetFirstItemSnap().Id().empty());
      EXPECT_EQ(platform::hosts::OpenStoreEnumerations(), before + 1) << pass;
    }
    void* record = nullptr;
    EXPECT_FALSE(store.ReadItem(1, &record).empty());  // a walk of its own, closed again
    store.FreeItem(record);
    EXPECT_EQ(platform::hosts::OpenStoreEnumerations(), before + 1);
  }
  EXPECT_EQ(platform::hosts::OpenStoreEnumerations(), before);
}

TEST_F(OutlookExpressMessageStore, TextsWithoutAMessageBodyGiveNoRecord) {
  OutlookExpressMessage store(2);
  EXPECT_EQ(store.TextToItem("BEGIN:VMSG\r\nBEGIN:VBODY\r\nX\r\nEND:VMSG\r\n"), nullptr);
  EXPECT_EQ(store.TextToItem("BEGIN:VMSG\r\nEND:VMSG\r\n"), nullptr);
  void* record = store.TextToItem(VMessage("X").c_str());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(static_cast<MessageItem*>(record)->sourceKind, 1);
  EXPECT_EQ(static_cast<MessageItem*>(record)->sourceText, "X");
  char* text = store.ItemToText(record);
  EXPECT_EQ(std::string(text), VMessage("X"));
  store.FreeText(text);
  store.FreeItem(record);
  store.FreeItem(nullptr);
}

}  // namespace
}  // namespace quillet
