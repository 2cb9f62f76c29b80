#include "application/library/quillet/snapshot_store.h"

#include "application/library/quillet/sync_folders.h"

namespace quillet {

SnapshotStore::SnapshotStore(std::u16string_view fileName) : snapFile_(GetSaveFilePrefix() + WString(fileName)) {}

}  // namespace quillet
