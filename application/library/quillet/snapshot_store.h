// The part that every item store shares beyond WindowsItemAbs: its snapshot file, opened (or
// else created) in the per-partner folder when the store is made, held open without sharing for
// the store's life, and handed to the change detection.
#pragma once

#include <string_view>

#include "application/library/quillet/item_store.h"

namespace quillet {

class SnapshotStore : public WindowsItemAbs {
 public:
  // fileName: the snapshot's name in the folder that GetSaveFilePrefix gives.
  explicit SnapshotStore(std::u16string_view fileName);

  const SnapFile* GetSnapFile() override { return &snapFile_; }

 private:
  SnapFile snapFile_;
};

}  // namespace quillet
