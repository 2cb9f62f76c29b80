#include "application/library/quillet/quillet_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "application/library/quillet/client_container.h"
#include "application/library/quillet/client_selection.h"
#include "application/library/quillet/library_state.h"
#include "application/library/quillet/snapshot_store.h"
#include "platform/base/clock.h"
#include "platform/base/version.h"
#include "platform/com/apartment.h"
#include "platform/files/files.h"
#include "platform/hosts/mail_store_library.h"
#include "platform/testing/temp_machine.h"

namespace quillet {
namespace {

// A store over an in-memory list: texts "BAD" do not parse, records are the texts themselves and
// get the IDs "new-1", "new-2" ... when written as new items.
class ListStore : public SnapshotStore {
 public:
  ListStore() : SnapshotStore(u"liststore.snap") {}

  std::vector<std::string> deleted;
  std::vector<std::string> ids;
  std::vector<std::string> texts;
  int stopAfterReads = -1;

  int GetCount() override { return static_cast<int>(ids.size()); }
  ItemSnap GetFirstItemSnap() override {
    walk_ = 0;
    return GetNextItemSnap();
  }
  ItemSnap GetNextItemSnap() override {
    ItemSnap snap{};
    if (walk_ < ids.size()) IdToField(ids[walk_++], snap.itemId);
    return snap;
  }
  WString ReadItem(int position, void** record) override {
    if (stopAfterReads == 0) g_abortFlag = 1;
    if (stopAfterReads > 0) --stopAfterReads;
    *record = new std::string(texts.at(static_cast<std::size_t>(position)));
    return Ascii(ids.at(static_cast<std::size_t>(position)));
  }
  char* ItemToText(void* record) override { return strdup(static_cast<std::string*>(record)->c_str()); }
  void FreeText(char* text) override { std::free(text); }
  void* TextToItem(const char* text) override { return std::strcmp(text, "BAD") == 0 ? nullptr : new std::string(text); }
  void FreeItem(void* record) override { delete static_cast<std::string*>(record); }
  WString WriteItem(void* record, int*, const char* id) override {
    if (id) return Ascii(id);
    ids.push_back("new-" + std::to_string(ids.size() + 1));
    texts.push_back(*static_cast<std::string*>(record));
    return Ascii(ids.back());
  }
  HRESULT DeleteItem(const char* id) override {
    deleted.emplace_back(id);
    return S_OK;
  }

 private:
  std::size_t walk_ = 0;
};

// A caller's chain: a head and malloc'd nodes, as ClearTheList releases them.
class Chain {
 public:
  Chain() = default;
  ~Chain() { ClearTheList(&head_); }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  PortableItemNode* head() { return &head_; }
  PortableItemNode* Add(std::int32_t state, const char* text, const char* id) {
    auto* node = static_cast<PortableItemNode*>(std::calloc(1, sizeof(PortableItemNode)));
    node->state = state;
    if (text) {
      node->text = strdup(text);
      node->textLength = static_cast<std::int32_t>(std::strlen(text) + 1);
    }
    IdToField(id, node->itemId);
    PortableItemNode** tail = &head_.next;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return node;
  }
  std::vector<PortableItemNode*> Nodes() {
    std::vector<PortableItemNode*> nodes;
    for (PortableItemNode* node = head_.next; node; node = node->next) nodes.push_back(node);
    return nodes;
  }

 private:
  PortableItemNode head_{};
};

std::string IdOf(const PortableItemNode* node) { return std::string(node->itemId); }

class LibraryInterface : public ::testing::Test {
 protected:
  void TearDown() override {
    g_isClient = 0;
    g_partnerName.clear();
    g_abortFlag = 0;
    platform::version::SetMachine(platform::version::WindowsVersion{});
  }

  platform::testing::TempMachine machine_;
};

TEST_F(LibraryInterface, ClientInstancesFollowTheMachine) {
  IClient* client = reinterpret_cast<IClient*>(0x1);
  // Windows 7 without Outlook carries none of the three programs.
  for (int type : {0, 1, 2, 3, -1}) {
    EXPECT_EQ(CreateClientInstanceHandle(type, &client), 0) << type;
    EXPECT_EQ(client, nullptr);
  }
  EXPECT_EQ(CreateClientInstance(kClientOutlook, nullptr), 0);
  EXPECT_EQ(DestroyClientInstance(nullptr), 0);
  EXPECT_EQ(DestroyClientInstanceHandle(nullptr), 0);

  platform::version::SetMachine(platform::version::Parse("6.0.6002").value());
  ASSERT_EQ(CreateClientInstance(kClientWindowsMail, &client), 1);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(DestroyClientInstanceHandle(client), 1);
}

TEST_F(LibraryInterface, ClientObjectHandsOutOneStorePerKind) {
  // A machine with Windows Mail, whose message stores reach its store library.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  platform::hosts::SetUpMailProgram(platform::hosts::MailProgram::kWindowsMail);
  g_isClient = 1;
  IClient* client = nullptr;
  ASSERT_EQ(CreateClientInstanceHandle(kClientWindowsMail, &client), 1);
  IOutLook* stores[6] = {};
  const int kinds[6] = {kKindContacts, kKindInbox, kKindOutbox, kKindSentMail, kKindNotes, kKindCalendar};
  const int results[6] = {0, 0, 0, 0, 1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(QuerryInterfaceHandle(client, kinds[i], &stores[i]), results[i]) << kinds[i];
  EXPECT_EQ(stores[4], nullptr);  // Windows Mail keeps no notes
  for (int i : {0, 1, 2, 3, 5}) ASSERT_NE(stores[i], nullptr) << kinds[i];
  EXPECT_NE(stores[1], stores[2]);
  IOutLook* again = nullptr;
  EXPECT_EQ(QuerryInterfaceHandle(client, kKindInbox, &again), 0);
  EXPECT_EQ(again, stores[1]);
  EXPECT_EQ(QuerryInterfaceHandle(client, 3, &again), E_NOTIMPL);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(QuerryInterfaceHandle(nullptr, kKindInbox, &again), E_FAIL);
  EXPECT_EQ(QuerryInterfaceHandle(nullptr, kKindInbox, nullptr), E_FAIL);

  // Each store holds its snapshot file open, unshared, until the client object goes.
  const WString prefix = GetSaveFilePrefix();
  for (const char16_t* name : {u"wab.snap", u"oemessageinbox.snap", u"oemessageoutbox.snap", u"oemessagesendbox.snap",
                               u"WindowsMailCalendar.snap"}) {
    const WString path = prefix + name;
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    const HANDLE other = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  }
  EXPECT_EQ(GetItemCount(stores[0]), 0);
  EXPECT_EQ(DestroyClientInstance(client), 1);
  const HANDLE reopened = CreateFileW((prefix + u"wab.snap").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reopened, INVALID_HANDLE_VALUE);
  CloseHandle(reopened);
  CoUninitialize();
}

TEST_F(LibraryInterface, StoresOfEachClientType) {
  platform::version::SetMachine(platform::version::Parse("5.1.2600").value());
  IClient* client = nullptr;
  ASSERT_EQ(CreateClientInstance(kClientOutlookExpress, &client), 1);
  IOutLook* store = nullptr;
  EXPECT_EQ(client->GetItem(kKindCalendar, &store), 1);
  EXPECT_EQ(store, nullptr);
  EXPECT_EQ(client->GetItem(kKindSentMail, &store), 0);
  EXPECT_NE(store, nullptr);
  EXPECT_EQ(client->GetItem(kKindContacts, nullptr), E_POINTER);
  DestroyClientInstance(client);

  // The same client object, once the machine no longer carries the program, hands out nothing.
  WindowsItemContiner outlook(kClientOutlook);
  EXPECT_EQ(outlook.GetItem(kKindNotes, &store), 1);
  EXPECT_EQ(store, nullptr);
}

TEST_F(LibraryInterface, ModifiedItemsBecomeANewChain) {
  ListStore store;
  store.ids = {"a", "b"};
  store.texts = {"text a", "text b"};
  Chain chain;
  ASSERT_EQ(GetModifiedItem(&store, nullptr, 1, chain.head()), 0);
  const auto nodes = chain.Nodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->state, kItemAdded);
  EXPECT_STREQ(nodes[0]->text, "text a");
  EXPECT_EQ(nodes[0]->textLength, 7);
  EXPECT_EQ(IdOf(nodes[1]), "b");
  EXPECT_EQ(GetItemCount(&store), 2);
  EXPECT_EQ(GetModifiedItem(nullptr, nullptr, 1, chain.head()), E_FAIL);
  EXPECT_EQ(GetModifiedItem(&store, nullptr, 1, nullptr), E_FAIL);
}

TEST_F(LibraryInterface, StoppedExchangeLeavesTheChainAndClearsTheFlag) {
  ListStore store;
  store.ids = {"a", "b"};
  store.texts = {"text a", "text b"};
  store.stopAfterReads = 0;
  Chain chain;
  PortableItemNode* kept = chain.Add(kItemAdded, "old", "old");
  EXPECT_EQ(GetModifiedItem(&store, nullptr, 1, chain.head()), 1);
  EXPECT_EQ(chain.head()->next, kept);
  EXPECT_EQ(g_abortFlag.load(), 0);

  SetAbortFlag(1);
  EXPECT_EQ(SetModifiedItem(&store, chain.head()), 1);
  EXPECT_EQ(g_abortFlag.load(), 0);
  EXPECT_EQ(IdOf(kept), "old");
}

TEST_F(LibraryInterface, AppliedItemsGetTheirNewIdsBack) {
  ListStore store;
  Chain chain;
  PortableItemNode* deleted = chain.Add(kItemDeleted, nullptr, "A");
  PortableItemNode* added = chain.Add(kItemAdded, "B text", "B");
  ASSERT_EQ(SetModifiedItem(&store, chain.head()), 0);
  EXPECT_EQ(IdOf(deleted), "A");
  EXPECT_EQ(IdOf(added), "new-1");
  EXPECT_EQ(store.deleted, std::vector<std::string>{"A"});

  // Items that cannot be applied keep their IDs; the rest still get theirs, and the result says so.
  Chain mixed;
  PortableItemNode* bad = mixed.Add(kItemAdded, "BAD", "x");
  PortableItemNode* empty = mixed.Add(kItemAdded, "", "y");
  PortableItemNode* noText = mixed.Add(kItemModified, nullptr, "z");
  PortableItemNode* good = mixed.Add(kItemAdded, "C text", "C");
  PortableItemNode* modified = mixed.Add(kItemModified, "D text", "D");
  EXPECT_EQ(SetModifiedItem(&store, mixed.head()), 2);
  EXPECT_EQ(IdOf(bad), "x");
  EXPECT_EQ(IdOf(empty), "y");
  EXPECT_EQ(IdOf(noText), "z");
  EXPECT_EQ(IdOf(good), "new-2");
  EXPECT_EQ(IdOf(modified), "D");
  EXPECT_EQ(SetModifiedItem(&store, nullptr), E_FAIL);
}

TEST_F(LibraryInterface, UnhandledItemsAreSavedAndCleared) {
  ListStore store;
  Chain chain;
  chain.Add(kItemDeleted, nullptr, "gone");
  chain.Add(kItemAdded, "text", "kept");
  SaveUnhandledItems(&store, chain.head());
  SaveUnhandledItems(nullptr, chain.head());
  const WString path = store.GetUnhandledPath();
  const auto records = ReadChangeRecords(path);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].state, kItemDeleted);
  EXPECT_EQ(IdFromField(records[1].itemId), "kept");

  // The next exchange reports the unhandled deletion.
  Chain out;
  ASSERT_EQ(GetModifiedItem(&store, nullptr, 1, out.head()), 0);
  ASSERT_EQ(out.Nodes().size(), 1u);
  EXPECT_EQ(out.Nodes()[0]->state, kItemDeleted);
  EXPECT_EQ(out.Nodes()[0]->text, nullptr);
  EXPECT_EQ(IdOf(out.Nodes()[0]), "gone");

  ClearUnhandledItems(&store);
  ClearUnhandledItems(nullptr);
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(LibraryInterface, UpdateTimestampReportsTheStoreAndPauses) {
  platform::clock::VirtualClock::Options options;
  options.runUntilIdle = true;
  platform::clock::VirtualClock clock(options);
  ListStore store;
  store.ids = {"a"};
  store.texts = {"text a"};
  const ULONGLONG before = GetTickCount64();
  EXPECT_EQ(UpdateTimestamp(&store), 0);
  EXPECT_GE(GetTickCount64() - before, 2000u);
  EXPECT_EQ(UpdateTimestamp(nullptr), E_FAIL);

  // A store without its snapshot file reports that it did nothing.
  class NoFileStore : public WindowsItemAbs {} noFile;
  EXPECT_EQ(UpdateTimestamp(&noFile), 1);
}

TEST_F(LibraryInterface, ClearTheListReleasesEveryNode) {
  EXPECT_EQ(ClearTheList(nullptr), 0);
  PortableItemNode head{};
  EXPECT_EQ(ClearTheList(&head), 1);
  Chain chain;
  chain.Add(kItemAdded, "one", "1");
  chain.Add(kItemDeleted, nullptr, "2");
  EXPECT_EQ(ClearTheList(chain.head()), 1);
  EXPECT_EQ(chain.head()->next, nullptr);
}

TEST_F(LibraryInterface, SettingsAndFolders) {
  EXPECT_EQ(SetIsClient(1), 1);
  EXPECT_EQ(g_isClient, 1);
  EXPECT_EQ(SetAbortFlag(42), 42);
  EXPECT_EQ(g_abortFlag.load(), 42);
  SetAbortFlag(0);
  LoadEngine();
  SaveEngine();

  EXPECT_EQ(InitQuilletHandle("\\phone"), 1);
  EXPECT_EQ(g_partnerName, u"\\phone");
  EXPECT_EQ(InitQuilletHandle(nullptr), 1);
  EXPECT_EQ(g_partnerName, u"\\phone");
  EXPECT_EQ(g_isClient, 1);
  EXPECT_EQ(UninitQuilletHandle(), 1);
  EXPECT_EQ(UninitQuillet(), 1);
  // The library enters the thread's apartment at each start and never leaves it (its callers'
  // threads end instead); this thread goes on to other tests, so it leaves both entries here.
  CoUninitialize();
  CoUninitialize();

  const WString data = DataFolder();
  char buffer[260];
  ASSERT_EQ(GetTemplatePath(1, buffer), 1);
  EXPECT_EQ(Ascii(buffer), data + u"\\client");
  ASSERT_EQ(GetTemplatePath(0, buffer), 1);
  EXPECT_EQ(Ascii(buffer), data + u"\\server");
  EXPECT_NE(GetFileAttributesW((data + u"\\server").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetTemplatePath(1, nullptr), 0);
}

TEST_F(LibraryInterface, ReplaceStringNeverSearchesItsReplacement) {
  struct Case {
    const char* text;
    const char* find;
    const char* replacement;
    const char* result;
  } const cases[] = {
      {"abca", "a", "aa", "aabcaa"}, {"a\nb\n", "\n", "\r\n", "a\r\nb\r\n"}, {"xxxx", "xx", "y", "yy"},
      {"abc", "", "z", "abc"},       {"abc", "b", "", "ac"},               {"", "a", "b", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(ReplaceString(text, c.find, c.replacement), c.result) << c.text;
    EXPECT_EQ(text, c.result);
  }
}

}  // namespace
}  // namespace quillet
