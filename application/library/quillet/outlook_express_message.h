// The message store of Outlook Express and Windows Mail: one special folder (inbox, outbox or
// sent items) of the mail program's store, reached through its store interface (IStoreNamespace,
// IStoreFolder, messages as IStream and IMimeMessage). A message travels whole: its RFC 822 source
// is the record's sourceText, its item ID its 32-bit identifier in the folder written with "%d".
// Without the mail program's store the object is inert: no items, no snapshot file.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "application/library/quillet/com_ref.h"
#include "application/library/quillet/item_store.h"
#include "platform/hosts/mail_store_api.h"

namespace quillet {

// The date of a Date header's text as written: the weekday before the first comma and the zone
// after the time of day are cut off, the rest read by the RFC 822 scanner; 0 when it does not read.
DATE ParseMessageDate(std::string_view text);

// The identifier named by an item ID that is wholly a 32-bit number in "%d" form (ids with the top
// bit set are negative); nullopt for any other text and for -1, which names no message.
std::optional<MESSAGEID> MessageIdOfText(const char* id);

class OutlookExpressMessage : public WindowsItemAbs {
 public:
  // kind 2 inbox, 4 outbox, 8 sent items; any other kind the inbox.
  explicit OutlookExpressMessage(int kind);
  ~OutlookExpressMessage() override;

  WString ReadItem(int position, void** record) override;
  WString WriteItem(void* record, int* unused, const char* id) override;
  int GetCount() override;
  HRESULT DeleteItem(const char* id) override;
  void* TextToItem(const char* text) override;
  char* ItemToText(void* record) override;
  ItemSnap GetFirstItemSnap() override;
  ItemSnap GetNextItemSnap() override;
  void FreeItem(void* record) override;
  void FreeText(char* text) override;
  const SnapFile* GetSnapFile() override { return &snapFile_; }

  bool storeOpen() const { return storeOpen_; }
  STOREFOLDERID folderId() const { return folderId_; }

 private:
  STOREFOLDERID FindSpecialFolder(SPECIALFOLDER type);
  // The entry of the message the enumeration step gave (hr, props); empty when it gave none.
  ItemSnap SnapOfStep(HRESULT hr, MESSAGEPROPS& props);
  ItemSnap BuildMessageSnap(MESSAGEID messageId);
  DATE FindSnapTime(const std::string& id, DATE fallback) const;
  void CloseEnumeration();
  // The identifier of the message at a position of the folder's order.
  std::optional<MESSAGEID> MessageAt(int position);
  bool MessageExists(MESSAGEID id);

  ComRef<IStoreNamespace> storeNamespace_;
  ComRef<IStoreFolder> folder_;
  HENUMSTORE messageEnum_ = nullptr;
  STOREFOLDERID folderId_ = 0;
  SnapFile snapFile_;
  int itemKind_ = 0;
  bool storeOpen_ = false;

  // The snapshot walk: its position (-1 when it gives no message) and the message there, so that
  // ReadItem at the walk's position reads that message without walking the folder again.
  int walkPosition_ = -1;
  MESSAGEID walkMessage_ = 0;
  // The created times of the snapshot file's entries by item ID (the first entry of an ID),
  // read once when a walk starts.
  std::unordered_map<std::string, DATE> snapCreated_;
};

}  // namespace quillet
