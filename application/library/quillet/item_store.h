// The item stores behind IOutLook. WindowsItemAbs implements the exchange once for every store:
// it finds the items that changed since the last exchange by comparing the store's walk with the
// store's snapshot file, applies received items through the store, rewrites the snapshot at the
// end of an exchange and remembers the changes that the exchange did not carry. A store only
// supplies item access through the virtual operations after the interface's own six.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "application/library/quillet/client_interfaces.h"
#include "application/library/quillet/item_snapshot.h"
#include "application/library/quillet/wide_text.h"
#include "platform/base/errors.h"

namespace quillet {

// The item IDs that the running exchange reported or applied, shared by all stores until the
// next UpdateTimestamp of any store.
using ItemIdSet = std::unordered_set<std::string>;
ItemIdSet& AddedItems();
ItemIdSet& ModifiedItems();
ItemIdSet& DeletedItems();

// Records and texts are the store's own: a record from ReadItem or TextToItem goes back to
// FreeItem, a text from ItemToText to FreeText.
class WindowsItemAbs : public IOutLook {
 public:
  WindowsItemAbs() = default;
  virtual ~WindowsItemAbs() = default;
  WindowsItemAbs(const WindowsItemAbs&) = delete;
  WindowsItemAbs& operator=(const WindowsItemAbs&) = delete;

  int GetModifiedItem(const char* anchor, int mode, PortableItemList& out) override;
  int SetModifiedItem(PortableItemList& items) override;
  int GetItemCount() override { return GetCount(); }
  int UpdateTimestamp() override;
  void SaveUnhandledItems(const PortableItemList& items) override;
  void ClearUnhandledItems() override;

  // The item at a position of the walk (from 0) and its ID; an empty ID when it cannot be read.
  // Within one GetModifiedItem, positions only grow and each comes right after the walk gave
  // that position's entry, so a store may read the item at its walk instead of walking again.
  virtual WString ReadItem(int position, void** record);
  // Stores a record as a new item (id null) or over the item id; the stored item's ID, empty
  // when nothing was stored. unused is set to 0 by the caller and read by no store.
  virtual WString WriteItem(void* record, int* unused, const char* id);
  // The number of items of the walk.
  virtual int GetCount();
  virtual HRESULT DeleteItem(const char* id);
  // A new record of a vFormat text; null when the text cannot be read.
  virtual void* TextToItem(const char* text);
  // A new NUL-terminated vFormat text of a record.
  virtual char* ItemToText(void* record);
  // The walk over the store's items: GetFirstItemSnap starts it anew (closing any walk still
  // open), GetNextItemSnap goes on; past the end both give the all-zero entry.
  virtual ItemSnap GetFirstItemSnap();
  virtual ItemSnap GetNextItemSnap();
  virtual void FreeItem(void* record);
  virtual void FreeText(char* text);
  // The store's snapshot file; null when the store has none.
  virtual const SnapFile* GetSnapFile();
  virtual void RemoveItemFile(const char* name);

  // The unhandled-items file of the store; empty when the snapshot file is not open.
  WString GetUnhandledPath();

 private:
  // Reads the snapshot's IDs into snapIds_ (not seen), in file order into snapOrder_.
  void LoadSnapshotIds(std::string_view bytes);
  // The IDs of the snapshot that the walk did not give.
  std::vector<std::string> CollectUnseenSnaps() const;

  std::unordered_map<std::string, bool> snapIds_;
  std::vector<std::string> snapOrder_;
};

}  // namespace quillet
