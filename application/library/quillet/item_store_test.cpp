#include "application/library/quillet/item_store.h"

#include <gtest/gtest.h>

#include <bit>
#include <stdexcept>

#include "application/library/quillet/library_state.h"
#include "application/library/quillet/sync_folders.h"
#include "application/library/quillet/test_support.h"
#include "platform/files/files.h"
#include "platform/testing/temp_machine.h"

namespace quillet {
namespace {

using testing::Date;

struct FakeItem {
  std::string id;
  DATE modified = 0;
  DATE created = 0;
  std::string text;
};

// A store over items in memory with its snapshot file in the per-partner folder. Texts "BAD"
// do not parse; records "FAIL" and "THROW" do not store; an item "UNREADABLE" cannot be read.
class FakeStore : public WindowsItemAbs {
 public:
  explicit FakeStore(std::vector<FakeItem> initial = {})
      : items(std::move(initial)), snap_(GetSaveFilePrefix() + u"fake.snap") {}
  ~FakeStore() override { EXPECT_EQ(live, 0) << "records or texts not given back"; }

  std::vector<FakeItem> items;
  std::vector<std::string> calls;
  HRESULT deleteResult = S_OK;
  int live = 0;

  WString ReadItem(int position, void** record) override {
    calls.push_back("read " + std::to_string(position));
    *record = nullptr;
    if (position < 0 || position >= GetCount()) return {};
    *record = new FakeItem(items[position]);
    ++live;
    return items[position].text == "UNREADABLE" ? WString() : Ascii(items[position].id);
  }
  WString WriteItem(void* record, int* unused, const char* id) override {
    EXPECT_EQ(*unused, 0);
    auto* item = static_cast<FakeItem*>(record);
    if (item->text == "FAIL") return {};
    if (item->text == "THROW") throw std::runtime_error("store failed");
    if (!id) {
      item->id = "new" + std::to_string(++created_);
      items.push_back(*item);
      return Ascii(item->id);
    }
    for (auto& existing : items)
      if (existing.id == id) {
        existing.text = item->text;
        return Ascii(id);
      }
    return {};
  }
  int GetCount() override { return static_cast<int>(items.size()); }
  HRESULT DeleteItem(const char* id) override {
    calls.push_back(std::string("delete ") + id);
    if (FAILED(deleteResult)) return deleteResult;
    const auto erased = std::erase_if(items, [id](const FakeItem& item) { return item.id == id; });
    return erased ? S_OK : S_FALSE;
  }
  void* TextToItem(const char* text) override {
    if (std::string_view(text) == "BAD") return nullptr;
    ++live;
    return new FakeItem{"", 0, 0, text};
  }
  char* ItemToText(void* record) override {
    const std::string& text = static_cast<FakeItem*>(record)->text;
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    ++live;
    return copy;
  }
  ItemSnap GetFirstItemSnap() override {
    calls.push_back("first");
    cursor_ = 0;
    return SnapAt(cursor_);
  }
  ItemSnap GetNextItemSnap() override {
    calls.push_back("next");
    return SnapAt(++cursor_);
  }
  void FreeItem(void* record) override {
    if (!record) return;
    --live;
    delete static_cast<FakeItem*>(record);
  }
  void FreeText(char* text) override {
    if (!text) return;
    --live;
    delete[] text;
  }
  const SnapFile* GetSnapFile() override { return &snap_; }

 private:
  ItemSnap SnapAt(std::size_t index) const {
    ItemSnap snap{};
    if (index < items.size()) {
      snap.modifiedTime = items[index].modified;
      snap.createdTime = items[index].created;
      IdToField(items[index].id, snap.itemId);
    }
    return snap;
  }

  SnapFile snap_;
  std::size_t cursor_ = 0;
  int created_ = 0;
};

// Record bytes built by hand, as the Windows program writes them.
std::string Le32(std::int32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i)));
  return bytes;
}
std::string Le64(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(bits >> (8 * i)));
  return bytes;
}
std::string IdBytes(std::string id) {
  id.resize(512, '\0');
  return id;
}
std::string SnapBytes(const std::vector<FakeItem>& items) {
  std::string bytes;
  for (const auto& item : items) bytes += Le64(item.modified) + Le64(item.created) + IdBytes(item.id);
  return bytes;
}
struct Change {
  std::int32_t state;
  std::string id;
  bool operator==(const Change&) const = default;
};
std::string ChangeBytes(const std::vector<Change>& changes) {
  std::string bytes;
  for (const auto& change : changes) bytes += Le32(change.state) + IdBytes(change.id);
  return bytes;
}
std::vector<Change> Changes(const PortableItemList& items) {
  std::vector<Change> changes;
  for (const auto& item : items) changes.push_back({item.state, item.itemId});
  return changes;
}

const DATE kAnchor = Date(2026, 12, 1, 12);
const DATE kBefore = Date(2026, 11, 30, 8);
const DATE kAfter = Date(2026, 12, 2, 9);
constexpr const char* kAnchorText = "20261201T120000Z";

FakeItem Item(std::string id, DATE modified) { return {id, modified, Date(2026, 1, 1), "text of " + id}; }

class ItemStore : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    AddedItems().clear();
    ModifiedItems().clear();
    DeletedItems().clear();
    g_abortFlag = 0;
  }

  WString Path(std::u16string_view name) const { return GetSaveFilePrefix() + WString(name); }
  // Files of the store; the snapshot before the store opens it.
  void WriteSnapshot(const std::vector<FakeItem>& items) const {
    ASSERT_TRUE(WriteFileBytes(Path(u"fake.snap"), SnapBytes(items)));
  }
  std::string Read(std::u16string_view name) const { return ReadFileBytes(Path(name)).value_or("<none>"); }

  platform::testing::TempMachine machine_;
};

TEST_F(ItemStore, ReportsChangesAgainstSnapshotAnchorAndRememberedFiles) {
  struct Case {
    const char* name;
    std::vector<FakeItem> snapshot;
    std::vector<FakeItem> store;
    std::vector<Change> pending;
    std::vector<Change> unhandled;
    const char* anchor;
    int mode;
    std::vector<Change> expected;
  };
  const Case cases[] = {
      {"first exchange", {}, {Item("A", kBefore), Item("B", kAfter)}, {}, {}, nullptr, 1, {{1, "A"}, {1, "B"}}},
      {"new since snapshot", {Item("A", kBefore)}, {Item("A", kBefore), Item("B", kBefore)}, {}, {}, kAnchorText, 1,
       {{1, "B"}}},
      {"at the anchor, mode 1", {Item("A", kAnchor)}, {Item("A", kAnchor)}, {}, {}, kAnchorText, 1, {{0, "A"}}},
      {"at the anchor, mode 0", {Item("A", kAnchor)}, {Item("A", kAnchor)}, {}, {}, kAnchorText, 0, {{0, "A"}}},
      {"before the anchor, mode 1", {Item("A", kBefore)}, {Item("A", kBefore)}, {}, {}, kAnchorText, 1, {}},
      {"after the anchor, mode 1", {Item("A", kBefore)}, {Item("A", kAfter)}, {}, {}, kAnchorText, 1, {{0, "A"}}},
      {"before the anchor, mode 0", {Item("A", kBefore)}, {Item("A", kBefore)}, {}, {}, kAnchorText, 0, {{0, "A"}}},
      {"after the anchor, mode 0", {Item("A", kBefore)}, {Item("A", kAfter)}, {}, {}, kAnchorText, 0, {}},
      {"pending change of an unchanged item", {Item("A", kBefore)}, {Item("A", kBefore)}, {{0, "A"}}, {}, kAnchorText,
       1, {{0, "A"}}},
      {"pending state wins", {Item("A", kBefore)}, {Item("A", kAfter)}, {{1, "A"}}, {}, kAnchorText, 1, {{1, "A"}}},
      {"pending changes need an anchor", {Item("A", kBefore)}, {Item("A", kBefore)}, {{0, "A"}}, {}, nullptr, 1,
       {{1, "A"}}},
      {"unhandled change", {Item("A", kBefore)}, {Item("A", kBefore)}, {}, {{0, "A"}}, kAnchorText, 1, {{0, "A"}}},
      {"deleted since snapshot", {Item("A", kBefore), Item("B", kBefore)}, {Item("A", kBefore)}, {}, {}, kAnchorText,
       1, {{2, "B"}}},
      {"pending deletion also missing", {Item("A", kBefore), Item("B", kBefore)}, {Item("A", kBefore)}, {{2, "B"}},
       {}, kAnchorText, 1, {{2, "B"}}},
      {"pending deletion", {Item("A", kBefore)}, {Item("A", kBefore)}, {{2, "C"}}, {}, kAnchorText, 1, {{2, "C"}}},
      {"unhandled deletion also missing", {Item("A", kBefore), Item("B", kBefore)}, {Item("A", kBefore)}, {},
       {{2, "B"}}, kAnchorText, 1, {{2, "B"}}},
      {"unhandled deletion twice", {}, {}, {}, {{2, "C"}, {2, "C"}}, kAnchorText, 1, {{2, "C"}}},
      {"anchor that does not scan", {Item("A", kBefore)}, {Item("A", kBefore)}, {{0, "A"}}, {}, "yesterday", 1,
       {{1, "A"}}},
      {"anchor that is no date", {Item("A", kBefore)}, {Item("A", kBefore)}, {}, {}, "20261345T250000Z", 1,
       {{1, "A"}}},
      {"entry without ID", {}, {Item("", kAfter), Item("A", kAfter)}, {}, {}, nullptr, 1, {{1, "A"}}},
      {"output order",
       {Item("A", kBefore), Item("B", kBefore), Item("X", kBefore)},
       {Item("B", kAfter), Item("C", kBefore), Item("A", kAfter)},
       {{2, "P"}},
       {{2, "U"}},
       kAnchorText,
       1,
       {{0, "B"}, {1, "C"}, {0, "A"}, {2, "X"}, {2, "P"}, {2, "U"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    WriteSnapshot(c.snapshot);
    ASSERT_TRUE(WriteFileBytes(Path(u"fake.snaptmp"), ChangeBytes(c.pending)));
    ASSERT_TRUE(WriteFileBytes(Path(u"fake.unhandled"), ChangeBytes(c.unhandled)));
    FakeStore store(c.store);
    PortableItemList out{{1, "stale", "stale"}};
    EXPECT_EQ(store.GetModifiedItem(c.anchor, c.mode, out), kStoreDone);
    EXPECT_EQ(Changes(out), c.expected);
    for (const auto& item : out) {
      EXPECT_EQ(item.text, item.state == kItemDeleted ? "" : "text of " + item.itemId);
      if (item.state == kItemAdded) {
        EXPECT_TRUE(AddedItems().contains(item.itemId));
      }
      if (item.state == kItemModified) {
        EXPECT_TRUE(ModifiedItems().contains(item.itemId));
      }
    }
  }
}

TEST_F(ItemStore, DeletionsFoundByTheSnapshotGoToDeletedItems) {
  WriteSnapshot({Item("A", kBefore), Item("B", kBefore)});
  FakeStore store({Item("A", kBefore)});
  AddedItems().insert("B");
  PortableItemList out;
  ASSERT_EQ(store.GetModifiedItem(kAnchorText, 1, out), kStoreDone);
  EXPECT_TRUE(DeletedItems().contains("B"));
  EXPECT_FALSE(AddedItems().contains("B"));
}

TEST_F(ItemStore, AnchorFileHoldsTheAnchorDate) {
  WriteSnapshot({});
  FakeStore store;
  PortableItemList out;
  ASSERT_EQ(store.GetModifiedItem(kAnchorText, 1, out), kStoreDone);
  EXPECT_EQ(Read(u"savedTimeStamp"), Le64(kAnchor));
  for (const char* none : {static_cast<const char*>(nullptr), "2026"}) {
    ASSERT_EQ(store.GetModifiedItem(none, 1, out), kStoreDone);
    EXPECT_EQ(Read(u"savedTimeStamp"), Le64(Date(1970, 1, 1, 12, 1, 1)));
  }
  EXPECT_DOUBLE_EQ(Date(1970, 1, 1, 12, 1, 1), 25569.0 + (12 * 3600 + 61) / 86400.0);
}

TEST_F(ItemStore, RecordFilesWithAShortTailKeepTheirCompleteRecords) {
  // 1000 bytes of snapshot: one record and 472 bytes that are no record.
  std::string snapshot = SnapBytes({Item("A", kBefore)}) + SnapBytes({Item("B", kBefore)}).substr(0, 472);
  ASSERT_EQ(snapshot.size(), 1000u);
  ASSERT_TRUE(WriteFileBytes(Path(u"fake.snap"), snapshot));
  ASSERT_TRUE(WriteFileBytes(Path(u"fake.snaptmp"), ChangeBytes({{0, "A"}}) + ChangeBytes({{2, "Q"}}).substr(0, 100)));
  ASSERT_TRUE(
      WriteFileBytes(Path(u"fake.unhandled"), ChangeBytes({{2, "U"}}) + ChangeBytes({{2, "V"}}).substr(0, 515)));
  FakeStore store;
  PortableItemList out;
  ASSERT_EQ(store.GetModifiedItem(kAnchorText, 1, out), kStoreDone);
  EXPECT_EQ(Changes(out), (std::vector<Change>{{2, "A"}, {2, "U"}}));
}

TEST_F(ItemStore, WalksTheStoreOnceAndReadsEachItemAtItsEntry) {
  WriteSnapshot({Item("A", kBefore), Item("B", kBefore), Item("C", kBefore)});
  FakeStore store({Item("A", kBefore), Item("B", kAfter), Item("C", kAfter)});
  PortableItemList out;
  ASSERT_EQ(store.GetModifiedItem(kAnchorText, 1, out), kStoreDone);
  EXPECT_EQ(store.calls, (std::vector<std::string>{"first", "next", "read 1", "next", "read 2"}));

  store.items.clear();
  store.calls.clear();
  ASSERT_EQ(store.GetModifiedItem(kAnchorText, 1, out), kStoreDone);
  EXPECT_TRUE(store.calls.empty());
  ASSERT_EQ(store.UpdateTimestamp(), kStoreDone);
  EXPECT_EQ(store.calls, (std::vector<std::string>{"first"}));
}

TEST_F(ItemStore, StopsOnAbortAndOnAnItemThatCannotBeRead) {
  WriteSnapshot({});
  FakeStore store({Item("A", kBefore), {"B", kBefore, 0, "UNREADABLE"}});
  PortableItemList out;
  EXPECT_EQ(store.GetModifiedItem(nullptr, 1, out), kStoreStopped);
  EXPECT_EQ(Changes(out), (std::vector<Change>{{1, "A"}}));

  g_abortFlag = 1;
  store.items.pop_back();
  EXPECT_EQ(store.GetModifiedItem(nullptr, 1, out), kStoreStopped);
  PortableItemList in{{1, "x", ""}};
  EXPECT_EQ(store.SetModifiedItem(in), kStoreStopped);
  EXPECT_EQ(in.size(), 1u);
  EXPECT_EQ(store.items.size(), 1u);
}

TEST_F(ItemStore, UpdateTimestampRewritesTheSnapshotAndRemembersOutsideChanges) {
  const DATE created = Date(2026, 1, 1);
  const std::vector<FakeItem> old = {Item("A", kBefore), Item("B", kBefore), Item("C", kBefore), Item("D", kBefore),
                                     Item("E", kBefore)};
  const std::vector<FakeItem> now = {Item("A", kAfter), Item("B", kBefore), Item("F", kBefore)};
  struct Case {
    const char* name;
    ItemIdSet added, modified, deleted;
    std::vector<Change> pending;
  } const cases[] = {
      {"changes made outside", {}, {}, {}, {{0, "A"}, {2, "C"}, {2, "D"}, {2, "E"}, {1, "F"}}},
      {"changes of the exchange", {"F"}, {"A"}, {"C"}, {{2, "D"}, {2, "E"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    WriteSnapshot(old);
    AddedItems() = c.added;
    ModifiedItems() = c.modified;
    DeletedItems() = c.deleted;
    {
      FakeStore store(now);
      ASSERT_EQ(store.UpdateTimestamp(), kStoreDone);
      EXPECT_TRUE(AddedItems().empty() && ModifiedItems().empty() && DeletedItems().empty());
    }
    // The store shrank from 5 to 3 items: the file keeps its length, the last two records zero.
    EXPECT_EQ(Read(u"fake.snap"), Le64(kAfter) + Le64(created) + IdBytes("A") + Le64(kBefore) + Le64(created) +
                                      IdBytes("B") + Le64(kBefore) + Le64(created) + IdBytes("F") +
                                      std::string(2 * 528, '\0'));
    EXPECT_EQ(Read(u"fake.snaptmp"), ChangeBytes(c.pending));
  }

  // The next exchange reports what the last one did not carry.
  FakeStore store(now);
  PortableItemList out;
  ASSERT_EQ(store.GetModifiedItem(kAnchorText, 1, out), kStoreDone);
  EXPECT_EQ(Changes(out), (std::vector<Change>{{0, "A"}, {2, "D"}, {2, "E"}}));
}

TEST_F(ItemStore, AppliesReceivedItemsAndSkipsThoseThatFail) {
  struct Case {
    const char* name;
    PortableItemList received;
    HRESULT deleteResult;
    int result;
    std::vector<Change> written;
    std::vector<std::string> storeIds;
  };
  const Case cases[] = {
      {"deleted only", {{2, "", "A"}}, S_OK, kStoreDone, {}, {"B"}},
      {"deleted and added", {{2, "", "A"}, {1, "text", "B'"}}, S_OK, kStoreDone, {{1, "new1"}}, {"B", "new1"}},
      {"modified", {{0, "changed", "B"}}, S_OK, kStoreDone, {{0, "B"}}, {"A", "B"}},
      {"text that does not parse", {{1, "BAD", ""}}, S_OK, kStoreSkipped, {}, {"A", "B"}},
      {"later items still applied", {{1, "BAD", ""}, {1, "good", ""}}, S_OK, kStoreSkipped, {{1, "new1"}},
       {"A", "B", "new1"}},
      {"write without ID", {{0, "FAIL", "A"}, {0, "changed", "B"}}, S_OK, kStoreSkipped, {{0, "B"}}, {"A", "B"}},
      {"write that throws", {{1, "THROW", ""}}, S_OK, kStoreSkipped, {}, {"A", "B"}},
      {"delete that fails", {{2, "", "A"}}, E_FAIL, kStoreSkipped, {}, {"A", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    WriteSnapshot({});
    FakeStore store({Item("A", kBefore), Item("B", kBefore)});
    store.deleteResult = c.deleteResult;
    PortableItemList items = c.received;
    EXPECT_EQ(store.SetModifiedItem(items), c.result);
    EXPECT_EQ(Changes(items), c.written);
    std::vector<std::string> ids;
    for (const auto& item : store.items) ids.push_back(item.id);
    EXPECT_EQ(ids, c.storeIds);
    for (const auto& item : items) {
      if (item.state == kItemAdded) {
        EXPECT_TRUE(AddedItems().contains(item.itemId));
      }
      if (item.state == kItemModified) {
        EXPECT_TRUE(ModifiedItems().contains(item.itemId));
      }
    }
    EXPECT_EQ(DeletedItems().contains("A"), c.deleteResult == S_OK && c.received[0].state == kItemDeleted);
  }
}

TEST_F(ItemStore, AFailedDeleteIsLeftForTheNextTry) {
  WriteSnapshot({Item("A", kBefore)});
  FakeStore store({Item("A", kBefore)});
  AddedItems().insert("A");
  store.deleteResult = E_FAIL;
  PortableItemList items{{2, "", "A"}};
  EXPECT_EQ(store.SetModifiedItem(items), kStoreSkipped);
  EXPECT_FALSE(DeletedItems().contains("A"));
  EXPECT_TRUE(AddedItems().contains("A"));

  store.deleteResult = S_OK;
  items = {{2, "", "A"}};
  EXPECT_EQ(store.SetModifiedItem(items), kStoreDone);
  EXPECT_TRUE(store.items.empty());
  // A deletion the exchange carried is not remembered as an outside change.
  ASSERT_EQ(store.UpdateTimestamp(), kStoreDone);
  EXPECT_EQ(Read(u"fake.snaptmp"), "");
}

TEST_F(ItemStore, UnhandledItemsFile) {
  WriteSnapshot({});
  FakeStore store;
  EXPECT_EQ(store.GetUnhandledPath(), Path(u"fake.unhandled"));
  store.SaveUnhandledItems({{0, "text", "A"}, {2, "", "B"}});
  EXPECT_EQ(Read(u"fake.unhandled"), ChangeBytes({{0, "A"}, {2, "B"}}));
  store.SaveUnhandledItems({});
  EXPECT_EQ(Read(u"fake.unhandled"), "");
  store.ClearUnhandledItems();
  EXPECT_EQ(Read(u"fake.unhandled"), "<none>");
}

TEST_F(ItemStore, SnapshotHeldElsewhereLeavesTheFilesAlone) {
  WriteSnapshot({Item("A", kBefore)});
  ScopedFile holder(CreateFileW(Path(u"fake.snap").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder.valid());
  FakeStore store({Item("A", kAfter)});
  ASSERT_FALSE(store.GetSnapFile()->IsOpen());

  PortableItemList out;
  EXPECT_EQ(store.GetModifiedItem(kAnchorText, 1, out), kStoreStopped);
  EXPECT_EQ(store.UpdateTimestamp(), kStoreStopped);
  EXPECT_EQ(store.GetUnhandledPath(), u"");
  store.SaveUnhandledItems({{2, "", "B"}});
  EXPECT_EQ(Read(u"fake.unhandled"), "<none>");
  EXPECT_EQ(Read(u"savedTimeStamp"), "<none>");
  // Items still go into the store.
  PortableItemList items{{1, "text", ""}};
  EXPECT_EQ(store.SetModifiedItem(items), kStoreDone);
  EXPECT_EQ(store.GetItemCount(), 2);
  holder.Close();
  EXPECT_EQ(Read(u"fake.snap"), SnapBytes({Item("A", kBefore)}));

  // The base alone has no snapshot and no items.
  WindowsItemAbs base;
  EXPECT_EQ(base.GetModifiedItem(nullptr, 1, out), kStoreStopped);
  EXPECT_EQ(base.UpdateTimestamp(), kStoreStopped);
  EXPECT_EQ(base.GetItemCount(), 0);
  EXPECT_EQ(base.DeleteItem("A"), E_NOTIMPL);
}

}  // namespace
}  // namespace quillet
