// The mail program's store library through COM, as a client in this process reaches it, with the
// control program and a writer as other processes: folders and messages in ascending id order
// with several enumerations open, messages stored and read back byte for byte, ids never given
// twice, a writer killed mid-message, and each fault setting.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/version.h"
#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/com/com_errors.h"
#include "platform/com/inproc_server.h"
#include "platform/com/task_memory.h"
#include "platform/files/folder_layout.h"
#include "platform/files/path_map.h"
#include "platform/hosts/control_program_runner.h"
#include "platform/hosts/mail_store.h"
#include "platform/hosts/mail_store_api.h"
#include "platform/hosts/mail_store_library.h"
#include "platform/kernel/libraries.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_machine.h"

namespace {

using platform::hosts::MailProgram;
using platform::testing::ChildProcess;

struct Folder {
  STOREFOLDERID id;
  int type;
  std::string name;
  DWORD messages;
};

class MailStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    version_ = platform::version::Machine();
    platform::hosts::SetUpMailProgram(MailProgram::kWindowsMail);
    store_ = Open();
    ASSERT_NE(store_, nullptr);
    ASSERT_EQ(store_->OpenSpecialFolder(FOLDER_INBOX, 0, &inbox_), S_OK);
  }
  void TearDown() override {
    if (inbox_) inbox_->Release();
    if (store_) store_->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(platform::kernel::LibraryLoadCount(platform::hosts::kMailStoreLibraryName), 0);
    CoUninitialize();
    platform::version::SetMachine(version_);
  }

  static IStoreNamespace* Open() {
    IStoreNamespace* store = nullptr;
    if (CoCreateInstance(CLSID_StoreNamespace, nullptr, CLSCTX_SERVER, IID_IStoreNamespace,
                         reinterpret_cast<void**>(&store)) != S_OK)
      return nullptr;
    if (store->Initialize(nullptr, 0) != S_OK) {
      store->Release();
      return nullptr;
    }
    return store;
  }

  // Runs the control program; its first output line, or "exit <status>" when it failed.
  static std::string Control(std::vector<std::string> args) {
    return platform::hosts::testing::RunControlProgram(MAIL_STORE_CONTROL, std::move(args));
  }


  std::string TempFile(const std::string& content) {
    const auto path = platform::MachineRoot() / ("control-" + std::to_string(files_++) + ".eml");
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  static MESSAGEID Store(IStoreFolder* folder, const std::string& bytes) {
    IStream* stream = nullptr;
    MESSAGEID id = MESSAGEID_INVALID;
    EXPECT_EQ(folder->CreateStream(nullptr, 0, &stream, &id), S_OK);
    if (!stream) return MESSAGEID_INVALID;
    ULONG written = 0;
    EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    EXPECT_EQ(folder->CommitStream(nullptr, 0, 0, stream, id, nullptr), S_OK);
    stream->Release();
    return id;
  }

  static std::string Source(IStoreFolder* folder, MESSAGEID id) {
    IStream* stream = nullptr;
    if (folder->OpenMessage(id, IID_IStream, reinterpret_cast<void**>(&stream)) != S_OK) return "<absent>";
    STATSTG stat{};
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    std::string bytes(static_cast<std::size_t>(stat.cbSize.QuadPart), '\0');
    ULONG read = 0;
    EXPECT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), S_OK);
    EXPECT_EQ(read, bytes.size());
    stream->Release();
    return bytes;
  }

  static std::vector<MESSAGEID> Ids(IStoreFolder* folder) {
    std::vector<MESSAGEID> ids;
    MESSAGEPROPS props{};
    props.cbSize = sizeof props;
    HENUMSTORE walk = nullptr;
    for (HRESULT hr = folder->GetFirstMessage(0, 0, MESSAGEID_FIRST, &props, &walk); hr == S_OK;
         hr = folder->GetNextMessage(walk, 0, &props)) {
      ids.push_back(props.dwMessageId);
      EXPECT_EQ(folder->FreeMessageProps(&props), S_OK);
    }
    EXPECT_EQ(folder->GetMessageClose(walk), S_OK);
    return ids;
  }

  Folder Props(STOREFOLDERID id) {
    FOLDERPROPS props{};
    props.cbSize = sizeof props;
    EXPECT_EQ(store_->GetFolderProps(id, 0, &props), S_OK);
    return {props.dwFolderId, props.sfType, props.szName, props.cMessage};
  }

  platform::testing::TempMachine machine_;
  platform::version::WindowsVersion version_;
  IStoreNamespace* store_ = nullptr;
  IStoreFolder* inbox_ = nullptr;
  int files_ = 0;
};

TEST_F(MailStoreTest, MachineReportsTheMailProgramsWindows) {
  EXPECT_EQ(platform::version::Machine().major, 6u);
  EXPECT_EQ(platform::version::Machine().minor, 0u);
  platform::hosts::SetUpMailProgram(MailProgram::kOutlookExpress);
  EXPECT_EQ(platform::version::Machine().major, 5u);
  EXPECT_EQ(platform::version::Machine().minor, 1u);
}

TEST_F(MailStoreTest, RootFoldersInIdOrderWithTwoWalksOpenAtOnce) {
  // A second inbox, added by another process, comes after the first; its name is the store's
  // business, not a path.
  const std::string added = Control({"add-folder", "0", "0", "..\\Posteingang \xC3\xBC"});
  ASSERT_EQ(added.rfind("folder ", 0), 0u) << added;
  const STOREFOLDERID second = static_cast<STOREFOLDERID>(std::stoul(added.substr(7)));

  const std::vector<Folder> expected = {{1, FOLDER_INBOX, "Inbox", 0},         {2, FOLDER_OUTBOX, "Outbox", 0},
                                        {3, FOLDER_SENT, "Sent Items", 0},     {4, FOLDER_DELETED, "Deleted Items", 0},
                                        {5, FOLDER_DRAFT, "Drafts", 0},        {second, FOLDER_INBOX, "..\\Posteingang \xC3\xBC", 0}};
  FOLDERPROPS a{}, b{};
  a.cbSize = b.cbSize = sizeof(FOLDERPROPS);
  HENUMSTORE walkA = nullptr, walkB = nullptr;
  ASSERT_EQ(store_->GetFirstSubFolder(FOLDERID_ROOT, &a, &walkA), S_OK);
  ASSERT_EQ(store_->GetFirstSubFolder(FOLDERID_ROOT, &b, &walkB), S_OK);
  EXPECT_NE(walkA, walkB);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.dwFolderId, expected[i].id);
    EXPECT_EQ(a.sfType, expected[i].type);
    EXPECT_STREQ(a.szName, expected[i].name.c_str());
    EXPECT_EQ(b.dwFolderId, a.dwFolderId);
    EXPECT_EQ(store_->GetNextSubFolder(walkA, &a), i + 1 < expected.size() ? S_OK : S_FALSE);
    EXPECT_EQ(store_->GetNextSubFolder(walkB, &b), i + 1 < expected.size() ? S_OK : S_FALSE);
  }
  EXPECT_EQ(store_->GetSubFolderClose(walkA), S_OK);
  EXPECT_EQ(store_->GetSubFolderClose(walkB), S_OK);
  EXPECT_EQ(store_->GetSubFolderClose(walkB), E_INVALIDARG);

  // The new folder has no sub-folder; its directory is named by the store.
  FOLDERPROPS none{};
  none.cbSize = sizeof none;
  HENUMSTORE walk = nullptr;
  EXPECT_EQ(store_->GetFirstSubFolder(second, &none, &walk), S_FALSE);
  EXPECT_EQ(store_->GetSubFolderClose(walk), S_OK);
  IStoreFolder* folder = nullptr;
  ASSERT_EQ(store_->OpenFolder(second, 0, &folder), S_OK);
  Store(folder, "Subject: x\r\n\r\n");
  folder->Release();
  EXPECT_EQ(Props(second).messages, 1u);
  EXPECT_EQ(Props(1).messages, 0u);
  EXPECT_FALSE(std::filesystem::exists(platform::MachineRoot() / "drive_c" / "Users" / "Posteingang \xC3\xBC"));

  IStoreFolder* missing = nullptr;
  EXPECT_EQ(store_->OpenFolder(999, 0, &missing), E_INVALIDARG);
  EXPECT_EQ(missing, nullptr);
}

TEST_F(MailStoreTest, MessageStoredAsItsFileAndReadBackByteForByte) {
  std::string source = "Date: Tue, 1 Dec 2026 10:00:00 +0100\r\nSubject: Gr\xC3\xBC\xC3\x9F" "e\r\n\r\nbody\r\n";
  source.push_back('\0');  // writers store the terminating zero with the text
  source += std::string(70000, 'x');  // longer than one read of the store's copy loop
  const MESSAGEID id = Store(inbox_, source);
  EXPECT_EQ(Source(inbox_, id), source);

  // The message is a file of its own under the user's local application data.
  platform::files::HostPath file;
  ASSERT_EQ(platform::files::ResolvePath(u"C:\\Users\\" + platform::files::UserName() +
                                             u"\\AppData\\Local\\Microsoft\\Windows Mail\\Local Folders\\Inbox\\" +
                                             std::u16string(u"00000001.eml"),
                                         platform::files::PathUse::kFile, &file),
            ERROR_SUCCESS);
  ASSERT_EQ(id, 1u);
  std::ifstream in(file.host, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), source);

  // As a MIME message: the root body's Date header as text.
  IMimeMessage* message = nullptr;
  ASSERT_EQ(inbox_->OpenMessage(id, IID_IMimeMessage, reinterpret_cast<void**>(&message)), S_OK);
  HBODY root = nullptr;
  ASSERT_EQ(message->GetBody(IBL_ROOT, nullptr, &root), S_OK);
  PROPVARIANT date;
  PropVariantInit(&date);
  date.vt = VT_LPSTR;
  ASSERT_EQ(message->GetBodyProp(root, PIDTOSTR(PID_HDR_DATE), 0, &date), S_OK);
  EXPECT_EQ(date.vt, VT_LPSTR);
  EXPECT_STREQ(date.pszVal, "Tue, 1 Dec 2026 10:00:00 +0100");
  PropVariantClear(&date);
  message->Release();

  // Overwritten through its own stream (written from the start, no seek) and committed: a new
  // namespace reads the new bytes, the old tail beyond them kept.
  IStream* stream = nullptr;
  ASSERT_EQ(inbox_->OpenMessage(id, IID_IStream, reinterpret_cast<void**>(&stream)), S_OK);
  const std::string changed = "Subject: changed\r\n\r\n";
  ASSERT_EQ(stream->Write(changed.c_str(), static_cast<ULONG>(changed.size() + 1), nullptr), S_OK);
  ASSERT_EQ(stream->Commit(STGC_ONLYIFCURRENT), S_OK);
  stream->Release();
  IStoreNamespace* other = Open();
  ASSERT_NE(other, nullptr);
  IStoreFolder* otherInbox = nullptr;
  ASSERT_EQ(other->OpenFolder(1, 0, &otherInbox), S_OK);
  const std::string reread = Source(otherInbox, id);
  EXPECT_EQ(reread.substr(0, changed.size() + 1), changed + '\0');
  EXPECT_EQ(reread.size(), source.size());
  otherInbox->Release();
  other->Release();

  // A message without a Date header, and a message the folder does not hold.
  const MESSAGEID bare = Store(inbox_, "Subject: none\r\n\r\nDate: in the body\r\n");
  ASSERT_EQ(inbox_->OpenMessage(bare, IID_IMimeMessage, reinterpret_cast<void**>(&message)), S_OK);
  ASSERT_EQ(message->GetBody(IBL_ROOT, nullptr, &root), S_OK);
  PropVariantInit(&date);
  date.vt = VT_LPSTR;
  EXPECT_EQ(message->GetBodyProp(root, PIDTOSTR(PID_HDR_DATE), 0, &date), MIME_E_NOT_FOUND);
  message->Release();
  EXPECT_EQ(inbox_->OpenMessage(12345, IID_IStream, reinterpret_cast<void**>(&stream)), E_INVALIDARG);
  IStoreFolder* outbox = nullptr;
  ASSERT_EQ(store_->OpenSpecialFolder(FOLDER_OUTBOX, 0, &outbox), S_OK);
  EXPECT_EQ(outbox->OpenMessage(id, IID_IStream, reinterpret_cast<void**>(&stream)), E_INVALIDARG);
  outbox->Release();
}

TEST_F(MailStoreTest, MessagesInIdOrderWithSeveralWalksOpenAtOnce) {
  std::vector<MESSAGEID> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(Store(inbox_, "Subject: " + std::to_string(i) + "\r\n\r\n"));
  MESSAGEPROPS a{}, b{};
  a.cbSize = b.cbSize = sizeof(MESSAGEPROPS);
  HENUMSTORE walkA = nullptr, walkB = nullptr;
  ASSERT_EQ(inbox_->GetFirstMessage(0, 0, MESSAGEID_FIRST, &a, &walkA), S_OK);
  EXPECT_EQ(a.dwMessageId, ids[0]);
  ASSERT_EQ(inbox_->GetNextMessage(walkA, 0, &a), S_OK);
  ASSERT_EQ(inbox_->GetFirstMessage(0, 0, MESSAGEID_FIRST, &b, &walkB), S_OK);
  EXPECT_EQ(a.dwMessageId, ids[1]);
  EXPECT_EQ(b.dwMessageId, ids[0]);
  // A message deleted ahead of a walk is not given; the walk goes on after it.
  MESSAGEID gone = ids[2];
  MESSAGEIDLIST list{sizeof(MESSAGEIDLIST), 1, &gone};
  EXPECT_EQ(inbox_->DeleteMessages(&list, 0, nullptr), S_OK);
  ASSERT_EQ(inbox_->GetNextMessage(walkA, 0, &a), S_OK);
  EXPECT_EQ(a.dwMessageId, ids[3]);
  EXPECT_EQ(inbox_->GetNextMessage(walkA, 0, &a), S_FALSE);
  ASSERT_EQ(inbox_->GetNextMessage(walkB, 0, &b), S_OK);
  EXPECT_EQ(b.dwMessageId, ids[1]);
  EXPECT_EQ(inbox_->GetMessageClose(walkA), S_OK);
  EXPECT_EQ(inbox_->GetMessageClose(walkB), S_OK);
  EXPECT_EQ(inbox_->GetNextMessage(walkB, 0, &b), E_INVALIDARG);
  EXPECT_EQ(Ids(inbox_), (std::vector<MESSAGEID>{ids[0], ids[1], ids[3]}));
  EXPECT_EQ(Props(1).messages, 3u);
  EXPECT_EQ(inbox_->DeleteMessages(&list, 0, nullptr), E_INVALIDARG);  // already gone

  IStoreFolder* outbox = nullptr;
  ASSERT_EQ(store_->OpenSpecialFolder(FOLDER_OUTBOX, 0, &outbox), S_OK);
  HENUMSTORE walk = nullptr;
  EXPECT_EQ(outbox->GetFirstMessage(0, 0, MESSAGEID_FIRST, &a, &walk), S_FALSE);
  EXPECT_EQ(outbox->GetMessageClose(walk), S_OK);
  outbox->Release();
}

TEST_F(MailStoreTest, IdsNeverGivenTwice) {
  const MESSAGEID first = Store(inbox_, "a");
  const MESSAGEID second = Store(inbox_, "b");
  MESSAGEID both[] = {first, second};
  MESSAGEIDLIST list{sizeof(MESSAGEIDLIST), 2, both};
  ASSERT_EQ(inbox_->DeleteMessages(&list, 0, nullptr), S_OK);
  // A stream made and dropped still used its id.
  IStream* dropped = nullptr;
  MESSAGEID droppedId = 0;
  ASSERT_EQ(inbox_->CreateStream(nullptr, 0, &dropped, &droppedId), S_OK);
  dropped->Release();
  const MESSAGEID third = Store(inbox_, "c");
  EXPECT_EQ(std::set<MESSAGEID>({first, second, droppedId, third}).size(), 4u);
  EXPECT_GT(third, droppedId);

  // The next id is settable from another process, upward only; ids with the top bit set are ids
  // like any other.
  EXPECT_EQ(Control({"next-id", "0x80000000"}), "");
  EXPECT_NE(Control({"next-id", "2"}), "");
  IStoreNamespace* other = Open();
  ASSERT_NE(other, nullptr);
  IStoreFolder* otherInbox = nullptr;
  ASSERT_EQ(other->OpenFolder(1, 0, &otherInbox), S_OK);
  EXPECT_EQ(Store(otherInbox, "d"), 0x80000000u);
  EXPECT_EQ(Store(inbox_, "e"), 0x80000001u);
  EXPECT_EQ(Ids(otherInbox), (std::vector<MESSAGEID>{third, 0x80000000u, 0x80000001u}));
  otherInbox->Release();
  other->Release();

  // A commit under an id that was not reserved, or is already stored, fails.
  IStream* stream = nullptr;
  MESSAGEID id = 0;
  ASSERT_EQ(inbox_->CreateStream(nullptr, 0, &stream, &id), S_OK);
  EXPECT_EQ(inbox_->CommitStream(nullptr, 0, 0, stream, third, nullptr), E_INVALIDARG);
  EXPECT_EQ(inbox_->CommitStream(nullptr, 0, 0, stream, 0x7FFFFFFF, nullptr), E_INVALIDARG);
  EXPECT_EQ(inbox_->CommitStream(nullptr, 0, 0, stream, id, nullptr), S_OK);
  EXPECT_EQ(inbox_->CommitStream(nullptr, 0, 0, stream, id, nullptr), E_INVALIDARG);
  stream->Release();
}

TEST_F(MailStoreTest, ControlProgramAddsReplacesAndDeletes) {
  const std::string added = Control({"add", "1", TempFile("Subject: from control\r\n\r\nbody")});
  ASSERT_EQ(added.rfind("id ", 0), 0u) << added;
  const std::string id = added.substr(3);
  const MESSAGEID messageId = static_cast<MESSAGEID>(std::stoul(id));
  EXPECT_EQ(Source(inbox_, messageId), "Subject: from control\r\n\r\nbody");
  EXPECT_EQ(Control({"replace", "1", id, TempFile("Subject: replaced\r\n\r\n")}), "");
  EXPECT_EQ(Source(inbox_, messageId), "Subject: replaced\r\n\r\n");
  EXPECT_EQ(Control({"delete", "1", id}), "");
  EXPECT_EQ(Source(inbox_, messageId), "<absent>");
  EXPECT_NE(Control({"delete", "1", id}), "");
  EXPECT_NE(Control({"add", "77", TempFile("x")}), "");  // no such folder
}

TEST_F(MailStoreTest, WriterKilledMidMessageLeavesEachMessageWholeOrAbsent) {
  // Each round kills a writer while the store puts one of its messages on disk; where in that
  // work the kill lands varies, so there are several rounds.
  for (const char* line : {"stored 0", "stored 1", "stored 0", "stored 1", "stored 0", "stored 1", "stored 0", "stored 1"}) {
    SCOPED_TRACE(line);
    platform::testing::ChildOptions options;
    options.environment = {{"PLATFORM_ROOT", platform::MachineRoot().string()}};
    std::string error;
    auto writer = ChildProcess::Start({MAIL_STORE_TEST_WRITER}, options, &error);
    ASSERT_NE(writer, nullptr) << error;
    ASSERT_TRUE(writer->WaitLine(line, platform::testing::kTransferMs)) << writer->Describe();
    ::kill(writer->pid(), SIGKILL);
    ASSERT_TRUE(writer->WaitExit(platform::testing::kReadyMs));
  }
  const std::vector<MESSAGEID> ids = Ids(inbox_);
  EXPECT_GE(ids.size(), 4u);  // the messages stored before each kill
  for (MESSAGEID id : ids) {
    SCOPED_TRACE(id);
    const std::string source = Source(inbox_, id);
    const std::size_t end = source.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    ASSERT_EQ(source.substr(0, 10), "X-Length: ");
    EXPECT_EQ(std::stoul(source.substr(10, end - 10)), source.size() - end - 4);
  }
}

// Faults set from another process, each giving its answer.
TEST_F(MailStoreTest, FaultSettingsGiveTheirAnswers) {
  struct Case {
    std::vector<std::string> fault;
    std::vector<std::string> clear;
    std::string call;
    HRESULT expected;
  };
  const Case cases[] = {
      {{"fault", "absent", "on"}, {"fault", "absent", "off"}, "CoCreateInstance", CLASS_E_CLASSNOTAVAILABLE},
      {{"fault", "initialize", "0x80004004"}, {"fault", "initialize", "off"}, "Initialize", E_ABORT},
      {{"fault", "initialize", "1"}, {"fault", "initialize", "off"}, "Initialize", S_FALSE},
      {{"fault", "empty-root", "on"}, {"fault", "empty-root", "off"}, "GetFirstSubFolder", S_FALSE},
      {{"fault", "call", "CommitStream", "0x80004004"}, {"fault", "call", "off"}, "CommitStream", E_ABORT},
      {{"fault", "call", "OpenMessage", "0x80004003"}, {"fault", "call", "off"}, "OpenMessage", E_POINTER},
      {{"fault", "call", "GetFirstMessage", "0x80004004"}, {"fault", "call", "off"}, "GetFirstMessage", E_ABORT},
      {{"fault", "call", "DeleteMessages", "0x80004003"}, {"fault", "call", "off"}, "DeleteMessages", E_POINTER},
      {{"fault", "call", "IStream::Read", "0x80004004"}, {"fault", "call", "off"}, "IStream::Read", E_ABORT},
  };
  const MESSAGEID id = Store(inbox_, "Subject: s\r\n\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_EQ(Control(c.fault), "");
    HRESULT hr = S_OK;
    if (c.call == "CoCreateInstance" || c.call == "Initialize") {
      IStoreNamespace* store = nullptr;
      hr = CoCreateInstance(CLSID_StoreNamespace, nullptr, CLSCTX_SERVER, IID_IStoreNamespace,
                            reinterpret_cast<void**>(&store));
      if (store) {
        hr = store->Initialize(nullptr, 0);
        store->Release();
      }
    } else if (c.call == "GetFirstSubFolder") {
      FOLDERPROPS props{};
      props.cbSize = sizeof props;
      HENUMSTORE walk = nullptr;
      hr = store_->GetFirstSubFolder(FOLDERID_ROOT, &props, &walk);
      store_->GetSubFolderClose(walk);
    } else if (c.call == "CommitStream") {
      IStream* stream = nullptr;
      MESSAGEID newId = 0;
      ASSERT_EQ(inbox_->CreateStream(nullptr, 0, &stream, &newId), S_OK);
      hr = inbox_->CommitStream(nullptr, 0, 0, stream, newId, nullptr);
      stream->Release();
    } else if (c.call == "OpenMessage") {
      IStream* stream = nullptr;
      hr = inbox_->OpenMessage(id, IID_IStream, reinterpret_cast<void**>(&stream));
      EXPECT_EQ(stream, nullptr);
    } else if (c.call == "GetFirstMessage") {
      MESSAGEPROPS props{};
      props.cbSize = sizeof props;
      HENUMSTORE walk = nullptr;
      hr = inbox_->GetFirstMessage(0, 0, MESSAGEID_FIRST, &props, &walk);
    } else if (c.call == "DeleteMessages") {
      MESSAGEID ids[] = {id};
      MESSAGEIDLIST list{sizeof(MESSAGEIDLIST), 1, ids};
      hr = inbox_->DeleteMessages(&list, 0, nullptr);
    } else if (c.call == "IStream::Read") {
      IStream* stream = nullptr;
      ASSERT_EQ(inbox_->OpenMessage(id, IID_IStream, reinterpret_cast<void**>(&stream)), S_OK);
      char buffer[8];
      hr = stream->Read(buffer, sizeof buffer, nullptr);
      stream->Release();
    }
    EXPECT_EQ(hr, c.expected);
    ASSERT_EQ(Control(c.clear), "");
  }
  // Cleared, everything answers again, and the message was never touched.
  EXPECT_EQ(Source(inbox_, id), "Subject: s\r\n\r\n");
  IStoreNamespace* again = Open();
  ASSERT_NE(again, nullptr);
  again->Release();
}

TEST(MailStoreAbsent, DefaultMachineHasNoStoreClass) {
  platform::testing::TempMachine machine;
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  platform::hosts::RegisterMailStoreLibrary();
  IStoreNamespace* store = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_StoreNamespace, nullptr, CLSCTX_SERVER, IID_IStoreNamespace,
                             reinterpret_cast<void**>(&store)),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

}  // namespace
