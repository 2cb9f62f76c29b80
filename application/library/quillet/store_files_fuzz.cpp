// The files of an item store as the change detection reads them: a snapshot, pending changes and
// unhandled items of any bytes (and an anchor text), through a full exchange of a store without
// items and the snapshot's rewrite.
#include <cstddef>
#include <cstdint>
#include <string>

#include "application/library/quillet/item_snapshot.h"
#include "application/library/quillet/item_store.h"
#include "application/library/quillet/outlook_stores.h"
#include "application/library/quillet/sync_folders.h"
#include "platform/files/files.h"
#include "platform/testing/temp_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static platform::testing::TempMachine machine;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The bytes cut in four: snapshot, pending changes, unhandled items, anchor text.
  const std::size_t quarter = bytes.size() / 4;
  const quillet::WString snap = quillet::GetSaveFilePrefix() + u"outlooknote.snap";
  quillet::WriteFileBytes(snap, bytes.substr(0, quarter));
  quillet::WriteFileBytes(quillet::PendingChangesPath(snap), bytes.substr(quarter, quarter));
  quillet::WriteFileBytes(quillet::UnhandledItemsPath(snap), bytes.substr(2 * quarter, quarter));
  const std::string anchor = bytes.substr(3 * quarter);
  {
    quillet::OutlookNote store;
    quillet::PortableItemList out;
    store.GetModifiedItem(anchor.c_str(), 1, out);
    store.SaveUnhandledItems(out);
    store.UpdateTimestamp();
  }
  quillet::AddedItems().clear();
  quillet::ModifiedItems().clear();
  quillet::DeletedItems().clear();
  return 0;
}
