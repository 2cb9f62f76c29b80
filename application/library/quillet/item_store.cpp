#include "application/library/quillet/item_store.h"

#include "application/library/quillet/charsets.h"
#include "application/library/quillet/library_state.h"
#include "platform/files/files.h"

namespace quillet {

namespace {

struct ExchangeSets {
  ItemIdSet added;
  ItemIdSet modified;
  ItemIdSet deleted;
};

ExchangeSets& Sets() {
  static ExchangeSets sets;
  return sets;
}

// A change record's state by ID (a later record overriding an earlier one), with the IDs in the
// order of their first record.
struct PendingChanges {
  std::unordered_map<std::string, std::int32_t> state;
  std::vector<std::string> order;
};

PendingChanges ReadPendingChanges(const WString& path) {
  PendingChanges pending;
  for (const auto& record : ReadChangeRecords(path)) {
    const std::string id = IdFromField(record.itemId);
    if (pending.state.insert_or_assign(id, record.state).second) pending.order.push_back(id);
  }
  return pending;
}

PortableItem DeletedItem(std::string id) { return {kItemDeleted, {}, std::move(id)}; }

// Whether an item whose snapshot entry is known is reported as modified against the anchor.
bool ChangedAgainstAnchor(DATE modified, DATE anchor, int mode) {
  if (modified == anchor) return true;
  return mode != 0 ? modified > anchor : modified < anchor;
}

// The snapshot's records, IDs and times; the first record of an ID keeps its place in order,
// the last one its time.
struct SnapTimes {
  std::unordered_map<std::string, DATE> time;
  std::vector<std::string> order;

  void Add(const ItemSnap& snap) {
    const std::string id = snap.Id();
    if (id.empty()) return;
    if (time.insert_or_assign(id, snap.modifiedTime).second) order.push_back(id);
  }
};

}  // namespace

ItemIdSet& AddedItems() { return Sets().added; }
ItemIdSet& ModifiedItems() { return Sets().modified; }
ItemIdSet& DeletedItems() { return Sets().deleted; }

WString WindowsItemAbs::ReadItem(int, void** record) {
  if (record) *record = nullptr;
  return {};
}
WString WindowsItemAbs::WriteItem(void*, int*, const char*) { return {}; }
int WindowsItemAbs::GetCount() { return 0; }
HRESULT WindowsItemAbs::DeleteItem(const char*) { return E_NOTIMPL; }
void* WindowsItemAbs::TextToItem(const char*) { return nullptr; }
char* WindowsItemAbs::ItemToText(void*) { return nullptr; }
ItemSnap WindowsItemAbs::GetFirstItemSnap() { return {}; }
ItemSnap WindowsItemAbs::GetNextItemSnap() { return {}; }
void WindowsItemAbs::FreeItem(void*) {}
void WindowsItemAbs::FreeText(char*) {}
const SnapFile* WindowsItemAbs::GetSnapFile() { return nullptr; }
void WindowsItemAbs::RemoveItemFile(const char*) {}

WString WindowsItemAbs::GetUnhandledPath() {
  const SnapFile* snap = GetSnapFile();
  return snap && snap->IsOpen() ? UnhandledItemsPath(snap->path()) : WString();
}

void WindowsItemAbs::LoadSnapshotIds(std::string_view bytes) {
  snapIds_.clear();
  snapOrder_.clear();
  for (const auto& snap : SplitRecords<ItemSnap>(bytes)) {
    std::string id = snap.Id();
    if (!id.empty() && snapIds_.emplace(id, false).second) snapOrder_.push_back(std::move(id));
  }
}

std::vector<std::string> WindowsItemAbs::CollectUnseenSnaps() const {
  std::vector<std::string> unseen;
  for (const auto& id : snapOrder_)
    if (!snapIds_.at(id)) unseen.push_back(id);
  return unseen;
}

int WindowsItemAbs::GetModifiedItem(const char* anchorText, int mode, PortableItemList& out) {
  snapIds_.clear();
  snapOrder_.clear();
  const SnapFile* snap = GetSnapFile();
  if (!snap || !snap->IsOpen()) return kStoreStopped;

  const std::optional<std::string> snapBytes = snap->ReadAll();
  if (!snapBytes) return kStoreStopped;
  LoadSnapshotIds(*snapBytes);
  const PendingChanges pending = ReadPendingChanges(PendingChangesPath(snap->path()));
  const std::vector<ItemChangeRecord> unhandled = ReadChangeRecords(UnhandledItemsPath(snap->path()));
  // The first unhandled record of each ID that is not a deletion.
  std::unordered_map<std::string, std::int32_t> unhandledChanges;
  for (const auto& record : unhandled)
    if (record.state != kItemDeleted) unhandledChanges.emplace(IdFromField(record.itemId), record.state);

  const std::optional<DATE> anchor = ParseAnchorText(anchorText);
  const AnchorRecord anchorRecord{anchor.value_or(NoAnchorDate())};
  WriteFileBytes(AnchorPath(snap->path()), RecordBytes(anchorRecord));

  out.clear();
  const int count = GetCount();
  for (int n = 0; n < count; ++n) {
    const ItemSnap entry = n == 0 ? GetFirstItemSnap() : GetNextItemSnap();
    const std::string id = entry.Id();
    const auto known = snapIds_.find(id);
    if (known != snapIds_.end()) known->second = true;
    if (AbortRequested()) return kStoreStopped;
    if (id.empty()) continue;

    bool reported = false;
    std::int32_t state = kItemAdded;
    if (!anchor || known == snapIds_.end()) {
      reported = true;
    } else {
      state = kItemModified;
      reported = ChangedAgainstAnchor(entry.modifiedTime, *anchor, mode);
    }
    if (anchor) {
      const auto change = pending.state.find(id);
      if (change != pending.state.end() && change->second != kItemDeleted) {
        reported = true;
        state = change->second;
      }
    }
    if (!reported) {
      const auto change = unhandledChanges.find(id);
      if (change != unhandledChanges.end()) {
        reported = true;
        state = change->second;
      }
    }
    if (!reported) continue;

    if (state == kItemAdded) AddedItems().insert(id);
    if (state == kItemModified) ModifiedItems().insert(id);
    if (AbortRequested()) return kStoreStopped;

    void* record = nullptr;
    const WString readId = ReadItem(n, &record);
    if (readId.empty() || AbortRequested()) {
      if (record) FreeItem(record);
      return kStoreStopped;
    }
    char* text = ItemToText(record);
    out.push_back({state, text ? std::string(text) : std::string(), WideToNarrow(readId)});
    if (text) FreeText(text);
    if (record) FreeItem(record);
  }

  const std::vector<std::string> unseen = CollectUnseenSnaps();
  if (AbortRequested()) return kStoreStopped;
  auto reportDeleted = [&out](const std::string& id) {
    AddedItems().erase(id);
    DeletedItems().insert(id);
    out.push_back(DeletedItem(id));
  };
  for (const auto& id : unseen) reportDeleted(id);
  for (const auto& id : pending.order)
    if (pending.state.at(id) == kItemDeleted && !DeletedItems().contains(id)) reportDeleted(id);
  // Deletions that the caller left unhandled, each once, unless reported above.
  ItemIdSet reportedUnhandled;
  for (const auto& record : unhandled) {
    if (record.state != kItemDeleted) continue;
    std::string id = IdFromField(record.itemId);
    if (DeletedItems().contains(id) || !reportedUnhandled.insert(id).second) continue;
    out.push_back(DeletedItem(std::move(id)));
  }
  return kStoreDone;
}

int WindowsItemAbs::SetModifiedItem(PortableItemList& items) {
  PortableItemList written;
  bool skipped = false;
  for (auto& item : items) {
    if (AbortRequested()) return kStoreStopped;
    if (item.state == kItemDeleted) {
      // A failed delete leaves the item to the next exchange.
      if (SUCCEEDED(DeleteItem(item.itemId.c_str()))) {
        AddedItems().erase(item.itemId);
        DeletedItems().insert(item.itemId);
      } else {
        skipped = true;
      }
      continue;
    }
    void* record = TextToItem(item.text.c_str());
    if (!record) {
      skipped = true;
      continue;
    }
    if (AbortRequested()) {
      FreeItem(record);
      return kStoreStopped;
    }
    int unused = 0;
    WString newId;
    try {
      newId = WriteItem(record, &unused, item.state == kItemAdded ? nullptr : item.itemId.c_str());
    } catch (...) {
      newId.clear();
    }
    FreeItem(record);
    if (AbortRequested()) {
      items.clear();
      return kStoreStopped;
    }
    if (newId.empty()) {
      skipped = true;
      continue;
    }
    PortableItem stored = std::move(item);
    char field[kItemIdSize];
    IdToField(WideToNarrow(newId), field);
    stored.itemId = IdFromField(field);
    if (stored.state == kItemAdded) AddedItems().insert(stored.itemId);
    if (stored.state == kItemModified) ModifiedItems().insert(stored.itemId);
    written.push_back(std::move(stored));
  }
  items = std::move(written);
  return skipped ? kStoreSkipped : kStoreDone;
}

int WindowsItemAbs::UpdateTimestamp() {
  const SnapFile* snap = GetSnapFile();
  if (!snap || !snap->IsOpen()) return kStoreStopped;
  const std::optional<std::string> oldBytes = snap->ReadAll();
  if (!oldBytes) return kStoreStopped;
  const WString pendingPath = PendingChangesPath(snap->path());
  DeleteFileW(pendingPath.c_str());

  SnapTimes old;
  for (const auto& entry : SplitRecords<ItemSnap>(*oldBytes)) old.Add(entry);

  const int count = GetCount();
  std::string newBytes;
  SnapTimes current;
  ItemSnap entry = GetFirstItemSnap();
  for (int n = 0; n < count; ++n) {
    if (n > 0) entry = GetNextItemSnap();
    newBytes += RecordBytes(entry);
    current.Add(entry);
  }
  if (newBytes.size() < oldBytes->size()) newBytes.resize(oldBytes->size(), '\0');
  const bool saved = snap->WriteFromStart(newBytes);

  std::vector<ItemChangeRecord> changes;
  for (const auto& id : old.order) {
    const auto now = current.time.find(id);
    if (now == current.time.end()) {
      if (!DeletedItems().contains(id)) changes.push_back(MakeChangeRecord(kItemDeleted, id));
    } else if (now->second > old.time.at(id) && !ModifiedItems().contains(id)) {
      changes.push_back(MakeChangeRecord(kItemModified, id));
    }
  }
  for (const auto& id : current.order)
    if (!old.time.contains(id) && !AddedItems().contains(id)) changes.push_back(MakeChangeRecord(kItemAdded, id));
  const bool pendingSaved = WriteChangeRecords(pendingPath, changes);

  AddedItems().clear();
  ModifiedItems().clear();
  DeletedItems().clear();
  return saved && pendingSaved ? kStoreDone : kStoreStopped;
}

void WindowsItemAbs::SaveUnhandledItems(const PortableItemList& items) {
  const WString path = GetUnhandledPath();
  if (path.empty()) return;
  std::vector<ItemChangeRecord> records;
  records.reserve(items.size());
  for (const auto& item : items) records.push_back(MakeChangeRecord(item.state, item.itemId));
  DeleteFileW(path.c_str());
  WriteChangeRecords(path, records);
}

void WindowsItemAbs::ClearUnhandledItems() {
  const WString path = GetUnhandledPath();
  if (!path.empty()) DeleteFileW(path.c_str());
}

}  // namespace quillet
